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
#include <vector>

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "evaluate.h"
#include "material.h"
#include "movegen.h"
#include "pawns.h"
#include "position.h"
#include "psqt.h"

namespace {

const char *const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "6k1/3b3r/1p1p4/p1n2p2/1PPNpP1q/P3Q1p1/1R1RB1P1/5K2 b - - 0 1",
    "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
};

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
};

// One prepared position: its own record and one stack entry before it.
struct Slot {
  StackEntry stack[2];
  Position pos;
};

}  // namespace

int main(int argc, char **argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 200;

  psqt_init();
  bitboards_init();
  zob_init();
  bitbases_init();
  pawn_init();
  endgames_init();

  std::vector<PawnHashEntry> pawnTable(PAWN_TABLE_SIZE);
  std::vector<MaterialHashEntry> materialTable(MATERIAL_TABLE_SIZE);

  // Collect the FENs: the fixed list plus every position of a few games
  // of random legal moves from each of its entries.
  std::vector<std::string> fens(std::begin(Fens), std::end(Fens));
  {
    auto scratch = std::make_unique<Slot>();
    std::vector<StackEntry> stack(400);
    Rng rng{0x1234567887654321ULL};
    for (const char *start : Fens) {
      Position *pos = &scratch->pos;
      pos->state = &stack[0];
      pos_set(pos, start, 0);
      for (int ply = 0; ply < 60; ply++) {
        ExtMove list[MAX_MOVES];
        ExtMove *end = generate_legal(pos, list);
        if (end == list) break;
        const Move m = list[rng.next() % uint64_t(end - list)].move;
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
