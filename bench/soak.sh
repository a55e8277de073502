#!/usr/bin/env bash
# The long robustness runs, each bounded in time:
#   1. bench/soak.mjs: thousands of go/stop cycles with random short delays, Threads and Hash
#      changed between searches (64 threads for a stretch), then fast games of the engine
#      against itself in one process; one legal bestmove per go, flat memory.
#   2. bench/selfplay_polyglot.mjs: many fast games through Debian's polyglot adapter, with
#      pondering, and Hash and Threads varied from game to game.
#   3. bench/uci_soak.mjs: games between two engine processes with the clocks kept by the
#      referee (1+0.01 to 10+0.1, 1 to 8 threads, pondering, Chess960, books and tables),
#      counting crashes, hangs, lost and illegal moves and time losses.
#
#   bench/soak.sh [ENGINE] [CYCLES] [GAMES_IN_PROCESS] [POLYGLOT_GAMES] [SECONDS] [REFEREE_GAMES]
# Defaults: build/release/korvale (built if missing), 5000 cycles, 40 games, 100 polyglot games,
# 1800 seconds for each of the three runs, 10400 refereed games (4 at a time; an hour with
# more at once: see the head of bench/uci_soak.mjs). Pin it to a few cores with taskset if the machine is
# shared: taskset -c 0-3 bench/soak.sh
set -u
cd "$(dirname "$0")/.."
engine=${1:-build/release/korvale}
cycles=${2:-5000}
games=${3:-40}
pgames=${4:-100}
seconds=${5:-1800}
rgames=${6:-10400}
if [ ! -x "$engine" ]; then
  make build >/dev/null || exit 1
fi
# Run a private copy: a rebuild during the hours of a soak must not swap the binary under it.
copy=$(mktemp -d /tmp/korvale-soak-XXXXXX)
trap 'rm -rf "$copy"' EXIT
cp "$engine" "$copy/korvale" || exit 1
engine=$copy/korvale
[ -d tests/oracle/node_modules/chessops ] || { echo "needs tests/oracle/node_modules (make deps)"; exit 77; }

status=0
echo "== go/stop cycles and in-process games"
timeout $((seconds + 120)) node bench/soak.mjs --engine "$engine" --cycles "$cycles" --games "$games" \
  --seconds "$seconds" || status=1

polyglot=$(command -v polyglot || echo /usr/games/polyglot)
if [ -x "$polyglot" ]; then
  echo "== games through polyglot"
  # About 15 seconds a game at this time control.
  timeout $((seconds + 120)) node bench/selfplay_polyglot.mjs --engine "$engine" --polyglot "$polyglot" \
    --games "$pgames" --tc 3 --inc 0.05 --vary || status=1
else
  echo "polyglot is not installed: the polyglot games are skipped"
fi
echo "== refereed games between two processes"
node bench/uci_soak.mjs --engine "$engine" --games "$rgames" --minutes $((seconds / 60)) || status=1
exit $status
