#!/bin/sh
# The engine plays out the longest mate of written five-piece tables: for
# each ending (default KRBvKR and KRPvKR) it finds the longest mate in the
# written DTM file and its position (or takes them from a log of
# tbgen_five.sh), then bench/tbgen_mate_demo.mjs has the engine announce
# "score mate N" there and play both sides until the mate, which must come
# in exactly N moves.
#
# Usage: bench/tbgen_mate_demo.sh TABLES [BUILD_DIR] [ENDING...]
# TABLES is the folder with the written .rtbw, .rtbz and .rtbm files (the
# ending's and every one it converts into). Environment: THREADS for the
# search of the longest mates (default 4); LOG, a tbgen_five.sh log whose
# "longest mate" lines are used instead of searching again.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || { echo "usage: $0 TABLES [BUILD_DIR] [ENDING...]" >&2; exit 2; }
tables=$(cd "$1" && pwd)
shift
build=${1:-$here/build/release}
[ $# -gt 0 ] && shift
endings=${*:-KRBvKR KRPvKR}
if [ ! -d "$here/tests/oracle/node_modules/chessops" ]; then
  echo "tests/oracle/node_modules is missing (run: npm ci --prefix tests/oracle)" >&2
  exit 2
fi
cmake --build "$build" --target korvale tbgen_compare_bench -j4 >/dev/null
log=${LOG:-}
cases=
for e in $endings; do
  if [ -z "$log" ] || ! grep -q "^$e *longest mate at" "$log"; then
    log=$(mktemp /tmp/korvale-longest-XXXXXX)
    "$build/tbgen_compare_bench" --work "$tables" --threads "${THREADS:-4}" --longest-only $endings | tee "$log"
  fi
  moves=$(awk -v n="$e" '$1 == n && $2 == "probed" { for (i = 1; i < NF; i++) if ($i == "longest") print $(i + 2) }' "$log")
  fen=$(awk -v n="$e" '$1 == n && $2 == "longest" { sub(/^[^ ]+ +longest mate at /, ""); print }' "$log")
  [ -n "$fen" ] && [ -n "$moves" ] || { echo "$e: no longest mate found in $tables" >&2; exit 1; }
  echo "$e: longest mate $moves moves at $fen"
  cases="$cases|$fen:$moves"
done
IFS='|'
# shellcheck disable=SC2086
exec node "$here/bench/tbgen_mate_demo.mjs" --engine "$build/korvale" --tables "$tables" ${cases#|}
