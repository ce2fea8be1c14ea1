#!/usr/bin/env bash
# Installs what the tests need (Debian 12), builds the Linux and the Windows tool, and runs
# every test: unit tests natively and under Wine, end-to-end tests against both builds (the
# Linux one also on cold trees), and the install tree and packages of both. Every suite runs,
# also after one failed; the status says whether all passed, and the last lines name those
# that did not.
set -uo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libgtest-dev libssl-dev g++-mingw-w64-x86-64-posix wine wine64
          dpkg-dev file lintian man-db unicode-data bindfs wixl msitools e2fsprogs strace rhash
          exfat-fuse exfatprogs fusefat dosfstools sshfs openssh-server openssh-client
          libfuse3-dev pkg-config fuse3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}" || {
    echo "run-all: cannot install ${missing[*]}" >&2
    exit 1
  }
fi

# The end-to-end cases run side by side, most of them waiting on a file system or a clock.
parallel=$(($(nproc) * 2 > 8 ? $(nproc) * 2 : 8))
failed=()
# suite NAME COMMAND...: runs it, and remembers NAME if it fails.
suite() {
  local name=$1
  shift
  echo "== $name"
  "$@" || failed+=("$name")
}
# Whether the suite NAME passed; one that depends on it does not run otherwise.
passed() {
  local f
  for f in "${failed[@]}"; do
    [ "$f" = "$1" ] && return 1
  done
  return 0
}

suite build-win bash -c 'cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
                           -DSUMWALK_BUILD_TESTS=ON && cmake --build build-win -j2'
suite build bash -c 'cmake -S . -B build -DSUMWALK_BUILD_TESTS=ON -DSUMWALK_WINDOWS_EXE="$PWD/build-win/sumwalk.exe" &&
                     cmake --build build -j2'
# The Linux tests: unit, end-to-end (also against the Windows build, where it was built), stress.
if passed build; then
  exclude=()
  passed build-win || exclude=(-LE wine)
  suite tests ctest --test-dir build --output-on-failure -j"$parallel" "${exclude[@]}"
fi
# About one start in a thousand fails under Wine before the program runs (no output at all):
# the e2e harness and tests/wine-test start such a program once more, and nothing else.
passed build-win && suite windows-unit ctest --test-dir build-win --output-on-failure
passed build && passed build-win && suite packages bash tests/packages.sh

# Run through sudo, the build folders are given back: the user's next build writes into them.
if [ -n "${SUDO_UID:-}" ] && [ "$(id -u)" = 0 ]; then
  chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" build build-win 2>/dev/null || true
fi

if ((${#failed[@]})); then
  echo "run-all: failed: ${failed[*]}" >&2
  exit 1
fi
echo "run-all: every suite passed"
