#!/bin/sh
# Five-piece check of korvale-tbgen: writes the five-piece endings that the
# shared tables hold (KQRvKR KRBNvK KRBvKR KRNvKR KRPvKR KRRvKR) with every
# ending they convert into, then, through the engine's probes, compares WDL
# and DTZ of every legal position with the shared files, checks DTM against
# the children (a win one move longer than the fastest losing reply, a loss
# as long as the slowest reply, the winner the one WDL names) and prints the
# longest mate of each ending with its position. Each ending is written by a
# run of its own (the endings with pawns last, as they convert into the
# others), with its wall time and peak memory from /usr/bin/time; the
# smaller endings it converts into are written by the first run that needs
# them and count there.
#
# Usage: bench/tbgen_five.sh [BUILD_DIR] [ENDING...]
# Environment: THREADS (default 4), DTM_EVERY (check every Nth won or lost
# position against its children; default 1, all of them: a lost position
# costs two plies of probes, some hours per ending at 4 threads), UNITS_EVERY
# (compare every Nth placement of the first two pieces only; default 1,
# everything), SMALLER=1 (compare the three- and four-piece endings written
# on the way too), WORK (a directory to keep the files in; default a scratch
# directory that is removed; endings whose files are already there are
# kept, as the writer keeps whole files).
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
du -cb "$work"/*.rtb? | tail -1 | awk '{ print "total size of the written files: " $1 " bytes" }'
exit $status
