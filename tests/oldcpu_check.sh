#!/usr/bin/env bash
# The x86-64 builds on older processors, emulated by qemu-user: the x86-64 build (built here,
# beside the native one) runs on a Core 2, which has no POPCNT, and gives the native build's
# perft and bench counts; the default x86-64-popcnt build refuses to start there with a
# message instead of dying on an illegal instruction. Skipped (exit 77) off x86-64 or
# without qemu-x86_64.
set -u
native="$1"
here="$(cd "$(dirname "$0")" && pwd)"
[ "$(uname -m)" = x86_64 ] || { echo "skipped: not an x86-64 machine"; exit 77; }
command -v qemu-x86_64 >/dev/null 2>&1 || { echo "skipped: qemu-user (qemu-x86_64) is not installed"; exit 77; }
grep -qw popcnt /proc/cpuinfo || { echo "skipped: this processor has no POPCNT to compare with"; exit 77; }

out="$(cd "$(dirname "$native")" && pwd)/x86-64"
if ! { cmake -S "$here/.." -B "$out" -DCMAKE_BUILD_TYPE=Release -DKORVALE_ARCH=x86-64 &&
       cmake --build "$out" --target korvale -j2; } >"$out.log" 2>&1; then
  tail -n 30 "$out.log"; echo "the x86-64 build failed"; exit 1
fi
nodes() { sed -n 's/^Nodes searched  : //p'; }
old=(timeout 300 qemu-x86_64 -cpu core2duo)

for args in "perft 5" "bench 16 1 8"; do
  got=$("${old[@]}" "$out/korvale" $args 2>&1 | nodes)
  want=$("$native" $args 2>&1 | nodes)
  [ -n "$got" ] && [ "$got" = "$want" ] || { echo "x86-64 build on a Core 2: $args gives '$got', native '$want'"; exit 1; }
done

# A sanitizer's run-time does not start under qemu-user; the release build shows the refusal.
if nm "$native" 2>/dev/null | grep -qE '__(a|t)san_init'; then
  echo "x86-64 build on a Core 2: perft and bench as native (refusal not checked: sanitizer build)"
  exit 0
fi
msg=$("${old[@]}" "$native" bench 2>&1)
status=$?
[ $status = 1 ] && [ "$msg" = "This build of Korvale needs a processor with POPCNT; use the x86-64 build." ] \
  || { echo "the popcnt build on a Core 2: status $status, '$msg'"; exit 1; }
echo "x86-64 build on a Core 2: perft and bench as native; the popcnt build refuses with a message"
