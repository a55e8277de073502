#!/usr/bin/env bash
# Builds Korvale's fuzz targets with clang (libFuzzer, address and undefined-behaviour
# sanitizers) and runs each one for a bounded time, at most JOBS at once.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [JOBS] [TARGET...]
#
# Defaults: 120 seconds, 4 jobs, every target. The working corpora grow in build/fuzz/corpus
# (seeded from fuzz/corpus and, when ../shared is beside the project, from the real books and
# tables); crashing inputs land in build/fuzz/artifacts. Keep each one that shows a real fault in
# fuzz/regressions/<target>/ once it is fixed: tests/fuzz_regression_test.cpp replays them.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-120}
jobs=${2:-4}
shift 2 2>/dev/null || shift $#
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fen position go uci_loop book table)

build=$root/build/fuzz
command -v clang++ >/dev/null || { echo "clang++ is needed for the fuzz targets"; exit 77; }
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$build" -j"$jobs" >/dev/null || { echo "fuzz build failed"; exit 1; }

shared=$root/../shared
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  cp -n fuzz/corpus/$t/* "$build/corpus/$t/" 2>/dev/null
  cp -n fuzz/regressions/$t/* "$build/corpus/$t/" 2>/dev/null
done
# Real material as seeds, assembled outside the project tree.
if [ -d "$shared/books" ]; then
  for b in "$shared"/books/*.bin; do
    head -c 65536 "$b" > "$build/corpus/book/seed-$(basename "$b")"
  done
fi
if [ -d "$shared/tablebases" ]; then
  i=0
  for name in KQvK KPvK KRvKP KBNvK; do
    for kind in 0 1; do
      ext=rtbw; [ $kind = 1 ] && ext=rtbz
      f=$shared/tablebases/$name.$ext
      [ -f "$f" ] || continue
      { printf "\\x$(printf %02x $((i + 128 * kind)))"; head -c 65535 "$f"; } > "$build/corpus/table/seed-$name.$ext"
    done
    i=$((i + 1))
  done
fi

declare -A maxlen=([fen]=256 [position]=8192 [go]=4096 [uci_loop]=16384 [book]=65536 [table]=65536)
declare -A dict=([fen]=fen.dict [position]=uci.dict [go]=uci.dict [uci_loop]=uci.dict)

run_target() {
  local t=$1
  local extra=()
  [ -n "${dict[$t]:-}" ] && extra+=(-dict="$root/fuzz/${dict[$t]}")
  "$build/fuzz_$t" "$build/corpus/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len="${maxlen[$t]}" -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "${extra[@]}" > "$build/$t.log" 2>&1
  echo "$t: exit $?"
}

running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

total=0
echo
printf '%-10s %12s %8s %s\n' target executions crashes corpus
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$' | tail -1)
  runs=${runs:-0}
  total=$((total + runs))
  crashes=$(ls "$build/artifacts/$t" 2>/dev/null | wc -l)
  printf '%-10s %12s %8s %s\n' "$t" "$runs" "$crashes" "$(ls "$build/corpus/$t" | wc -l)"
done
echo "total executions: $total"
ls "$build"/artifacts/*/* >/dev/null 2>&1 && { echo "crashing inputs in $build/artifacts"; exit 1; }
exit 0
