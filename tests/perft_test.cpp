// Perft: leaf counts of the legal-move tree against published figures and,
// for the Chess960 castling cases, against counts from chessops.
#include <gtest/gtest.h>

#include "benchmark.h"
#include "support/test_board.h"

using namespace korvale_test;

TEST(Perft, KnownCounts) {
  struct Case {
    const char *fen;
    bool chess960;
    int depth;
    uint64_t leaves;
  } cases[] = {
      {StartFen, false, 1, 20},
      {StartFen, false, 2, 400},
      {StartFen, false, 5, 4865609},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10", false, 1, 48},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10", false, 4, 4085603},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11", false, 5, 674624},
      {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false, 4, 422333},
      {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", false, 4, 422333},
      {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false, 4, 2103487},
      {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false, 4, 3894594},
      // Chess960 start and middlegame positions.
      {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1", true, 4, 201143},
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, 4, 326672},
      {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true, 4, 667366},
      {"b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", true, 4, 273318},
      // Chess960 castling where the king (g1, c1) or the rook (f1, d1)
      // already stands on its destination.
      {"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1", true, 4, 317204},
      {"2r1kr2/pppppppp/8/8/8/8/PPPPPPPP/2R1KR2 w FCfc - 0 1", true, 4, 316086},
      {"r1k4r/pppppppp/8/8/8/8/PPPPPPPP/R1K4R w HAha - 0 1", true, 4, 367478},
      {"1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true, 3, 10954},
      {"2r1kr2/8/8/8/8/8/8/2R1KR2 w FCfc - 0 1", true, 3, 8802},
      {"r1k4r/8/8/8/8/8/8/R1K4R w HAha - 0 1", true, 3, 13776},
      // No legal move: nothing to count.
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", false, 3, 0},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false, 2, 0},
      // Depth 0 counts like depth 1.
      {StartFen, false, 0, 20},
  };
  for (const Case &c : cases) {
    TestBoard b(c.fen, c.chess960);
    uint64_t keyBefore = b->state->key;
    EXPECT_EQ(perft(b.get(), c.depth), c.leaves) << c.fen << " depth " << c.depth;
    EXPECT_EQ(b->state->key, keyBefore);
  }
}
