#!/usr/bin/env bash
# Checks one engine binary built for another platform against the native build of the same
# sources, through the platform's runner (wine for Windows, qemu-user for ARM, nothing for
# an x86-64 build this processor can run):
#   - the one-thread bench count (3571664 at the default depth, else the native count),
#   - perft from the start and from a position with castling, en passant and promotions,
#   - a UCI session sent with CR LF: uci, tables through a TabrionPath list whose first entry
#     does not exist, an own Polyglot book with CR, LF and ^Z bytes, searches whose lines must
#     match the native engine's, then go infinite and stop, which must give a bestmove,
#   - its table writer, when given, writes the same KRvK and KQvK files as the native writer.
# ../shared, when there, adds a real five-piece table and a real book to the session.
#
# usage: platform_check.sh TARGET ENGINE TBGEN NATIVE_ENGINE NATIVE_TBGEN SHARED_DIR [DEPTH]
#   TARGET  windows-*, linux-aarch64 or linux-x86-64* (picks the runner and the path style)
#   TBGEN   the target's korvale-tbgen, or - to skip the writer
#   DEPTH   bench depth (default 13, the full bench)
# Prints one line "TARGET bench N" when everything holds; exits 1 with the difference if not.
set -u
target=$1 engine=$2 tbgen=$3 native=$4 native_tbgen=$5 shared=$6 depth=${7:-13}
FULL_BENCH_NODES=3571664

case $target in
  windows*)
    export WINEDEBUG=-all
    runner=(wine) sep=';'
    # wine sees the whole file system as drive Z:
    host_path() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; } ;;
  *aarch64*)
    runner=(qemu-aarch64 -L /usr/aarch64-linux-gnu) sep=':'
    host_path() { realpath -m "$1"; } ;;
  *)
    runner=() sep=':'
    host_path() { realpath -m "$1"; } ;;
esac

native_path() { realpath -m "$1"; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "$target: $*"; exit 1; }
# Runs the target binary with a deadline, standard output and error together, without the
# CR that Windows puts before every line feed.
run_target() { timeout 300 "${runner[@]}" "$@" 2>&1 | tr -d '\r'; }
run_native() { timeout 300 "$@" 2>&1; }
nodes() { sed -n 's/^Nodes searched  : //p'; }

# ---- bench ----
got=$(run_target "$engine" bench 16 1 "$depth" | nodes)
want=$(run_native "$native" bench 16 1 "$depth" | nodes)
[ "$depth" = 13 ] && [ "$want" != "$FULL_BENCH_NODES" ] && fail "native bench gives $want, not $FULL_BENCH_NODES"
[ -n "$got" ] && [ "$got" = "$want" ] || fail "bench 16 1 $depth: ${got:-no count} nodes, native $want"
bench_nodes=$got

# ---- perft ----
kiwipete="r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
promotions="n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"
got=$(printf 'perft 5\r\nposition fen %s\r\nperft 3\r\nposition fen %s\r\nperft 4\r\nquit\r\n' \
        "$kiwipete" "$promotions" | run_target "$engine" | nodes | tr '\n' ' ')
[ "$got" = "4865609 97862 182838 " ] || fail "perft counts '$got', expected '4865609 97862 182838 '"

# ---- tables: the target's writer against the native one ----
tables=$work/tables
mkdir -p "$tables" "$work/native-tables"
run_native "$native_tbgen" --quiet --out "$work/native-tables" KRvK KQvK >/dev/null \
  || fail "the native korvale-tbgen failed"
if [ "$tbgen" != - ]; then
  run_target "$tbgen" --quiet --out "$(host_path "$tables")" KRvK KQvK >/dev/null
  for f in "$work"/native-tables/*; do
    cmp -s "$f" "$tables/$(basename "$f")" || fail "korvale-tbgen wrote a different $(basename "$f")"
  done
else
  cp "$work"/native-tables/* "$tables"/
fi

# ---- an own book: the start position answers b1c3 (a search would not), and a record
# whose key holds CR, LF and ^Z bytes comes first, as a text-mode read would lose them ----
book=$work/own.bin
printf '\x0d\x0a\x1a\x0d\x0a\x1a\x0d\x0a\x00\x52\x00\x01\x00\x00\x00\x00' >"$book"
printf '\x46\x3b\x96\x18\x16\x91\xfc\x9c\x00\x52\x00\x10\x00\x00\x00\x00' >>"$book"
printf '\x46\x3b\x96\x18\x16\x91\xfc\x9c\x02\x10\x00\x01\x00\x00\x00\x00' >>"$book"

# ---- the UCI session, the same commands for both engines but for the paths ----
session() {  # $1 path style: host or native
  local p=native_path s=':'
  [ "$1" = host ] && p=host_path s=$sep
  local tb_list
  tb_list="$($p "$work/no-such-folder")$s$($p "$tables")"
  [ -f "$shared/tablebases/KBNvK.rtbw" ] && tb_list="$tb_list$s$($p "$shared/tablebases")"
  printf '%s\n' uci "setoption name TabrionPath value $tb_list" \
    "setoption name BookFile value $($p "$book")" isready \
    "position startpos" "go depth 6" \
    "position fen 8/8/8/4k3/8/8/8/R3K3 w - - 0 1" "go depth 6" \
    "position fen 8/2k5/8/8/3Q4/8/8/3K4 b - - 0 1" "go depth 6"
  if [ -f "$shared/tablebases/KBNvK.rtbw" ] && [ -f "$shared/books/performance.bin" ]; then
    printf '%s\n' "position fen 8/8/3k4/8/8/8/8/KBN5 w - - 0 1" "go depth 6" \
      "setoption name BookFile value $($p "$shared/books/performance.bin")" \
      "position startpos moves e2e4" "go depth 6"
  fi
  printf '%s\n' isready "position startpos moves e2e4 e7e5 g1f3" "go infinite" stop isready quit
}
# Sends the session to the engine ($@) as a GUI does, each line ending in CR LF: after a
# "go depth" it waits for the bestmove, and "stop" comes a second after "go infinite".
# The engine's lines, CR removed, go to standard output.
drive() {
  coproc ENGINE { timeout 300 "$@" 2>&1; }
  local to=${ENGINE[1]} from=${ENGINE[0]} cmd line
  await_bestmove() {
    while IFS= read -r -t 120 line <&"$from"; do
      line=${line%$'\r'}
      printf '%s\n' "$line"
      [[ $line == bestmove* ]] && return 0
    done
    return 1
  }
  while IFS= read -r cmd; do
    [ "$cmd" = stop ] && sleep 1
    printf '%s\r\n' "$cmd" >&"$to"
    case $cmd in
      "go depth"* | stop) await_bestmove || break ;;
    esac
  done
  while IFS= read -r -t 120 line <&"$from"; do printf '%s\n' "${line%$'\r'}"; done
  [ -z "${ENGINE_PID:-}" ] || wait "$ENGINE_PID" 2>/dev/null
  return 0
}
session host | drive "${runner[@]}" "$engine" >"$work/target.out"
session native | drive "$native" >"$work/native.out"

# The last search must have ended with a move after stop, before the last readyok.
tail -n 3 "$work/target.out" | grep -q '^bestmove [a-h][1-8][a-h][1-8]' \
  || fail "no bestmove after go infinite and stop: $(tail -n 3 "$work/target.out" | tr '\n' '|')"
grep -qx 'uciok' "$work/target.out" || fail "no uciok"
grep -q '^info string Found [1-9][0-9]* WDL' "$work/target.out" || fail "the tables were not found: $(grep 'info string' "$work/target.out" | head -n 3)"
grep -qx 'bestmove b1c3' "$work/target.out" || fail "the own book was not played"

# Compare the two transcripts up to the "readyok" that precedes go infinite, times and
# speeds left out, and the folders of both runs written as @ (Windows: Z: and backslashes).
normalise() {
  local root shared_root
  root=$(native_path "$work") shared_root=$(native_path "$shared")
  sed -e 's/ time [0-9]*//; s/ nps [0-9]*//; s#\\#/#g' \
      -e "s#Z:$root#@#g; s#$root#@#g; s#Z:$shared_root#@shared#g; s#$shared_root#@shared#g" |
    awk '/^readyok$/ { n++ } n < 2'
}
if ! diff <(normalise <"$work/native.out") <(normalise <"$work/target.out") >"$work/diff"; then
  fail "the session differs from the native engine's: $(head -n 20 "$work/diff")"
fi

echo "$target bench $bench_nodes"
