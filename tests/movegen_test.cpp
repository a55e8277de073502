// The move generators: emission order, the in-check restrictions, and the
// agreement of all generators and of is_pseudo_legal over random positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "misc.h"
#include "movegen.h"
#include "support/test_board.h"
#include "uci.h"

using namespace korvale_test;

namespace {

using Generator = ExtMove *(*)(const Position *, ExtMove *);

std::vector<std::string> texts(Position *pos, Generator gen) {
  ExtMove list[MAX_MOVES];
  ExtMove *end = gen(pos, list);
  std::vector<std::string> out;
  char buf[8];
  for (ExtMove *m = list; m < end; m++) out.push_back(uci_move(buf, m->move, pos->isChess960));
  return out;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &t : v) s += (s.empty() ? "" : " ") + t;
  return s;
}

std::set<Move> moves_of(const Position *pos, Generator gen) {
  ExtMove list[MAX_MOVES];
  ExtMove *end = gen(pos, list);
  std::set<Move> s;
  for (ExtMove *m = list; m < end; m++) EXPECT_TRUE(s.insert(m->move).second) << "duplicate move";
  return s;
}

}  // namespace

TEST(MoveGen, EmissionOrder) {
  struct Case {
    const char *fen;
    Generator gen;
    const char *moves;
  } cases[] = {
      {StartFen, generate_non_evasions,
       "a2a3 b2b3 c2c3 d2d3 e2e3 f2f3 g2g3 h2h3 a2a4 b2b4 c2c4 d2d4 e2e4 f2f4 g2g4 h2h4 b1a3 b1c3 g1f3 g1h3"},
      {StartFen, generate_captures, ""},
      {StartFen, generate_quiet_checks, ""},
      // Promotions: captures towards a8 come after those towards c8 (the
      // +9 diagonal first), then the push.
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", generate_captures, "b7a8q b7b8q"},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", generate_quiets,
       "b7a8r b7a8b b7a8n b7b8r b7b8b b7b8n e1d1 e1f1 e1d2 e1e2 e1f2"},
      {"r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", generate_captures, "b7c8q b7a8q b7b8q"},
      // Castling: king side first, then queen side, after the king steps.
      {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", generate_quiets,
       "a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8 "
       "e1d1 e1f1 e1d2 e1e2 e1f2 e1g1 e1c1"},
      // Double check: only the king moves.
      {"4k3/8/8/8/1b6/8/4r3/4K3 w - - 0 1", generate_evasions, "e1d1 e1f1 e1e2 e1f2"},
      // The en-passant capture of the checking pawn is an evasion.
      {"8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", generate_evasions, "e4d3 e4e3 e4f3 e4d4 e4f4 e4d5 e4f5 e5d6"},
      // A discovered-check knight is generated once, among the discoveries.
      {"4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", generate_quiet_checks,
       "e2c1 e2c3 e2g3 e2d4 e2f4"},
  };
  for (const Case &c : cases) {
    TestBoard b(c.fen);
    EXPECT_EQ(joined(texts(b.get(), c.gen)), c.moves) << c.fen;
  }
}

TEST(MoveGen, EndOfGame) {
  struct Case {
    const char *fen;
  } cases[] = {{"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"}, {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"}};
  for (const Case &c : cases) {
    TestBoard b(c.fen);
    ExtMove list[MAX_MOVES];
    EXPECT_EQ(generate_legal(b.get(), list), list) << c.fen;
  }
}

TEST(MoveGen, QueenSideCastlingWithB1Attacked) {
  TestBoard b("1r2k3/8/8/8/8/8/8/R3K3 w Q - 0 1");
  std::string text = "e1c1";
  EXPECT_NE(uci_to_move(b.get(), text.data()), MOVE_NONE);
}

// Over positions from random games: captures and quiets split the
// non-evasions, legal moves are exactly the pseudo-legal moves that
// is_legal accepts, quiet checks check, and is_pseudo_legal accepts exactly
// the generated moves among all 65536 encodings.
TEST(MoveGen, GeneratorsAgreeOnRandomPositions) {
  PRNG rng;
  prng_init(&rng, 4242);
  int positions = 0;
  for (int game = 0; game < 24; game++) {
    TestBoard b(StartFen);
    for (int ply = 0; ply < 110; ply++) {  // the stack holds 114 plies past the root
      Position *pos = b.get();
      std::set<Move> legal = moves_of(pos, generate_legal);
      if (legal.empty()) break;

      std::set<Move> pseudo = moves_of(pos, pos->state->checkers ? generate_evasions : generate_non_evasions);
      std::set<Move> filtered;
      for (Move m : pseudo)
        if (is_legal(pos, m)) filtered.insert(m);
      EXPECT_EQ(filtered, legal);

      if (!pos->state->checkers) {
        std::set<Move> captures = moves_of(pos, generate_captures), quiets = moves_of(pos, generate_quiets);
        std::set<Move> both = captures;
        for (Move m : quiets) EXPECT_TRUE(both.insert(m).second) << "in both lists";
        EXPECT_EQ(both, pseudo);
        for (Move m : moves_of(pos, generate_quiet_checks)) {
          EXPECT_TRUE(gives_check(pos, pos->state, m));
          EXPECT_TRUE(quiets.count(m) || (type_of_m(m) == PROMOTION && promotion_type(m) == KNIGHT));
        }
      }

      for (uint32_t m = 0; m < 65536; m++) {
        // A promotion that does not reach the last rank is not a move the
        // generator makes, but the rank is not part of the pseudo-legality test.
        // Encodings with promotion bits on a move of another type never
        // come from a move list either.
        if (type_of_m(m) == PROMOTION && ((to_sq(m) + 8) & 48)) continue;
        if (type_of_m(m) != PROMOTION && (m & 0x3000)) continue;
        bool playable = is_pseudo_legal(pos, m) && is_legal(pos, m);
        ASSERT_EQ(playable, legal.count(m) == 1) << b.fen() << " move " << m;
      }
      positions++;

      auto it = legal.begin();
      std::advance(it, long(prng_rand(&rng) % legal.size()));
      do_move(pos, *it, gives_check(pos, pos->state, *it));
    }
  }
  EXPECT_GT(positions, 1000);
}

// count_legal, perft's last ply, must give the length of generate_legal's
// list: on hand-picked positions where a count by destination sets is easy
// to get wrong, and on every child of positions from random games, standard
// and Chess960, which must between them include checks, double checks,
// pins, en passant captures and castling.
TEST(MoveGen, CountLegalEqualsLegalListLength) {
  struct Case {
    const char *fen;
    bool chess960;
    int legal;
  } cases[] = {
      {StartFen, false, 20},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10", false, 48},
      // Both pawns leave the fifth rank: the capture would expose the king.
      {"8/8/8/r1pPK3/8/8/8/7k w - c6 0 1", false, 7},
      // A pawn pinned on a diagonal may take its pinner, also by promoting.
      {"4k3/8/8/8/8/2b5/3P4/4K3 w - - 0 1", false, 5},
      {"2b1k3/1P6/K7/8/8/8/8/8 w - - 0 1", false, 8},
      // A pawn pinned on its file may still push, once or twice.
      {"4r1k1/8/8/8/8/8/4P3/4K3 w - - 0 1", false, 6},
      // The checking pawn taken en passant; double check by two sliders.
      {"8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", false, 8},
      {"4k3/8/8/8/1b6/8/4r3/4K3 w - - 0 1", false, 3},
      // En passant onto the checking bishop's line would block it, but in
      // check only the capture of the checking pawn is generated.
      {"1b5k/8/8/2Pp4/5K2/8/8/8 w - d6 0 1", false, 5},
      // The king may not step back along the checking rook's file.
      {"4r1k1/8/8/8/8/8/8/4K3 w - - 0 1", false, 4},
      // Castling through an attacked square, and Chess960 castling with
      // a rook hiding an enemy queen on the back rank.
      {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, 22},
      {"7k/8/8/8/8/8/8/qR4K1 w B - 0 1", true, 10},
      // Checkmate and stalemate.
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", false, 0},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false, 0},
  };
  for (const Case &c : cases) {
    TestBoard b(c.fen, c.chess960);
    ExtMove list[MAX_MOVES];
    int generated = int(generate_legal(b.get(), list) - list);
    EXPECT_EQ(count_legal(b.get()), generated) << c.fen;
    EXPECT_EQ(generated, c.legal) << c.fen;
  }

  const char *roots[][2] = {
      {StartFen, "0"},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10", "0"},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11", "0"},
      {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", "0"},
      {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1", "1"},
      {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", "1"},
      {"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1", "1"},
      {"r1k4r/pppppppp/8/8/8/8/PPPPPPPP/R1K4R w HAha - 0 1", "1"},
  };
  PRNG rng;
  prng_init(&rng, 96001);
  int positions = 0, inCheck = 0, doubleCheck = 0, withPins = 0, withEnPassant = 0, withCastling = 0;
  for (const auto &root : roots) {
    for (int game = 0; game < 12; game++) {
      TestBoard b(root[0], root[1][0] == '1');
      for (int ply = 0; ply < 100; ply++) {
        Position *pos = b.get();
        ExtMove *list = pos->state[-1].endMoves;
        ExtMove *end = generate_legal(pos, list);
        pos->state->endMoves = end;
        if (end == list) break;

        // Every child of this position, then one of them at random.
        for (ExtMove *m = list; m < end; m++) {
          do_move(pos, m->move, gives_check(pos, pos->state, m->move));
          ExtMove *childEnd = generate_legal(pos, end);
          int generated = int(childEnd - end);
          ASSERT_EQ(count_legal(pos), generated) << b.fen();
          positions++;
          inCheck += pos->state->checkers != 0;
          doubleCheck += more_than_one(pos->state->checkers);
          withPins += (pos->state->kingBlockers[pos->sideToMove] & pos->colorBB[pos->sideToMove]) != 0;
          withEnPassant += pos->state->enPassant != 0;
          for (ExtMove *c = end; c < childEnd; c++) withCastling += type_of_m(c->move) == CASTLING;
          undo_move(pos, m->move);
        }
        Move m = list[prng_rand(&rng) % uint64_t(end - list)].move;
        do_move(pos, m, gives_check(pos, pos->state, m));
      }
    }
  }
  EXPECT_GT(positions, 100000);
  EXPECT_GT(inCheck, 1000);
  EXPECT_GT(doubleCheck, 10);
  EXPECT_GT(withPins, 1000);
  EXPECT_GT(withEnPassant, 100);
  EXPECT_GT(withCastling, 1000);
}
