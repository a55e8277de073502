#!/usr/bin/env bash
# The Windows build under wine: cross-compiles korvale.exe and korvale-tbgen.exe with
# mingw-w64 (incrementally, beside the native build), checks that they need no DLL beyond
# those of Windows itself, and runs tests/support/platform_check.sh on them: full bench,
# perft, a CR LF session with drive-letter paths and ';' in TabrionPath, tables and books.
# Skipped (exit 77) without mingw-w64 or wine.
set -u
native="$1" shared="$2"
here="$(cd "$(dirname "$0")" && pwd)"
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 \
  || { echo "skipped: the mingw-w64 cross compiler is not installed"; exit 77; }
command -v wine >/dev/null 2>&1 || { echo "skipped: wine is not installed"; exit 77; }

out="$(cd "$(dirname "$native")" && pwd)/windows"
if ! { cmake -S "$here/.." -B "$out" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/toolchains/mingw-w64-x86_64.cmake" &&
       cmake --build "$out" -j2; } >"$out.log" 2>&1; then
  tail -n 30 "$out.log"; echo "the Windows cross build failed"; exit 1
fi

# Only the system's own DLLs may be needed.
if command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1; then
  for exe in "$out/korvale.exe" "$out/tools/korvale-tbgen.exe"; do
    extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
              grep -viE '^(kernel32|msvcrt|ucrtbase|advapi32|user32|ws2_32|api-ms-win-.*)\.dll$')
    [ -z "$extra" ] || { echo "$(basename "$exe") needs $extra"; exit 1; }
  done
fi

export WINEPREFIX="${WINEPREFIX:-$out/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec bash "$here/support/platform_check.sh" windows-x86-64 "$out/korvale.exe" \
  "$out/tools/korvale-tbgen.exe" "$native" "$(dirname "$native")/tools/korvale-tbgen" "$shared"
