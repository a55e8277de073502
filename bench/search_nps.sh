#!/bin/sh
# Search speed on one thread: the node count and nodes per second of the
# built-in bench (42 positions to depth 13, 16 MB, one thread). The node count
# doubles as the reproducibility check: every build of the same tree must
# print the same number.
#
# usage: bench/search_nps.sh [runs] [engine]
#   runs    default 3; the median and the best nps are reported
#   engine  default: the native release build, built here in build/bench-native
#           (give build/pgo/korvale after `make pgo` for the profile-guided one)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
engine=$2

if [ -z "$engine" ]; then
  build="$root/build/bench-native"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Native >/dev/null
  cmake --build "$build" -j4 --target korvale >/dev/null
  engine="$build/korvale"
fi

nodes=
all=
i=0
while [ "$i" -lt "$runs" ]; do
  out=$("$engine" bench 2>&1 >/dev/null)
  n=$(printf '%s\n' "$out" | sed -n 's/^Nodes searched  : //p')
  nps=$(printf '%s\n' "$out" | sed -n 's/^Nodes\/second    : //p')
  if [ -n "$nodes" ] && [ "$n" != "$nodes" ]; then
    echo "node count changed between runs: $nodes then $n" >&2
    exit 1
  fi
  nodes=$n
  all="$all $nps"
  echo "run $((i + 1)): nodes $n nps $nps"
  i=$((i + 1))
done
median=$(printf '%s\n' $all | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
best=$(printf '%s\n' $all | sort -n | tail -1)
echo "bench nodes $nodes, median nps $median, best nps $best (goal 1500000)"
