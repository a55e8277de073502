// Korvale: evaluation speed. Evaluates a fixed set of positions (the bench
// positions and positions from fixed pseudo-random games) many times and
// reports evaluations per second with the pawn and material tables warm
// (every probe hits) and cold (every probe misses and refills its slot).
//
// usage: eval_bench [passes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "evaluate.h"
#include "material.h"
#include "misc.h"
#include "movegen.h"
#include "pawns.h"
#include "position.h"
#include "support/test_position.h"

namespace {


// One prepared position: its own record and one stack entry before it.
struct Slot {
  StackEntry stack[2];
  Position pos;
};

}  // namespace

int main(int argc, char **argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 200;

  korvale_test::init_eval_tables();

  std::vector<PawnHashEntry> pawnTable(PAWN_TABLE_SIZE);
  std::vector<MaterialHashEntry> materialTable(MATERIAL_TABLE_SIZE);

  // Collect the FENs: the bench command's positions plus every position
  // of a few games of random legal moves from each of them.
  const std::vector<std::string> starts = korvale_test::bench_fens();
  std::vector<std::string> fens = starts;
  {
    auto scratch = std::make_unique<Slot>();
    std::vector<StackEntry> stack(400);
    PRNG rng{0x1234567887654321ULL};
    for (const std::string &start : starts) {
      Position *pos = &scratch->pos;
      pos->state = &stack[0];
      pos_set(pos, start.c_str(), 0);
      for (int ply = 0; ply < 60; ply++) {
        ExtMove list[MAX_MOVES];
        ExtMove *end = generate_legal(pos, list);
        if (end == list) break;
        const Move m = list[prng_rand(&rng) % uint64_t(end - list)].move;
        do_move(pos, m, gives_check(pos, pos->state, m));
        char fen[128];
        pos_fen(pos, fen);
        fens.push_back(fen);
      }
    }
  }

  std::vector<std::unique_ptr<Slot>> slots;
  for (const std::string &fen : fens) {
    auto slot = std::make_unique<Slot>();
    slot->pos.state = &slot->stack[1];
    pos_set(&slot->pos, fen.c_str(), 0);
    slot->pos.pawnTable = pawnTable.data();
    slot->pos.materialTable = materialTable.data();
    slot->pos.contemptScore = 0;
    slots.push_back(std::move(slot));
  }

  auto run = [&](bool cold) {
    int64_t checksum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; p++)
      for (auto &slot : slots) {
        Position *pos = &slot->pos;
        if (cold) {
          pawnTable[pos->state->pawnKey & (PAWN_TABLE_SIZE - 1)].key = 0;
          materialTable[pos->state->materialKey >> 51].key = 0;
        }
        checksum += evaluate(pos);
      }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double evals = double(passes) * double(slots.size());
    std::printf("%-5s %zu positions x %d passes: %.0f evaluations/s (checksum %lld)\n", cold ? "cold" : "warm",
                slots.size(), passes, evals / seconds, (long long)checksum);
  };

  run(false);  // fills the tables
  run(false);
  run(true);
  return 0;
}
