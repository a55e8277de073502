// The position record: keys, FEN in and out, legality and check tests,
// static exchange, draws, and make/unmake against positions rebuilt from FEN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "misc.h"
#include "movegen.h"
#include "psqt.h"
#include "support/test_board.h"
#include "uci.h"

using namespace korvale_test;

namespace {

Square sq(const char *name) { return make_square(name[0] - 'a', name[1] - '1'); }

// A move from its squares, e.g. mv("e1h1", CASTLING).
Move mv(const char *text, Move type = NORMAL) {
  Move m = make_special(type, sq(text), sq(text + 2));
  if (text[4]) m = make_promotion(sq(text), sq(text + 2), text[4] == 'q' ? QUEEN : text[4] == 'r' ? ROOK : text[4] == 'b' ? BISHOP : KNIGHT);
  return m;
}

void play(TestBoard &b, const std::vector<const char *> &moves) {
  for (const char *text : moves) {
    std::string copy = text;
    Move m = uci_to_move(b.get(), copy.data());
    ASSERT_NE(m, MOVE_NONE) << text;
    do_move(b.get(), m, gives_check(b.get(), b->state, m));
  }
}

}  // namespace

TEST(Zobrist, CheckValues) {
  TestBoard b(StartFen);
  EXPECT_EQ(zob.psq[W_PAWN][SQ_A1], 0x083610FB1CD7C6A5ULL);
  EXPECT_EQ(zob.side, 0x4416F6191E3975A5ULL);
  EXPECT_EQ(zob.noPawns, 0x0C6F19A61656271DULL);
  EXPECT_EQ(b->state->key, 0xB4D30CD15A43432DULL);
  EXPECT_EQ(b->state->pawnKey, 0x3E66C9E39CCB779EULL);
  for (int a = 0; a < 16; a++)
    for (int c = 0; c < 16; c++) EXPECT_EQ(zob.castling[a ^ c], zob.castling[a] ^ zob.castling[c]);

  int filled = 0;
  for (int i = 0; i < 8192; i++) filled += cuckoo[i] != 0;
  EXPECT_EQ(filled, 3668);
}

TEST(Position, StartPositionMaterialAndScores) {
  TestBoard b(StartFen);
  Key mk = b->state->materialKey;
  EXPECT_EQ(mk & 0xFF, 32u);
  struct Counter {
    int bit, count;
  } counters[] = {{8, 8}, {12, 2}, {16, 2}, {20, 2}, {24, 1}, {28, 8}, {32, 2}, {36, 2}, {40, 2}, {44, 1}};
  for (const Counter &c : counters) EXPECT_EQ(int((mk >> c.bit) & 15), c.count) << c.bit;
  uint32_t side = 2 * 782 + 2 * 830 + 2 * 1289 + 2529;
  EXPECT_EQ(b->state->nonPawnPacked, (side << 16) | side);
  EXPECT_EQ(b->state->psqScore, 0);
  EXPECT_EQ(psqt[W_PAWN][SQ_E2], score_make(144, 227));
  EXPECT_EQ(psqt[B_PAWN][SQ_E7], score_make(-144, -227));
  EXPECT_EQ(psqt[W_KING][SQ_G1], score_make(325, 41));
  EXPECT_EQ(psqt[W_KING][SQ_B1], score_make(325, 41));
  EXPECT_EQ(PieceValue[MG][B_ROOK], 1289);
}

TEST(Fen, RoundTrips) {
  struct Case {
    const char *in;
    bool chess960;
    const char *out;
    int gamePly;
  } cases[] = {
      {StartFen, false, StartFen, 0},
      {"8/8/8/8/8/6k1/6p1/6K1 w - -", false, "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1", 0},
      {"4k3/8/8/8/8/8/8/4K3 b - - 3 5", false, "4k3/8/8/8/8/8/8/4K3 b - - 3 5", 9},
      // An en-passant square survives only when a pawn can take.
      {"4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", false, "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1", 1},
      {"4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", false, "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", 1},
      {"4k3/8/8/4pP2/8/8/8/4K3 w - e6 0 2", false, "4k3/8/8/4pP2/8/8/8/4K3 w - e6 0 2", 2},
      {"4k3/8/8/4p1P1/8/8/8/4K3 w - e6 0 2", false, "4k3/8/8/4p1P1/8/8/8/4K3 w - - 0 2", 2},
      // File letters in standard chess name the same rights as KQkq.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", false, StartFen, 0},
      {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1", true,
       "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", 0},
  };
  for (const Case &c : cases) {
    TestBoard b(c.in, c.chess960);
    EXPECT_EQ(b.fen(), c.out) << c.in;
    EXPECT_EQ(b->gamePly, c.gamePly) << c.in;
  }

  TestBoard b("bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1", true);
  EXPECT_EQ(b->castlingRookFrom[WHITE_OO], SQ_H1);
  EXPECT_EQ(b->castlingRookFrom[WHITE_OOO], SQ_F1);
  EXPECT_EQ(b->castlingRookFrom[BLACK_OO], SQ_H8);
  EXPECT_EQ(b->castlingRookFrom[BLACK_OOO], SQ_F8);
}

// Input the search cannot handle is named; well-formed positions pass.
TEST(Fen, UnsafeInputIsRecognised) {
  init_tables();
  struct Case {
    const char *fen;
    bool unsafe;
  } cases[] = {
      {StartFen, false},
      {"8/8/8/8/8/6k1/6p1/6K1 w - -", false},
      {"8/8/8/8/8/8/8/4K3 w - - 0 1", true},                    // no black king
      {"4k3/8/8/8/8/8/8/4KK2 w - - 0 1", true},                 // two white kings
      {"4k2P/8/8/8/8/8/8/4K3 w - - 0 1", true},                 // pawn on the last rank
      {"4k3/8/8/8/8/8/8/p3K3 w - - 0 1", true},                 // pawn on the first rank
      {"4k3/8/8/8/8/8/8/4K2r w - - 0 1", false},                // the side to move may be in check
      {"4k2R/8/8/8/8/8/8/4K3 w - - 0 1", true},                 // the side not to move is in check
      {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},  // rank overflows
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w - - 0 1", true},   // ninth rank
      {"rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},    // seven ranks
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", true},               // no side to move
      {"", true},
      {"QQQQQQQQ/QQQQQQQQ/8/8/8/8/8/K6k w - - 0 1", true},                 // more pieces than promotions allow
  };
  for (const Case &c : cases) EXPECT_EQ(fen_unsafe_reason(c.fen, 0) != nullptr, c.unsafe) << c.fen;
}

// Whatever the text, pos_set stays on the board and inside its lists.
TEST(Fen, MalformedTextNeverBreaksTheReader) {
  const char *junk[] = {
      "", " ", "/////////////////", "99999999999999999999", "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK",
      "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp w",
      "8/8/8/8/8/8/8/8 w KQkqABCDEFGHabcdefgh", "4k3/8/8/8/8/8/8/4K3 w KQkq", "4k3/8/8/8/8/8/8/4K3 w KQkq e",
      "4k3/8/8/8/8/8/8/4K3 w - h9 x y", "r3k2r/8/8/8/8/8/8/R3K2R w BG", "\xff\xfe\x01 w",
      "4k3/8/8/8/8/8/8/4K3 w - - 99999999999999999999 -7",
  };
  for (const char *fen : junk) {
    TestBoard b;
    b.set(fen);
    for (Square s = 0; s < 64; s++)
      if (b->board[s] != NO_PIECE) {
        EXPECT_EQ(b->pieceSquares[b->listIndex[s]], s);
      }
    // A castling right always has its king and rook where castling expects them.
    for (int cr : {WHITE_OO, WHITE_OOO, BLACK_OO, BLACK_OOO})
      if (b->state->castlingRights & cr) {
        Color c = cr & (WHITE_OO | WHITE_OOO) ? WHITE : BLACK;
        EXPECT_EQ(b->board[b->castlingRookFrom[cr]], make_piece(c, ROOK)) << fen;
      }
    std::string out = b.fen();
    EXPECT_LT(out.size(), 128u);
  }
}

TEST(Legality, MovesThatExposeOrIgnoreTheKing) {
  struct Case {
    const char *fen;
    bool chess960;
    Move move;
    bool legal;
  } cases[] = {
      // A pinned rook moves along the pin line only.
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, mv("e2e7"), true},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, mv("e2e4"), true},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, mv("e2d2"), false},
      // Both pawns leave the fifth rank: the rook then sees the king.
      {"8/8/8/r1pPK3/8/8/8/7k w - c6 0 1", false, mv("d5c6", EN_PASSANT), false},
      {"8/8/8/2pPK3/8/8/8/7k w - c6 0 1", false, mv("d5c6", EN_PASSANT), true},
      // Castling may not cross an attacked square; the rook's squares may be attacked.
      {"4k3/8/8/8/8/8/5r2/4K2R w K - 0 1", false, mv("e1h1", CASTLING), false},
      {"4k3/8/8/8/8/8/1r6/R3K3 w Q - 0 1", false, mv("e1a1", CASTLING), true},
      {"4k3/8/8/8/8/8/r7/R3K3 w Q - 0 1", false, mv("e1a1", CASTLING), true},
      // Chess960: the castling rook was hiding the queen on a1.
      {"4k3/8/8/8/8/8/8/qR4K1 w B - 0 1", true, mv("g1b1", CASTLING), false},
      {"4k3/8/8/8/8/8/8/1R4K1 w B - 0 1", true, mv("g1b1", CASTLING), true},
      // Chess960 castling with the king or the rook already on its target square.
      {"4k3/8/8/8/8/8/8/5RK1 w F - 0 1", true, mv("g1f1", CASTLING), true},
      {"4k3/8/8/8/8/8/8/4RK2 w E - 0 1", true, mv("f1e1", CASTLING), true},
      {"4k3/8/8/8/8/8/8/4K2R w H - 0 1", true, mv("e1h1", CASTLING), true},
      // King moves.
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", false, mv("e1d1"), false},
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", false, mv("e1d2"), true},
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", false, mv("e1e2"), false},
  };
  for (const Case &c : cases) {
    TestBoard b(c.fen, c.chess960);
    EXPECT_EQ(is_legal(b.get(), c.move) != 0, c.legal) << c.fen;
  }
}

TEST(Legality, PseudoLegalityOfMovesFromElsewhere) {
  struct Case {
    const char *fen;
    Move move;
    bool pseudoLegal;
  } cases[] = {
      {"k3r3/4P3/8/8/8/8/8/4K3 w - - 0 1", mv("e7e8q"), false},  // blocked straight ahead
      {"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", mv("e7e8q"), true},
      {"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", mv("e7e8"), false},     // a pawn on the last rank must promote
      {"4k3/8/8/8/8/8/1p6/4K3 b - - 0 1", mv("b2a1", EN_PASSANT), false},  // no en-passant square
      {"r5k1/8/8/3pP3/8/8/8/K7 w - d6 0 1", mv("e5d6", EN_PASSANT), false},  // ignores the check
      {"8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", mv("e5d6", EN_PASSANT), true},    // takes the checker
      {"4k3/4r3/8/8/8/8/4K3/8 w - - 0 1", mv("e2e1"), false},   // back along the checking line
      {"4k3/4r3/8/8/8/8/4K3/8 w - - 0 1", mv("e2d1"), true},
      {"4k3/4r3/8/8/8/8/4K3/N7 w - - 0 1", mv("a1b3"), false},  // does not answer the check
      {"4k3/4r3/8/8/8/8/4K3/3N4 w - - 0 1", mv("d1e3"), true},  // interposes
      {StartFen, mv("e1g1", CASTLING), false},
      {StartFen, mv("e2e5"), false},
      {StartFen, MOVE_NONE, false},
      {StartFen, MOVE_NULL, false},
  };
  for (const Case &c : cases) {
    TestBoard b(c.fen);
    EXPECT_EQ(is_pseudo_legal(b.get(), c.move) != 0, c.pseudoLegal) << c.fen;
  }
}

TEST(GivesCheck, DirectDiscoveredAndSpecialMoves) {
  struct Case {
    const char *fen;
    bool chess960;
    Move move;
    bool check;
  } cases[] = {
      {"4k3/8/8/8/8/4B3/8/4R1K1 w - - 0 1", false, mv("e3d4"), true},  // discovered
      {"4k3/8/8/8/8/4P3/8/4R1K1 w - - 0 1", false, mv("e3e4"), false}, // along the line
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, mv("b7b8q"), true},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, mv("b7b8n"), false},
      {"8/8/8/R2pP2k/8/8/8/4K3 w - d6 0 1", false, mv("e5d6", EN_PASSANT), true},
      {"8/8/8/3pP2k/8/8/8/4K3 w - d6 0 1", false, mv("e5d6", EN_PASSANT), false},
      {"8/8/8/8/8/8/8/k1KR4 w D - 0 1", true, mv("c1d1", CASTLING), true},
      {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", false, mv("e1h1", CASTLING), true},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", false, mv("e1h1", CASTLING), false},
  };
  for (const Case &c : cases) {
    TestBoard b(c.fen, c.chess960);
    EXPECT_EQ(gives_check(b.get(), b->state, c.move) != 0, c.check) << c.fen;
    // The answer agrees with the checkers found after making the move.
    do_move(b.get(), c.move, 1);
    EXPECT_EQ(b->state->checkers != 0, c.check) << c.fen;
  }
}

TEST(See, ExchangesAgainstThresholds) {
  struct Case {
    const char *fen;
    Move move;
    Value threshold;
    bool result;
  } cases[] = {
      {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", mv("e4d5"), 0, true},
      {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", mv("e4d5"), 654, true},
      {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", mv("e4d5"), 655, false},
      {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", mv("d1d5"), 0, false},
      {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", mv("d1d5"), 128 - 2529, true},
      {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", mv("d1d5"), 128 - 2529 + 1, false},
      // Only the king defends: it may not take into the second rook.
      {"8/8/8/3k4/3p4/8/8/3RK3 w - - 0 1", mv("d1d4"), 0, false},
      {"8/8/8/3k4/3p4/8/3R4/3RK3 w - - 0 1", mv("d2d4"), 0, true},
      // The pawn on d6 is pinned by the bishop and cannot recapture.
      {"8/4k3/3p4/4n3/1B6/8/8/K3R3 w - - 0 1", mv("e1e5"), 782, true},
      {"8/4k3/3p4/4n3/1B6/8/8/K3R3 w - - 0 1", mv("e1e5"), 783, false},
      {"8/4k3/3p4/4n3/8/8/8/KB2R3 w - - 0 1", mv("e1e5"), 0, false},
      {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", mv("e1d2"), 128, true},
      {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", mv("e1d2"), 129, false},
      {"4k3/8/8/2p5/8/8/2N5/4K3 w - - 0 1", mv("c2d4"), 0, false},
      {"4k3/8/8/2p5/8/8/2N5/4K3 w - - 0 1", mv("c2e3"), 0, true},
      {"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", mv("e7e8q"), 0, true},
      {"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", mv("e7e8q"), 1, false},
  };
  for (const Case &c : cases) {
    TestBoard b(c.fen);
    EXPECT_EQ(see_test(b.get(), c.move, c.threshold) != 0, c.result) << c.fen << " " << c.threshold;
  }
}

TEST(Draws, FiftyMovesAndRepetitions) {
  struct Case {
    const char *fen;
    bool draw;
  } fifty[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false},  // mated on the hundredth ply
      {"7k/8/8/8/8/8/8/K6Q b - - 100 80", true},     // in check but able to move
      {"7k/8/8/8/8/8/8/K6Q w - - 100 80", true},
      {"7k/8/8/8/8/8/8/K6Q w - - 99 80", false},
      {"7k/8/8/8/8/8/8/K6Q w - - 300 80", true},  // the clock stops at 255, it does not wrap
  };
  for (const Case &c : fifty) {
    TestBoard b(c.fen);
    EXPECT_EQ(is_draw(b.get()) != 0, c.draw) << c.fen;
  }

  TestBoard b(StartFen);
  play(b, {"g1f3", "g8f6", "f3g1"});
  EXPECT_FALSE(is_draw(b.get()));
  // f6g8 returns to the start position; the knight is black's own.
  EXPECT_TRUE(has_game_cycle(b.get(), 0));
  EXPECT_TRUE(has_game_cycle(b.get(), 10));
  play(b, {"f6g8"});
  EXPECT_TRUE(is_draw(b.get()));

  // A null move closes the window.
  do_null_move(b.get());
  EXPECT_EQ(b->state->reversiblePlies, 0);
  EXPECT_EQ(b->state->halfmoveClock, 5);
  EXPECT_FALSE(is_draw(b.get()));
  EXPECT_FALSE(has_game_cycle(b.get(), 0));
  undo_null_move(b.get());
  EXPECT_TRUE(is_draw(b.get()));
}

// The earlier position differs by one rook move a1-a5; a piece standing in
// between makes the return impossible.
TEST(Draws, CycleNeedsAnOpenPath) {
  struct Case {
    const char *now, *before;
    bool cycle;
  } cases[] = {
      {"k7/8/8/R7/8/8/8/4K3 w - - 0 1", "k7/8/8/8/8/8/8/R3K3 b - - 0 1", true},
      {"k7/8/8/R7/8/p7/8/4K3 w - - 0 1", "k7/8/8/8/8/p7/8/R3K3 b - - 0 1", false},
  };
  for (const Case &c : cases) {
    TestBoard before(c.before);
    TestBoard b(c.now);
    b->state->reversiblePlies = 3;
    (b->state - 3)->key = before->state->key;
    EXPECT_EQ(has_game_cycle(b.get(), 0) != 0, c.cycle) << c.now;
  }
}

// ---- Random play: incremental state against state rebuilt from FEN ----

namespace {

std::string random_chess960(PRNG *rng) {
  char rank[9] = {};
  auto freeSquares = [&] {
    std::vector<int> f;
    for (int i = 0; i < 8; i++)
      if (!rank[i]) f.push_back(i);
    return f;
  };
  rank[2 * (prng_rand(rng) % 4)] = 'b';
  rank[2 * (prng_rand(rng) % 4) + 1] = 'b';
  for (char p : {'q', 'n', 'n'}) {
    auto f = freeSquares();
    rank[f[prng_rand(rng) % f.size()]] = p;
  }
  auto f = freeSquares();
  rank[f[0]] = 'r', rank[f[1]] = 'k', rank[f[2]] = 'r';
  std::string black = rank, white = black;
  for (char &c : white) c = char(c - 'a' + 'A');
  return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w KQkq - 0 1";
}

void expect_same_state(const Position *a, const Position *b, const std::string &fen) {
  const StackEntry *s = a->state, *t = b->state;
  ASSERT_EQ(s->key, t->key) << fen;
  EXPECT_EQ(s->pawnKey, t->pawnKey) << fen;
  EXPECT_EQ(s->materialKey, t->materialKey) << fen;
  EXPECT_EQ(s->psqScore, t->psqScore) << fen;
  EXPECT_EQ(s->nonPawnPacked, t->nonPawnPacked) << fen;
  EXPECT_EQ(s->castlingRights, t->castlingRights) << fen;
  EXPECT_EQ(s->enPassant, t->enPassant) << fen;
  EXPECT_EQ(s->checkers, t->checkers) << fen;
  EXPECT_EQ(s->enemyKing, t->enemyKing) << fen;
  for (Color c = WHITE; c <= BLACK; c++) {
    EXPECT_EQ(s->kingBlockers[c], t->kingBlockers[c]) << fen;
    EXPECT_EQ(s->kingPinners[c], t->kingPinners[c]) << fen;
  }
  for (PieceType pt = PAWN; pt <= KING; pt++) EXPECT_EQ(s->checkSquares[pt], t->checkSquares[pt]) << fen;
  EXPECT_EQ(std::memcmp(a->board, b->board, 64), 0) << fen;
  EXPECT_EQ(std::memcmp(a->typeBB, b->typeBB, sizeof(a->typeBB)), 0) << fen;
  EXPECT_EQ(std::memcmp(a->colorBB, b->colorBB, sizeof(a->colorBB)), 0) << fen;
  EXPECT_EQ(std::memcmp(a->pieceListEnd, b->pieceListEnd, 16), 0) << fen;
}

// Everything a move and its undo may not change, piece-list order aside.
struct Snapshot {
  StackEntry entry;
  StackEntry *state;
  Bitboard typeBB[7], colorBB[2];
  uint8_t board[64], pieceListEnd[16];
  Color sideToMove;
  std::vector<std::vector<int>> lists;

  explicit Snapshot(const Position *pos) {
    std::memcpy(static_cast<void *>(&entry), pos->state, sizeof(StackEntry));
    state = pos->state;
    std::memcpy(typeBB, pos->typeBB, sizeof(typeBB));
    std::memcpy(colorBB, pos->colorBB, sizeof(colorBB));
    std::memcpy(board, pos->board, 64);
    std::memcpy(pieceListEnd, pos->pieceListEnd, 16);
    sideToMove = pos->sideToMove;
    for (Piece pc = 0; pc < 16; pc++) {
      std::vector<int> l(piece_list(pos, pc), piece_list(pos, pc) + piece_count(pos, pc));
      std::sort(l.begin(), l.end());
      lists.push_back(l);
    }
  }
  bool operator==(const Snapshot &o) const {
    return !std::memcmp(&entry, &o.entry, sizeof(entry)) && state == o.state &&
           !std::memcmp(typeBB, o.typeBB, sizeof(typeBB)) && !std::memcmp(colorBB, o.colorBB, sizeof(colorBB)) &&
           !std::memcmp(board, o.board, 64) && !std::memcmp(pieceListEnd, o.pieceListEnd, 16) &&
           sideToMove == o.sideToMove && lists == o.lists;
  }
};

void expect_lists_consistent(const Position *pos) {
  for (Square s = 0; s < 64; s++)
    if (pos->board[s] != NO_PIECE) {
      ASSERT_EQ(pos->pieceSquares[pos->listIndex[s]], s);
    }
  for (Piece pc = 1; pc < 15; pc++) {
    ASSERT_EQ(pos->pieceSquares[pos->pieceListEnd[pc]], SQ_NONE);
    if (pc != 7 && pc != 8) {
      ASSERT_EQ(piece_count(pos, pc), popcount(pieces_cp(pos, color_of(pc), type_of_p(pc))));
    }
  }
}

}  // namespace

TEST(MakeMove, IncrementalStateMatchesFenOverRandomGames) {
  PRNG rng;
  prng_init(&rng, 12345);
  int positions = 0;
  for (int game = 0; game < 80; game++) {
    bool chess960 = game % 2;
    TestBoard b(chess960 ? random_chess960(&rng) : std::string(StartFen), chess960);
    TestBoard fresh;
    for (int ply = 0; ply < 180; ply++) {
      ExtMove *list = b->moveList + 500;
      ExtMove *end = generate_legal(b.get(), list);
      if (end == list || b->state - b->stack > 210) break;

      Move m = list[prng_rand(&rng) % uint64_t(end - list)].move;
      Snapshot before(b.get());
      do_move(b.get(), m, gives_check(b.get(), b->state, m));
      expect_lists_consistent(b.get());
      std::string fen = b.fen();
      fresh.set(fen, chess960);
      expect_same_state(b.get(), fresh.get(), fen);
      EXPECT_EQ(fresh.fen(), fen);
      positions++;

      // Undo restores everything; then replay the move to go on.
      undo_move(b.get(), m);
      ASSERT_TRUE(Snapshot(b.get()) == before) << fen;
      do_move(b.get(), m, gives_check(b.get(), b->state, m));

      if (!b->state->checkers && prng_rand(&rng) % 8 == 0) {
        Snapshot beforeNull(b.get());
        do_null_move(b.get());
        fresh.set(b.fen(), chess960);
        EXPECT_EQ(b->state->key, fresh->state->key);
        // The check information too: pins and blockers carry over, the
        // check squares are those of the other king.
        expect_same_state(b.get(), fresh.get(), b.fen());
        undo_null_move(b.get());
        ASSERT_TRUE(Snapshot(b.get()) == beforeNull);
      }
    }
  }
  EXPECT_GT(positions, 5000);
}

TEST(MakeMove, CountersAndRights) {
  TestBoard b(StartFen);
  play(b, {"e2e4"});
  EXPECT_EQ(b->state->enPassant, 0);  // no black pawn can take
  play(b, {"e7e5", "g1f3"});
  EXPECT_EQ(b->state->halfmoveClock, 1);
  EXPECT_EQ(b->state->reversiblePlies, 1);

  TestBoard r("r3k2r/8/8/8/8/8/6B1/R3K2R w KQkq - 0 1");
  play(r, {"g2a8"});
  EXPECT_EQ(r->state->castlingRights, WHITE_OO | WHITE_OOO | BLACK_OO);
  play(r, {"e8d8"});
  EXPECT_EQ(r->state->castlingRights, WHITE_OO | WHITE_OOO);
  play(r, {"e1g1"});
  EXPECT_EQ(r->state->castlingRights, 0);
  EXPECT_EQ(r->state->halfmoveClock, 2);
  EXPECT_EQ(r->board[SQ_G1], W_KING);
  EXPECT_EQ(r->board[SQ_F1], W_ROOK);
}
