#!/usr/bin/env bash
# Builds the Windows installer: build-msi.sh VERSION SOURCE_DIR OUTPUT.msi, SOURCE_DIR holding
# the three programs, README.txt and LICENSE.txt. wixl (msitools 0.101) builds it from
# sumwalk.wxs; msibuild then adds what wixl cannot write: the menu texts in Chinese (in the
# database's code page, 936), and the PATH entry (the Environment table, with the standard
# actions that write and remove it).
set -euo pipefail
version=$1 source=$2 output=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

output=$(realpath -m "$output")
# wixl finds the files named in the descriptor in the folder it runs in.
(cd "$source" && wixl -D Version="$version" -o "$output" "$here/sumwalk.wxs")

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
msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
