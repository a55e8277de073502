#!/bin/sh
# Two engines side by side on the one-thread bench: runs A and B in turn
# (A B A B ...), each as a whole process timed by /usr/bin/time, and prints
# the ratio of A's user time to B's pair by pair and their median. Taking the
# ratio of neighbouring runs cancels most of a shared machine's drift. Both
# must search the same tree: the node counts are compared on every run.
#
# usage: bench/compare_bench.sh ENGINE_A ENGINE_B [pairs] [cpu]
#   pairs  default 9
#   cpu    pin both to this processor (taskset), default: not pinned
set -e
a=$1
b=$2
pairs=${3:-9}
cpu=$4
if [ -z "$a" ] || [ -z "$b" ]; then
  echo "usage: $0 ENGINE_A ENGINE_B [pairs] [cpu]" >&2
  exit 2
fi
pin=
[ -n "$cpu" ] && pin="taskset -c $cpu"
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

# Prints "<user seconds> <nodes>" for one bench run of engine $1.
run() {
  $pin /usr/bin/time -f 'user %U' "$1" bench >/dev/null 2>"$tmp"
  u=$(sed -n 's/^user //p' "$tmp")
  n=$(sed -n 's/^Nodes searched  : //p' "$tmp")
  echo "$u $n"
}

ratios=
i=1
while [ "$i" -le "$pairs" ]; do
  set -- $(run "$a")
  ua=$1 na=$2
  set -- $(run "$b")
  ub=$1 nb=$2
  if [ "$na" != "$nb" ]; then
    echo "the engines searched different trees: $na and $nb nodes" >&2
    exit 1
  fi
  r=$(awk -v x="$ua" -v y="$ub" 'BEGIN { printf "%.4f", x / y }')
  echo "pair $i: A ${ua}s B ${ub}s A/B $r"
  ratios="$ratios $r"
  i=$((i + 1))
done
printf '%s\n' $ratios | sort -n | awk '{ v[NR] = $1 } END { printf "median A/B user time %.4f over %d pairs (below 1: A is faster)\n", v[int((NR + 1) / 2)], NR }'
