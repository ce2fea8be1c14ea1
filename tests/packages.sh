#!/usr/bin/env bash
# Builds the install tree, the .deb and the Windows .zip, checks what they hold, and runs
# the tool each of them installs. Needs the builds of tests/run-all.sh (build, build-win).
set -euo pipefail
cd "$(dirname "$0")/.."
top_dir=$PWD
version=$(sed -n 's/^project(sumwalk VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "packages: $*" >&2; exit 1; }

# A tree to list, and what the list must hold; the checker must find it as listed.
mkdir -p "$work/tree/sub"
printf a > "$work/tree/a.txt"
printf abc > "$work/tree/sub/b.txt"
expect_list() {
  printf 'a.txt|0cc175b9c0f1b6a831c399e269772661\r\nsub%sb.txt|900150983cd24fb0d6963f7d28e17f72\r\n' "$1" |
    cmp - "$work/tree/md5.txt" || fail "$2: wrong list"
}
matches='检查完成：一致 2，已更改 0，无法读取 0，缺失 0，新增 0，已移动 0，未校验 0'
expect_match() {  # $1 the checker, $2 what it is
  [ "$("$@" 2>&1)" = "$matches" ] || fail "${*: -1}: the checker does not find the tree as listed"
}

echo "== cmake --install"
cmake --install build --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/sumwalk" ] || fail "no bin/sumwalk under the prefix"
[ -x "$work/prefix/bin/sumwalk-check" ] || fail "no bin/sumwalk-check under the prefix"
[ -x "$work/prefix/bin/sumwalk-update" ] || fail "no bin/sumwalk-update under the prefix"
"$work/prefix/bin/sumwalk" "$work/tree" >/dev/null
expect_list / "installed tool"
expect_match "$work/prefix/bin/sumwalk-check" "$work/tree"
rm -f "$work/tree/md5.txt"
XDG_CACHE_HOME="$work/cache" "$work/prefix/bin/sumwalk-update" "$work/tree" >/dev/null
expect_list / "installed sumwalk-update"

echo "== .deb"
(cd build && cpack -G DEB >/dev/null)
deb=build/sumwalk_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sort > "$work/deb-files"
printf '%s\n' ./usr/bin/sumwalk ./usr/bin/sumwalk-check ./usr/bin/sumwalk-update ./usr/share/doc/sumwalk/changelog.gz \
  ./usr/share/doc/sumwalk/copyright ./usr/share/man/man1/sumwalk-check.1.gz ./usr/share/man/man1/sumwalk-update.1.gz ./usr/share/man/man1/sumwalk.1.gz |
  cmp - "$work/deb-files" ||
  fail "the .deb holds: $(cat "$work/deb-files")"
[ "$(dpkg-deb -f "$deb" Package)" = sumwalk ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no libc6 in Depends"
dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' || fail "no libstdc++6 in Depends"
dpkg-deb -f "$deb" Description | grep -q 'MD5 checksum' || fail "no description"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/sumwalk/copyright | cmp - LICENSE ||
  fail "the copyright file is not the licence"
dpkg-deb -x "$deb" "$work/deb"
# Debian's own judge of a package: no error, no warning, and none of the hardening it looks
# for missing (stripped programs, a changelog, a wrapped description, dpkg-buildflags' flags).
judged=$(lintian --info --fail-on error,warning "$deb" 2>&1) || fail "lintian: $judged"
! grep -E '^[EW]: |hardening' <<<"$judged" || fail "lintian: $judged"
zcat "$work/deb/usr/share/doc/sumwalk/changelog.gz" | head -1 | grep -qF "sumwalk ($version)" ||
  fail "the changelog does not start with version $version"
for page in sumwalk sumwalk-check sumwalk-update; do
  text=$(MANWIDTH=100 man -l "$work/deb/usr/share/man/man1/$page.1.gz" 2>&1) || fail "man -l $page: $text"
  grep -q "EXIT STATUS" <<<"$text" || fail "$page(1) gives no exit statuses"
  grep -q "sumwalk $version" <<<"$text" || fail "$page(1) does not name version $version"
done
if [ "$(id -u)" = 0 ] && ! dpkg-query -W sumwalk >/dev/null 2>&1; then
  dpkg -i "$deb" >/dev/null
  rm -f "$work/tree/md5.txt"
  /usr/bin/sumwalk "$work/tree" >/dev/null
  expect_list / "the .deb's tool"
  expect_match /usr/bin/sumwalk-check "$work/tree"
  dpkg -r sumwalk >/dev/null
else
  rm -f "$work/tree/md5.txt"
  "$work/deb/usr/bin/sumwalk" "$work/tree" >/dev/null
  expect_list / "the .deb's tool"
  expect_match "$work/deb/usr/bin/sumwalk-check" "$work/tree"
fi

echo "== Windows .zip"
(cd build-win && cpack -G ZIP >/dev/null)
zip=build-win/sumwalk-${version}-win64.zip
[ -f "$zip" ] || fail "no $zip"
top=sumwalk-${version}-win64
(cd "$work" && cmake -E tar xf "$top_dir/$zip")
(cd "$work/$top" && find . -type f | sort) > "$work/zip-files"
printf '%s\n' ./LICENSE.txt ./README.txt ./sumwalk-check.exe ./sumwalk-update.exe ./sumwalk.exe | cmp - "$work/zip-files" ||
  fail "the .zip holds: $(cat "$work/zip-files")"
grep -q "sumwalk $version" "$work/$top/README.txt" || fail "the README does not name the version"
# Notepad of every Windows the programs run on shows them as written.
for text in README.txt LICENSE.txt; do
  [ "$(grep -c $'\r$' "$work/$top/$text")" = "$(wc -l < "$work/$top/$text")" ] ||
    fail "$text has lines that do not end in CR LF"
done
[ "$(head -c 3 "$work/$top/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "README.txt does not start with a byte order mark"
for exe in sumwalk sumwalk-check sumwalk-update; do
  sections=$(x86_64-w64-mingw32-objdump -h "$work/$top/$exe.exe")
  ! grep -q debug <<<"$sections" || fail "$exe.exe keeps debugging data"
  strings -el "$work/$top/$exe.exe" > "$work/strings"
  for want in ProductName ProductVersion "$version" FileDescription "$exe.exe"; do
    grep -qxF "$want" "$work/strings" || fail "$exe.exe has no version resource with $want"
  done
  # The icon that Explorer shows beside the menu entries, which name the programs.
  x86_64-w64-mingw32-windres -i "$work/$top/$exe.exe" -O rc | grep -q 'RT_GROUP_ICON' || fail "$exe.exe has no icon"
  # They run from Windows Vista on: nothing they import is newer (the functions of Windows 7
  # and later the code could reach for, which the headers declare whatever the version).
  imports=$(x86_64-w64-mingw32-objdump -p "$work/$top/$exe.exe")
  for newer in GetSystemTimePreciseAsFileTime CreateFile2 CopyFile2 GetOverlappedResultEx WaitOnAddress \
               PrefetchVirtualMemory GetCurrentThreadStackLimits SetDefaultDllDirectories AddDllDirectory \
               GetLogicalProcessorInformationEx GetProcessInformation SetFileInformationByHandleEx \
               GetFileInformationByName SetThreadDescription; do
    ! grep -qw "$newer" <<<"$imports" || fail "$exe.exe imports $newer, which Windows Vista does not have"
  done
done
for want in 已移动 '退出状态' '文件打开失败' 'md5.txt.sumwalk-XXXXXXXXXXXX.tmp' 'no digest' 'sumwalk-update' 'LOCALAPPDATA' \
            'msiexec /i' '卸载后' 'After removal' '显示更多选项' 'Show more options' '/?' 'deleted by hand' '清单矛盾' '--tsv' 'md5sum'; do
  grep -qF -- "$want" "$work/$top/README.txt" || fail "the zip's README does not tell of $want"
done
grep -q '用法' "$work/$top/README.txt" && grep -q 'Usage' "$work/$top/README.txt" ||
  fail "the README is not in Chinese and English"
rm -f "$work/tree/md5.txt"
export SUMWALK_WINEPREFIX=$top_dir/build-win/wine  # the Windows build's own
tests/wine-run "$work/$top/sumwalk.exe" "Z:$work/tree" >/dev/null
expect_list '\' "the .zip's tool"
expect_match tests/wine-run "$work/$top/sumwalk-check.exe" "Z:$work/tree"

echo "== Windows installer"
cmake --build build-win --target msi >/dev/null
msi=build-win/sumwalk-${version}-win64.msi
[ -f "$msi" ] || fail "no $msi"
# What the package says it is: 64-bit, in Chinese; each program with its version, as the
# version resources of the programs give it.
msiinfo suminfo "$msi" | grep -qx 'Template: x64;2052' || fail "the summary: $(msiinfo suminfo "$msi" | grep Template)"
# Windows Installer 5.0, which Windows 7 has, as the README says.
msiinfo suminfo "$msi" | grep -qx 'Version: 500 (1f4)' || fail "the schema: $(msiinfo suminfo "$msi" | grep Version)"
grep -qF 'Windows Installer 5.0 (Windows 7 and later' README.md || fail "the README does not say what the installer needs"
msiinfo export "$msi" File | tr -d '\r' > "$work/msi-file-table"
for exe in sumwalk sumwalk-check sumwalk-update; do
  awk -F '\t' -v name="$exe.exe" '$3 == name { print $5 " " $6 }' "$work/msi-file-table" | grep -qx "$version.0 1033" ||
    fail "the File table gives $exe.exe: $(grep -F "$exe.exe" "$work/msi-file-table")"
done
# Hashes for the files without a version alone; the message that refuses a downgrade in Chinese.
hashed=$(msiinfo export "$msi" MsiFileHash | tr -d '\r' | awk -F '\t' 'NR > 3 { print $1 }' | sort | xargs)
[ "$hashed" = 'LICENSE.txt README.txt' ] || fail "files with a hash: $hashed"
msiinfo export "$msi" LaunchCondition | tr -d '\r' | grep -qxF "NOT WIX_DOWNGRADE_DETECTED	已安装更高版本的 sumwalk。" ||
  fail "the launch conditions: $(msiinfo export "$msi" LaunchCondition)"
# Removal takes %LOCALAPPDATA%\Programs too where it is left empty. (Wine's msi removes such
# folders before the files in them, so only the table can be checked here.)
msiinfo export "$msi" RemoveFile | tr -d '\r' | grep -qxF "RemoveUserPrograms	Programs		UserPrograms	2" ||
  fail "the folders removed: $(msiinfo export "$msi" RemoveFile)"
# A Wine prefix of its own: a user who has never had sumwalk, with a PATH of their own (and
# its server's folder in $work too).
export WINEPREFIX="$work/wine" WINEDEBUG=-all TMPDIR="$work"
in_wine() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
wineboot --init >/dev/null 2>&1
in_wine reg add 'HKCU\Environment' /v PATH /d 'C:\tools' /f >/dev/null
user=$(in_wine cmd /c 'echo %USERNAME%')
installed="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/sumwalk"
registry() { wineserver -w; cat "$WINEPREFIX/user.reg"; }
# The entries of Settings -> Apps (Wine keeps a per-user product's there too).
apps() {
  for root in HKCU HKLM; do
    in_wine reg query "$root"'\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s
  done | grep -c 'DisplayName *REG_SZ *sumwalk$'
}
in_wine msiexec /i "Z:$top_dir/$msi" /qn || fail "msiexec /i failed"
(cd "$installed" && find . -type f | sort) > "$work/msi-files" || fail "nothing installed at $installed"
printf '%s\n' ./LICENSE.txt ./README.txt ./sumwalk-check.exe ./sumwalk-update.exe ./sumwalk.exe | cmp - "$work/msi-files" ||
  fail "the installer installs: $(cat "$work/msi-files")"
path=$(in_wine reg query 'HKCU\Environment' /v PATH)
grep -qF 'C:\tools;C:\users\'"$user"'\AppData\Local\Programs\sumwalk\' <<<"$path" || fail "PATH is: $path"
# The menu's texts, as the registry file writes them: 生成 md5.txt, 校验 md5.txt.
for menu in 'Directory\\shell' 'Directory\\Background\\shell'; do
  registry | grep -A2 -F '[Software\\Classes\\'"$menu"'\\sumwalk.write]' | grep -qF '@="\x751f\x6210 md5.txt"' ||
    fail "no 生成 md5.txt in $menu"
  registry | grep -A2 -F '[Software\\Classes\\'"$menu"'\\sumwalk.check]' | grep -qF '@="\x6821\x9a8c md5.txt"' ||
    fail "no 校验 md5.txt in $menu"
done
# Each entry's command, with a folder in the place of %V as Explorer puts it, run as Explorer
# runs it: that command line, as written.
menu_command() {  # $1 the key below Software\Classes
  in_wine reg query 'HKCU\Software\Classes\'"$1"'\command' /ve | sed -n 's/^ *(Default) *REG_SZ *//p'
}
windows() { printf 'Z:%s' "${1//\//\\}"; }
tree_windows=$(windows "$work/tree")
for menu in 'Directory\shell' 'Directory\Background\shell'; do
  rm -f "$work/tree/md5.txt"
  command=$(menu_command "$menu"'\sumwalk.write')
  [ -n "$command" ] || fail "no command for $menu"'\sumwalk.write'
  printf '@%s\r\n' "${command//%V/"$tree_windows"}" > "$work/menu.bat"
  in_wine cmd /c "$(windows "$work/menu.bat")" >/dev/null
  expect_list '\' "the installer's menu entry $menu (${command})"
  command=$(menu_command "$menu"'\sumwalk.check')
  printf '@%s\r\n' "${command//%V/"$tree_windows"}" > "$work/menu.bat"
  [ "$(in_wine cmd /c "$(windows "$work/menu.bat")")" = "$matches" ] || fail "the menu entry $menu (${command})"
done
# Another build of the same version takes the place of the first (Wine's msi leaves
# the separators of its PATH entry behind: the PATH was checked before).
bash packaging/build-msi.sh "$version" build-win "$work/rebuilt.msi" 2>/dev/null
in_wine msiexec /i "Z:$work/rebuilt.msi" /qn || fail "msiexec /i of another build of $version failed"
[ "$(apps)" = 1 ] || fail "$(apps) entries in Apps after two builds of $version"
# The installed sumwalk-update keeps its record in the user's own folder.
rm -f "$work/tree/md5.txt"
in_wine "$installed/sumwalk-update.exe" "$tree_windows" >/dev/null
expect_list '\' "the installed sumwalk-update"
records="$WINEPREFIX/drive_c/users/$user/AppData/Local/sumwalk"
ls "$records"/*.record >/dev/null 2>&1 || fail "no record in $records"
# A newer version takes the place of the older one; removing it leaves only the records, the
# user's data, as the README says.
bash packaging/build-msi.sh "${version%.*}.$((${version##*.} + 1))" build-win "$work/newer.msi" 2>/dev/null
in_wine msiexec /i "Z:$work/newer.msi" /qn || fail "msiexec /i of a newer version failed"
[ "$(apps)" = 1 ] || fail "$(apps) entries in Apps after an upgrade"
in_wine msiexec /x "Z:$work/newer.msi" /qn || fail "msiexec /x failed"
[ "$(apps)" = 0 ] || fail "$(apps) entries in Apps after removal"
[ ! -e "$installed" ] || fail "left behind: $(ls -A "$installed")"
ls "$records"/*.record >/dev/null 2>&1 || fail "the records went with the programs"
! registry | grep -qi sumwalk || fail "left in the registry: $(registry | grep -i sumwalk)"
path=$(in_wine reg query 'HKCU\Environment' /v PATH)
# The user's own entry stays (Wine's msi leaves the separators behind: "C:\tools;;").
grep -q 'REG_.*SZ *C:\\tools' <<<"$path" && ! grep -qi sumwalk <<<"$path" || fail "PATH after removal: $path"
wineserver -k 2>/dev/null || true
unset WINEPREFIX

echo "ok: install tree, $deb, $zip, $msi"
