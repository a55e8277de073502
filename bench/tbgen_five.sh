#!/bin/sh
# Five-piece check of korvale-tbgen: writes the five-piece endings that the
# shared tables hold (KQRvKR KRBNvK KRBvKR KRNvKR KRPvKR KRRvKR) with every
# ending they convert into, then, through the engine's probes, compares WDL
# and DTZ of every legal position with the shared files, checks DTM against
# the children (a win one move longer than the fastest losing reply, a loss
# as long as the slowest reply, the winner the one WDL names) and prints the
# longest mate of each ending with its position. The generation's wall time
# and peak memory come from /usr/bin/time.
#
# Usage: bench/tbgen_five.sh [BUILD_DIR] [ENDING...]
# Environment: THREADS (default 4), DTM_EVERY (check every Nth won or lost
# position against its children; default 1, all of them), UNITS_EVERY
# (compare every Nth placement of the first two pieces only; default 1,
# everything), WORK (a directory to keep the files in; default a scratch
# directory that is removed; files already there are reused).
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
todo=
for e in $endings; do
  [ -s "$work/$e.rtbw" ] && [ -s "$work/$e.rtbz" ] && [ -s "$work/$e.rtbm" ] || todo="$todo $e"
done
if [ -n "$todo" ]; then
  /usr/bin/time -f "generation: %e s wall, %M kB peak" "$build/tools/korvale-tbgen" --threads "$threads" \
    --with-smaller --out "$work" $todo
fi
"$build/tbgen_compare_bench" --work "$work" --threads "$threads" --dtm-every "${DTM_EVERY:-1}" \
  --units-every "${UNITS_EVERY:-1}" $endings || status=$?
status=${status:-0}
du -cb "$work"/*.rtb? | tail -1 | awk '{ print "total size of the written files: " $1 " bytes" }'
exit $status
