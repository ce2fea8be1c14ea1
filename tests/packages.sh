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
printf '%s\n' ./usr/bin/sumwalk ./usr/bin/sumwalk-check ./usr/bin/sumwalk-update ./usr/share/doc/sumwalk/copyright \
  ./usr/share/man/man1/sumwalk-check.1.gz ./usr/share/man/man1/sumwalk-update.1.gz ./usr/share/man/man1/sumwalk.1.gz |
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
done
for want in 已移动 '退出状态' '文件打开失败' 'md5.txt.sumwalk-XXXXXXXXXXXX.tmp' 'no digest' 'sumwalk-update' 'LOCALAPPDATA'; do
  grep -q "$want" "$work/$top/README.txt" || fail "the zip's README does not tell of $want"
done
grep -q '用法' "$work/$top/README.txt" && grep -q 'Usage' "$work/$top/README.txt" ||
  fail "the README is not in Chinese and English"
rm -f "$work/tree/md5.txt"
tests/wine-run "$work/$top/sumwalk.exe" "Z:$work/tree" >/dev/null
expect_list '\' "the .zip's tool"
expect_match tests/wine-run "$work/$top/sumwalk-check.exe" "Z:$work/tree"

echo "ok: install tree, $deb, $zip"
