#!/bin/sh
# Node rate of the search on 1, 2, 4 and 8 threads (native release build):
# each run searches the 42 bench positions for a fixed time per position,
# so the rate is nodes over wall time. The ratio to one thread times the
# thread count shows how close to linear the helpers add speed (goal: at
# least 0.9 up to the machine's core count).
#
# A processor runs slower when more of its cores are busy (a lower turbo
# clock, a shared cache and memory bus), which no engine can scale past. So
# for each thread count the same number of independent one-thread searches
# is also run side by side, and "vs machine" compares the threaded search
# with them: the engine's own share of the loss. With PIN=1 both runs are
# pinned to processors 0..N-1, which on a shared machine keeps the threads
# from being stacked on one busy processor.
#
# usage: bench/thread_scaling.sh [ms per position] [thread counts...]
# environment: PIN=1 to pin, ENGINE to measure another binary
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-native"
ms=${1:-300}
[ $# -gt 0 ] && shift
counts=${*:-"1 2 4 8"}
case "$ms" in
  '' | *[!0-9]*) echo "usage: $0 [ms per position] [thread counts...]" >&2; exit 2 ;;
esac

engine=${ENGINE:-}
if [ -z "$engine" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Native >/dev/null
  cmake --build "$build" -j4 --target korvale >/dev/null
  engine="$build/korvale"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Nodes per second of one bench run: $1 threads, on processors $2 (or any).
rate() {
  pin=
  [ -n "$2" ] && pin="taskset -c $2"
  $pin "$engine" bench 64 "$1" "$ms" default time 2>&1 >/dev/null | sed -n 's/^Nodes\/second    : //p'
}

base=
for t in $counts; do
  cpus=
  [ "${PIN:-0}" = 1 ] && cpus="0-$((t - 1))"
  nps=$(rate "$t" "$cpus")
  [ -z "$base" ] && base=$((nps / t))

  # The same number of one-thread searches at once, one per processor.
  i=0
  while [ "$i" -lt "$t" ]; do
    c=
    [ "${PIN:-0}" = 1 ] && c=$i
    rate 1 "$c" >"$tmp/$i" &
    i=$((i + 1))
  done
  wait
  machine=$(cat "$tmp"/* | awk '{ s += $1 } END { printf "%d", s }')
  rm -f "$tmp"/*

  echo "threads $t: nps $nps, per thread $((nps / t)), scaling $(awk "BEGIN { printf \"%.2f\", $nps / ($base * $t) }")," \
    "$t one-thread searches side by side $machine, vs machine $(awk "BEGIN { printf \"%.2f\", $nps / $machine }")"
done
