#!/usr/bin/env bash
# Perft speed of the engine binary on one thread: start position to depth 6
# and the second bench position to depth 5, as the engine's own "perft"
# command reports them (leaves per second on standard error).
#
#   bench/perft.sh [path/to/korvale]     (default: build/native/korvale)
set -eu
bin="${1:-build/native/korvale}"
run() {
  local fen="$1" depth="$2" expected="$3"
  local report
  report=$(printf 'position fen %s\nperft %s\nquit\n' "$fen" "$depth" | "$bin" 2>&1 >/dev/null)
  local nodes speed
  nodes=$(sed -n 's/^Nodes searched  : //p' <<<"$report")
  speed=$(sed -n 's/^Nodes\/second    : //p' <<<"$report")
  local verdict=ok
  [ "$nodes" = "$expected" ] || verdict="WRONG (expected $expected)"
  printf '%-72s depth %s: %12s leaves, %6s M leaves/s  %s\n' "$fen" "$depth" "$nodes" "$((speed / 1000000))" "$verdict"
}
run "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" 6 119060324
run "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10" 5 193690690
