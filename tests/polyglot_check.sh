#!/usr/bin/env bash
# Two complete games of Korvale against itself through Debian's polyglot adapter (an xboard
# to UCI bridge nobody on this project wrote), one side pondering, Hash and Threads changed
# between the games. Every move is checked for legality and the clocks are kept by the
# referee (bench/selfplay_polyglot.mjs). Skipped (exit 77) without polyglot, node or chessops.
set -u
binary="$1"
here="$(cd "$(dirname "$0")" && pwd)"
polyglot=$(command -v polyglot || echo /usr/games/polyglot)
[ -x "$polyglot" ] || { echo "skipped: polyglot is not installed"; exit 77; }
command -v node >/dev/null 2>&1 || { echo "skipped: node is not installed"; exit 77; }
[ -d "$here/oracle/node_modules/chessops" ] || { echo "skipped: tests/oracle/node_modules is missing"; exit 77; }
exec node "$here/../bench/selfplay_polyglot.mjs" --engine "$binary" --polyglot "$polyglot" \
  --games "${POLYGLOT_GAMES:-2}" --tc 2 --inc 0.03 --vary --ponder --max-plies 240
