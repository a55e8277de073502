#!/bin/sh
# File sizes of korvale-tbgen against the shared tables: writes the named
# endings (default: every 3- and 4-piece one) into a scratch directory and
# prints, per ending, the WDL and DTZ sizes next to the shared files' with
# their ratio, the DTM size, and at the end the worst ratio of each kind and
# the writer's wall time and peak memory (the whole process).
#
# Usage: bench/tbgen_sizes.sh [BUILD_DIR] [ENDING...]
#   THREADS=N (default 4), KINDS="--wdl --dtz" to leave out DTM files,
#   KEEP=DIR to write into DIR and keep the files.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
[ $# -gt 0 ] && shift
endings=${*:-all3 all4}
shared=$here/../shared/tablebases
threads=${THREADS:-4}
kinds=${KINDS:-}
if [ -n "${KEEP:-}" ]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/korvale-tbsize-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
cmake --build "$build" --target korvale-tbgen -j4 >/dev/null
# shellcheck disable=SC2086
/usr/bin/time -f "%e %M" -o "$work/time" "$build/tools/korvale-tbgen" --quiet --threads "$threads" $kinds \
  --out "$work" $endings
size() { if [ -f "$1" ]; then stat -c %s "$1"; else echo 0; fi; }
printf '%-8s %10s %10s %6s %10s %10s %6s %10s\n' ending wdl shared ratio dtz shared ratio dtm
for f in "$work"/*.rtbw; do
  n=$(basename "$f" .rtbw)
  w=$(size "$work/$n.rtbw") sw=$(size "$shared/$n.rtbw")
  z=$(size "$work/$n.rtbz") sz=$(size "$shared/$n.rtbz")
  m=$(size "$work/$n.rtbm")
  echo "$n $w $sw $z $sz $m"
done | awk '
  function ratio(a, b) { return b > 0 ? a / b : 0 }
  {
    rw = ratio($2, $3); rz = ratio($4, $5)
    printf "%-8s %10d %10d %6.3f %10d %10d %6.3f %10d\n", $1, $2, $3, rw, $4, $5, rz, $6
    if (rw > worstW) { worstW = rw; nameW = $1 }
    if (rz > worstZ) { worstZ = rz; nameZ = $1 }
    tw += $2; tsw += $3; tz += $4; tsz += $5; tm += $6
  }
  END {
    printf "%-8s %10d %10d %6.3f %10d %10d %6.3f %10d\n", "total", tw, tsw, ratio(tw, tsw), tz, tsz, ratio(tz, tsz), tm
    printf "worst WDL ratio %.3f (%s), worst DTZ ratio %.3f (%s)\n", worstW, nameW, worstZ, nameZ
  }'
read -r wall peak <"$work/time"
echo "writer: $wall s wall, $((peak / 1024)) MB peak, $threads threads"
