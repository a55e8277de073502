#!/bin/sh
# Search speed on one thread: the node count and nodes per second of the
# built-in bench (42 positions to depth 13, 16 MB, one thread), from the
# native release build. The node count doubles as the reproducibility check:
# every build of the same tree must print the same number.
#
# usage: bench/search_nps.sh [runs]   (default 3; the best nps is reported)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-native"
runs=${1:-3}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Native >/dev/null
cmake --build "$build" -j4 --target korvale >/dev/null

best=0
nodes=
i=0
while [ "$i" -lt "$runs" ]; do
  out=$("$build/korvale" bench 2>&1 >/dev/null)
  n=$(printf '%s\n' "$out" | sed -n 's/^Nodes searched  : //p')
  nps=$(printf '%s\n' "$out" | sed -n 's/^Nodes\/second    : //p')
  if [ -n "$nodes" ] && [ "$n" != "$nodes" ]; then
    echo "node count changed between runs: $nodes then $n" >&2
    exit 1
  fi
  nodes=$n
  [ "$nps" -gt "$best" ] && best=$nps
  echo "run $((i + 1)): nodes $n nps $nps"
  i=$((i + 1))
done
echo "bench nodes $nodes, best nps $best (goal 1500000)"
