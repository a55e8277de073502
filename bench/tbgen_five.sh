#!/bin/sh
# Five-piece check of korvale-tbgen: writes the five-piece endings that the
# shared tables hold (KQRvKR KRBNvK KRBvKR KRNvKR KRPvKR KRRvKR) with every
# ending they convert into, then, through the engine's probes, compares WDL
# and DTZ of every legal position with the shared files and checks the DTM
# of every won and lost position against its children: a won position's
# stored distance (which the engine's probe never reads) one ply more than
# its fastest losing reply, a lost position's probed distance one ply more
# than its slowest reply, all of whose replies must be won for the
# opponent. It prints the longest mate of each ending with its position.
# Each ending is written by a run of its own (the endings with pawns last,
# as they convert into the others), with its wall time and peak memory from
# /usr/bin/time; the smaller endings it converts into are written by the
# first run that needs them and count there.
#
# Usage: bench/tbgen_five.sh [BUILD_DIR] [ENDING...]
# Environment: THREADS (default 4), DTM_EVERY (check every Nth won or lost
# position against its children; default 1, all of them), UNITS_EVERY
# (compare every Nth placement of the first two pieces only; default 1,
# everything), SMALLER=1 (compare and check the three- and four-piece
# endings written on the way too), WORK (a directory to keep the files in;
# default a scratch directory that is removed; endings whose files are
# already there are kept, as the writer keeps whole files).
# The whole check of a pawnless ending (about 200 million positions) takes
# 5 to 17 minutes at 3 threads (the more won and lost positions, the
# longer) and up to 1.8 GB beside the writer.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
[ $# -gt 0 ] && shift
endings=${*:-KQRvKR KRBNvK KRBvKR KRNvKR KRPvKR KRRvKR}
threads=${THREADS:-4}
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/korvale-tbgen5-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
cmake --build "$build" --target korvale-tbgen tbgen_compare_bench -j4 >/dev/null
ordered="$(for e in $endings; do case $e in *P*) ;; *) echo "$e" ;; esac; done)
$(for e in $endings; do case $e in *P*) echo "$e" ;; esac; done)"
for e in $ordered; do
  [ -s "$work/$e.rtbw" ] && [ -s "$work/$e.rtbz" ] && [ -s "$work/$e.rtbm" ] && continue
  /usr/bin/time -f "generation of $e (with what it converts into): %e s wall, %M kB peak" \
    "$build/tools/korvale-tbgen" --threads "$threads" --quiet --with-smaller --out "$work" "$e"
done
compare=$ordered
if [ "${SMALLER:-0}" = 1 ]; then
  compare="$(for f in "$work"/*.rtbm; do n=$(basename "$f" .rtbm); [ ${#n} -le 5 ] && echo "$n"; done) $ordered"
fi
# shellcheck disable=SC2086
"$build/tbgen_compare_bench" --work "$work" --threads "$threads" --dtm-every "${DTM_EVERY:-1}" \
  --units-every "${UNITS_EVERY:-1}" $compare || status=$?
status=${status:-0}
du -cbL "$work"/*.rtb? | tail -1 | awk '{ print "total size of the written files: " $1 " bytes" }'
exit $status
