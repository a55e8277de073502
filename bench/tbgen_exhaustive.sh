#!/bin/sh
# Exhaustive check of korvale-tbgen: writes every 3- and 4-piece ending,
# compares WDL and DTZ with the shared tables for every legal position
# through the engine's probes, checks the DTM of every won and lost position
# against its children, checks the published longest mates (KQK 10, KRK 16, KPK 28, KBBK 19,
# KBNK 33, KQKR 35), and prints generation times and file sizes.
#
# Usage: bench/tbgen_exhaustive.sh [BUILD_DIR] [ENDING...]
# (default build dir: build/release; default endings: all3 all4; THREADS=N
# for the writer and the probes, default 4)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
[ $# -gt 0 ] && shift
endings=${*:-all3 all4}
work=$(mktemp -d /tmp/korvale-tbgen-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target korvale-tbgen tbgen_compare_bench -j4 >/dev/null
log=$work/log
# Three-piece endings first: every four-piece probe needs them.
"$build/tbgen_compare_bench" --tbgen "$build/tools/korvale-tbgen" --work "$work" --threads ${THREADS:-4} \
  $endings | tee "$log"
# A pipeline's status is tee's: the bench's verdict is read from its log.
status=0
grep -q '^all endings agree$' "$log" || status=1
for want in KQvK:10 KRvK:16 KPvK:28 KBBvK:19 KBNvK:33 KQvKR:35; do
  name=${want%:*} moves=${want#*:}
  # The summary line "NAME probed ... longest mate N"; the line with the
  # position ("NAME longest mate at FEN") is not a count.
  got=$(awk -v n="$name" '$1 == n { for (i = 1; i + 2 <= NF; i++)
          if ($i == "longest" && $(i + 2) ~ /^[0-9]+$/) { print $(i + 2); exit } }' "$log")
  [ -z "$got" ] && continue
  if [ "$got" = "$moves" ]; then echo "longest mate $name: $got (ok)"; else echo "longest mate $name: $got, want $moves"; status=1; fi
done
du -cb "$work"/*.rtb? | tail -1 | awk '{ print "total size of the written files: " $1 " bytes" }'
exit $status
