#!/usr/bin/env bash
# Builds every supported binary into dist/ and checks each one the way the test suite checks
# the cross builds (tests/support/platform_check.sh: the full one-thread bench, perft, a CR LF
# UCI session with tables and a book), natively, under wine or under qemu-user. Prints one
# line per binary: file, target, bench count (or why it was not built or not checked).
# Linux binaries are linked statically, like the Windows ones, so each is one file to copy.
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
shared=$(realpath -m ../shared)
rm -rf dist
mkdir -p dist build/dist

# The native build is the reference every binary is compared with.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build build/release --target korvale korvale-tbgen -j"$jobs" >/dev/null || exit 1
native=build/release/korvale native_tbgen=build/release/tools/korvale-tbgen

have() { command -v "$1" >/dev/null 2>&1; }
cpu_has() { grep -qw "$1" /proc/cpuinfo 2>/dev/null; }

# target  toolchain  arch  program suffix
targets=(
  "linux-x86-64         -                     x86-64        "
  "linux-x86-64-popcnt  -                     x86-64-popcnt "
  "linux-x86-64-bmi2    -                     x86-64-bmi2   "
  "linux-aarch64        aarch64-linux-gnu     -             "
  "windows-x86-64       mingw-w64-x86_64      x86-64        .exe"
  "windows-x86-64-popcnt mingw-w64-x86_64     x86-64-popcnt .exe"
  "windows-x86-64-bmi2  mingw-w64-x86_64      x86-64-bmi2   .exe"
)

failed=0
report() { printf '%-36s %s\n' "$1" "$2"; }
for line in "${targets[@]}"; do
  read -r target toolchain arch exe <<<"$line"
  exe=${exe:-}
  name=korvale-$target$exe
  dir=build/dist/$target
  args=(-DCMAKE_BUILD_TYPE=Release)
  case $toolchain in
    -) args+=(-DCMAKE_EXE_LINKER_FLAGS=-static) ;;
    *) args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$toolchain.cmake") ;;
  esac
  [ "$arch" != - ] && args+=(-DKORVALE_ARCH="$arch")
  case $toolchain in
    aarch64-linux-gnu) have aarch64-linux-gnu-g++ || { report "$name" "not built: no aarch64-linux-gnu-g++"; continue; } ;;
    mingw-w64-x86_64) have x86_64-w64-mingw32-g++-posix || have x86_64-w64-mingw32-g++ ||
                        { report "$name" "not built: no mingw-w64"; continue; } ;;
  esac
  if ! { cmake -S . -B "$dir" "${args[@]}" && cmake --build "$dir" --target korvale korvale-tbgen -j"$jobs"; } \
       >"$dir.log" 2>&1; then
    report "$name" "BUILD FAILED (see $dir.log)"
    failed=1
    continue
  fi
  cp "$dir/korvale$exe" "dist/$name"
  # One table writer per system and processor family: the one for every processor.
  tbgen=-
  if [ "$arch" = x86-64 ] || [ "$arch" = - ]; then
    tbgen=dist/korvale-tbgen-${target}$exe
    cp "$dir/tools/korvale-tbgen$exe" "$tbgen"
  fi

  # Can this machine run it?
  case $target in
    windows*) have wine || { report "$name" "built, not checked: no wine"; continue; }
              export WINEPREFIX=${WINEPREFIX:-$PWD/build/dist/wineprefix} WINEDLLOVERRIDES="mscoree,mshtml=" ;;
    *aarch64) have qemu-aarch64 || { report "$name" "built, not checked: no qemu-aarch64"; continue; } ;;
  esac
  case $arch in
    x86-64-popcnt) cpu_has popcnt || { report "$name" "built, not checked: this processor lacks POPCNT"; continue; } ;;
    x86-64-bmi2) cpu_has bmi2 || { report "$name" "built, not checked: this processor lacks BMI2"; continue; } ;;
  esac
  if result=$(bash tests/support/platform_check.sh "$target" "dist/$name" "$tbgen" "$native" "$native_tbgen" "$shared"); then
    report "$name" "$result"
  else
    report "$name" "CHECK FAILED: $result"
    failed=1
  fi
done
exit $failed
