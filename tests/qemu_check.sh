#!/usr/bin/env bash
# The 64-bit ARM Linux build under qemu-user: cross-compiles it (incrementally, beside the
# native build) and runs tests/support/platform_check.sh on it: the bench at depth 10 (the
# full one takes a minute under emulation on a small machine; make dist runs it), perft, a
# CR LF session with tables and books, and the table writer. Skipped (exit 77) without the
# aarch64 cross compiler or qemu-aarch64.
set -u
native="$1" shared="$2"
here="$(cd "$(dirname "$0")" && pwd)"
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 \
  || { echo "skipped: the aarch64-linux-gnu cross compiler is not installed"; exit 77; }
command -v qemu-aarch64 >/dev/null 2>&1 || { echo "skipped: qemu-user (qemu-aarch64) is not installed"; exit 77; }

out="$(cd "$(dirname "$native")" && pwd)/aarch64"
if ! { cmake -S "$here/.." -B "$out" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/toolchains/aarch64-linux-gnu.cmake" &&
       cmake --build "$out" -j2; } >"$out.log" 2>&1; then
  tail -n 30 "$out.log"; echo "the aarch64 cross build failed"; exit 1
fi

exec bash "$here/support/platform_check.sh" linux-aarch64 "$out/korvale" "$out/tools/korvale-tbgen" \
  "$native" "$(dirname "$native")/tools/korvale-tbgen" "$shared" 10
