#!/usr/bin/env bash
# Builds the Windows installer: build-msi.sh VERSION SOURCE_DIR OUTPUT.msi, SOURCE_DIR holding
# the three programs, README.txt and LICENSE.txt. wixl (msitools 0.101) builds it from
# sumwalk.wxs; msibuild then adds what wixl cannot write: the menu texts in Chinese (in the
# database's code page, 936), the PATH entry (the Environment table, with the standard
# actions that write and remove it), the package's language in its summary, each program's
# version in the File table, upgrades within one version, the removal of an emptied
# %LOCALAPPDATA%\Programs, and the message that refuses a downgrade in Chinese.
set -euo pipefail
version=$1 source=$2 output=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

output=$(realpath -m "$output")
# wixl finds the files named in the descriptor in the folder it runs in.
(cd "$source" && wixl -a x64 -D Version="$version" -o "$output" "$here/sumwalk.wxs")
# wixl writes the template "x64;1033" whatever the package's language.
msibuild "$output" -s "sumwalk $version" "The sumwalk developers" "x64;2052"

printf '\r\n\r\n936\t_ForceCodepage\r\n' > "$work/_ForceCodepage.idt"
# "=-": set at install, removed at uninstall; "[~];" appends to the user's own PATH.
printf 'Environment\tName\tValue\tComponent_\r\ns72\tl255\tL255\ts72\r\nEnvironment\tEnvironment\r\nPath\t=-PATH\t[~];[INSTALLDIR]\tPrograms\r\n' \
  > "$work/Environment.idt"
(cd "$work" && msibuild "$output" -i _ForceCodepage.idt Environment.idt)
label() { msibuild "$output" -q "UPDATE \`Registry\` SET \`Value\`='$2' WHERE \`Registry\`='$1'"; }
label MenuWrite '生成 md5.txt'
label BackgroundWrite '生成 md5.txt'
label MenuCheck '校验 md5.txt'
label BackgroundCheck '校验 md5.txt'
msibuild "$output" -q "UPDATE \`LaunchCondition\` SET \`Description\`='已安装更高版本的 sumwalk。' WHERE \`Condition\`='NOT WIX_DOWNGRADE_DETECTED'"
# %LOCALAPPDATA%\Programs, made for the programs' folder if it was not there, goes with them
# where that leaves it empty (Windows removes a folder only then). wixl cannot name the
# folder of a RemoveFolder.
msibuild "$output" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`DirProperty\`, \`InstallMode\`) VALUES ('RemoveUserPrograms', 'Programs', 'UserPrograms', 2)"
msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
# Each program's version and language, as its version resource gives them: Windows Installer
# replaces a file by comparing versions, and a file without one as unversioned data.
resource() {  # $1 the program: prints "VERSION LANGUAGE"
  perl -0777 -ne '
    /\xbd\x04\xef\xfe.{4}(.{4})(.{4})/s or die "no version resource\n";
    my ($ms, $ls) = unpack "VV", $1 . $2;
    /T\0r\0a\0n\0s\0l\0a\0t\0i\0o\0n\0\0\0\0\0(..)/s or die "no translation\n";
    printf "%d.%d.%d.%d %d\n", $ms >> 16, $ms & 0xffff, $ls >> 16, $ls & 0xffff, unpack "v", $1;
  ' "$1"
}
# A file hash is for unversioned files alone: a program with a version has none.
for exe in sumwalk sumwalk-check sumwalk-update; do
  read -r file_version language < <(resource "$source/$exe.exe")
  msibuild "$output" -q "UPDATE \`File\` SET \`Version\`='$file_version', \`Language\`='$language' WHERE \`FileName\`='$exe.exe'"
  msibuild "$output" -q "DELETE FROM \`MsiFileHash\` WHERE \`File_\`='${exe//-/_}.exe'"
done
# Two builds of one version installed in turn are one product: the older is removed as an
# upgrade would remove it (msidbUpgradeAttributesMigrateFeatures | VersionMaxInclusive). The
# attributes are part of the row's key: the row is made again.
upgrade_code=$(msiinfo export "$output" Property | tr -d '\r' | awk -F '\t' '$1 == "UpgradeCode" { print $2 }')
msibuild "$output" -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\`='WIX_UPGRADE_DETECTED'"
msibuild "$output" -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
