#!/usr/bin/env bash
# Installs what building and testing Korvale needs on a fresh Debian machine.
# The engine itself needs only a C++20 compiler; the tests need CMake and GoogleTest, and the
# optional cross-checks need Node.js with the chessops package and the polyglot adapter, and
# the platform checks the Windows cross compiler with wine and the ARM one with qemu-user.
# Without root or a package registry the optional checks report themselves skipped.
set -u
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)
command -v polyglot >/dev/null 2>&1 || need+=(polyglot)
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null 2>&1 || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || need+=(wine64)
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null 2>&1 || need+=(qemu-user)

if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null 2>&1 || true
    for pkg in "${need[@]}"; do
      apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null 2>&1 || echo "could not install $pkg (its checks will be skipped)"
    done
  else
    echo "missing (not root, not installed): ${need[*]}; the checks that need them will be skipped"
  fi
fi

# The move-generation oracle: an independent implementation of the rules from npm.
if [ -f tests/oracle/package.json ] && [ ! -d tests/oracle/node_modules/chessops ]; then
  if command -v npm >/dev/null 2>&1; then
    npm ci --prefix tests/oracle --no-audit --no-fund --silent >/dev/null 2>&1 \
      || echo "npm install in tests/oracle failed; the oracle check will be skipped"
  fi
fi
exit 0
