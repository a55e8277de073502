// Perft speed: leaves per second of the legal-move tree on one core, for
// the start position to depth 6 and the second bench position to depth 5.
//
//   build/<type>/perft_bench [quick]
//
// The counts are checked against the published figures, so a fast but
// wrong build does not report a speed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "benchmark.h"
#include "bitboard.h"
#include "position.h"
#include "uci.h"

int main(int argc, char **argv) {
  engine_tables_init();

  bool quick = argc > 1 && !std::strcmp(argv[1], "quick");
  struct Case {
    const char *name, *fen;
    int depth;
    uint64_t leaves;
  } cases[] = {
      {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", quick ? 5 : 6,
       quick ? 4865609ULL : 119060324ULL},
      {"bench position 3", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10", quick ? 4 : 5,
       quick ? 4085603ULL : 193690690ULL},
  };

  auto pos = std::make_unique<Position>();
  auto stack = std::make_unique<StackEntry[]>(64);
  auto moves = std::make_unique<ExtMove[]>(10000);
  pos->stack = stack.get();
  pos->moveList = moves.get();

  int status = 0;
  for (const Case &c : cases) {
    pos->state = pos->stack + 8;
    pos_set(pos.get(), c.fen, 0);
    // The per-move lines go to standard output; the summary to standard error.
    auto start = std::chrono::steady_clock::now();
    uint64_t leaves = perft(pos.get(), c.depth);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool ok = leaves == c.leaves;
    fprintf(stderr, "%-18s depth %d: %llu leaves in %.3f s = %.1f M leaves/s%s\n", c.name, c.depth,
            (unsigned long long)leaves, seconds, leaves / seconds / 1e6, ok ? "" : "  WRONG COUNT");
    if (!ok) status = 1;
  }
  return status;
}
