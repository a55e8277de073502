#!/bin/sh
# Node rate of the search on 1, 2, 4 and 8 threads (native release build):
# each run searches the 42 bench positions for a fixed time per position,
# so the rate is nodes over wall time. The ratio to one thread times the
# thread count shows how close to linear the helpers add speed (goal: at
# least 0.9 up to the machine's core count).
#
# usage: bench/thread_scaling.sh [ms per position] [thread counts...]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-native"
ms=${1:-300}
[ $# -gt 0 ] && shift
counts=${*:-"1 2 4 8"}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Native >/dev/null
cmake --build "$build" -j4 --target korvale >/dev/null

base=
for t in $counts; do
  nps=$("$build/korvale" bench 64 "$t" "$ms" default time 2>&1 >/dev/null | sed -n 's/^Nodes\/second    : //p')
  [ -z "$base" ] && base=$((nps / t))
  echo "threads $t: nps $nps, per thread $((nps / t)), scaling $(awk "BEGIN { printf \"%.2f\", $nps / ($base * $t) }")"
done
