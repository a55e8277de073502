#!/usr/bin/env bash
# Compares the engine's legal move lists with chessops (an independent move
# generator from npm) on random positions. Skipped (exit 77) when node or
# the oracle's packages are not installed.
set -u
binary="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed"
  exit 77
fi
if [ ! -d "$here/oracle/node_modules/chessops" ]; then
  echo "skipped: tests/oracle/node_modules is missing (run: npm ci --prefix tests/oracle)"
  exit 77
fi
exec node "$here/oracle/compare.mjs" "$binary" "${ORACLE_GAMES:-160}"
