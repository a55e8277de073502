#!/bin/sh
# Whole-process wall time and peak memory of korvale-tbgen, paired with a
# baseline binary: the two run in turn (RUNS pairs, default 3), each into a
# fresh directory, timed by /usr/bin/time, and the medians are printed with
# the file sizes of the last run. Without BASE only the new binary runs.
#
# Usage: BASE=/path/to/old/korvale-tbgen bench/tbgen_speed.sh [BUILD_DIR] TBGEN-ARGUMENTS...
# e.g.   BASE=/tmp/old-tbgen bench/tbgen_speed.sh build/release --threads 4 --wdl --dtz --with-smaller KQvKR
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/release
case ${1:-} in -*|K*|all*|"") ;; *) build=$1; shift ;; esac
new=$build/tools/korvale-tbgen
runs=${RUNS:-3}
work=$(mktemp -d /tmp/korvale-tbgen-speed-XXXXXX)
trap 'rm -rf "$work"' EXIT
i=0
while [ $i -lt "$runs" ]; do
  [ -n "${BASE:-}" ] && { lbl=base; bin=$BASE; rm -rf "$work/out"; mkdir "$work/out";
    /usr/bin/time -f "%e %M" -o "$work/t" "$bin" --quiet --out "$work/out" "$@" >/dev/null 2>&1 || true;
    cat "$work/t" >>"$work/$lbl"; }
  rm -rf "$work/out"; mkdir "$work/out"
  /usr/bin/time -f "%e %M" -o "$work/t" "$new" --quiet --out "$work/out" "$@" >/dev/null 2>&1
  cat "$work/t" >>"$work/new"
  i=$((i + 1))
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for lbl in base new; do
  [ -f "$work/$lbl" ] || continue
  wall=$(awk '{ print $1 }' "$work/$lbl" | median)
  mem=$(awk '{ print $2 }' "$work/$lbl" | median)
  echo "$lbl: runs $(tr '\n' ' ' <"$work/$lbl" | sed 's/ $//'), median wall ${wall} s, median peak $((mem / 1024)) MB"
done
ls -l "$work/out" | awk 'NR > 1 { print "  " $9 " " $5 " bytes" }'
