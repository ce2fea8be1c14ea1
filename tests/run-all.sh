#!/usr/bin/env bash
# Installs what the tests need (Debian 12), builds the Linux and the Windows tool, and runs
# every test: unit tests natively and under Wine, end-to-end tests against both builds (the
# Linux one also on cold trees), and the install tree and packages of both.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libgtest-dev libssl-dev g++-mingw-w64-x86-64-posix wine wine64
          dpkg-dev file lintian man-db unicode-data bindfs wixl msitools e2fsprogs strace rhash
          exfat-fuse exfatprogs fusefat dosfstools sshfs openssh-server openssh-client)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DSUMWALK_BUILD_TESTS=ON
cmake --build build-win -j2
cmake -S . -B build -DSUMWALK_BUILD_TESTS=ON -DSUMWALK_WINDOWS_EXE="$PWD/build-win/sumwalk.exe"
cmake --build build -j2

ctest --test-dir build --output-on-failure
# About one start in a thousand fails under Wine before the program runs (no output at all):
# the e2e harness and tests/wine-test start such a program once more, and nothing else.
ctest --test-dir build-win --output-on-failure
bash tests/packages.sh
