// Korvale: the known-ending functions, through evaluate where they take
// over and through the scaling functions where they only scale.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "evaluate.h"
#include "support/test_position.h"

namespace {

// The evaluation of a FEN, where the known-ending functions take over.
struct TestPosition : korvale_test::TestPosition {
  Value eval(const std::string &fen) { return evaluate(set(fen)); }
};

using korvale_test::fen_of;

TEST(Endgame, TwoKnightsCannotMate) {
  TestPosition tp;
  EXPECT_EQ(tp.eval("7k/8/5K2/8/8/8/8/3NN3 w - - 0 1"), 0);
  EXPECT_EQ(tp.eval("7k/8/5K2/8/8/8/8/3NN3 b - - 0 1"), 0);
  EXPECT_EQ(tp.eval("7K/8/5k2/8/8/8/8/3nn3 w - - 0 1"), 0);
}

// A rook or queen against a bare king: a won score, larger the nearer the
// defending king is to the edge, the same for either side to move up to
// the sign, and no tempo.
TEST(Endgame, MateWithRookOrQueenPushesToTheEdge) {
  TestPosition tp;
  for (char piece : {'R', 'Q'}) {
    // The defending king three squares from ours each time, so that only
    // its distance from the edge changes.
    const Value centre = tp.eval(fen_of({{'K', SQ_G4}, {piece, SQ_H8}, {'k', SQ_D4}}));
    const Value nearer = tp.eval(fen_of({{'K', SQ_G4}, {piece, SQ_H8}, {'k', SQ_D6}}));
    const Value further = tp.eval(fen_of({{'K', SQ_G4}, {piece, SQ_H8}, {'k', SQ_D7}}));
    const Value edge = tp.eval(fen_of({{'K', SQ_G4}, {piece, SQ_H8}, {'k', SQ_D1}}));
    const Value corner = tp.eval(fen_of({{'K', SQ_D4}, {piece, SQ_H8}, {'k', SQ_A1}}));
    EXPECT_GT(centre, VALUE_KNOWN_WIN) << piece;
    EXPECT_LT(centre, nearer) << piece;
    EXPECT_LT(nearer, further) << piece;
    EXPECT_LT(further, edge) << piece;
    EXPECT_LT(edge, corner) << piece;
    // Rook: 1289 + 10000 + edge bonus 20 + closeness of the kings 80.
    if (piece == 'R') {
      EXPECT_EQ(centre, 1289 + 10000 + 20 + 80);
    }
    // The same from the other side to move, and for the other colour; no
    // tempo is added.
    EXPECT_EQ(tp.eval(fen_of({{'K', SQ_G4}, {piece, SQ_H8}, {'k', SQ_D4}}, 'b')), -centre) << piece;
    EXPECT_EQ(tp.eval(fen_of({{'k', SQ_G5}, {char(piece + 32), SQ_H1}, {'K', SQ_D5}}, 'b')), centre) << piece;
  }
}

TEST(Endgame, MatingScoresAreCappedAndStalemateIsDrawn) {
  TestPosition tp;
  // Nine queens: far more than the cap below the mate scores.
  EXPECT_EQ(tp.eval("7k/8/8/8/8/8/2QQQ3/KQQQQQQ1 w - - 0 1"), VALUE_MATE_IN_MAX_PLY - 1);
  // The weak side to move has no legal move.
  EXPECT_EQ(tp.eval("8/8/8/8/8/1K6/1R6/k7 b - - 0 1"), 0);
  EXPECT_EQ(tp.eval("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), 0);
  EXPECT_GT(tp.eval("8/8/8/8/8/1K6/1R6/k7 w - - 0 1"), VALUE_KNOWN_WIN);
  // A lone minor piece with pawns is not a known win: two bishops of one
  // colour are no better than one.
  EXPECT_LT(tp.eval("7k/8/8/8/8/8/B7/KB6 w - - 0 1"), VALUE_KNOWN_WIN);
  EXPECT_GT(tp.eval("7k/8/8/8/8/8/B7/K1B5 w - - 0 1"), VALUE_KNOWN_WIN);
}

// Bishop and knight mate only in a corner of the bishop's colour.
TEST(Endgame, BishopAndKnightDriveToTheBishopsCorner) {
  TestPosition tp;
  // With the white king on d4 both h8 and a8 are four squares away.
  const Value darkH8 = tp.eval(fen_of({{'K', SQ_D4}, {'B', SQ_C1}, {'N', SQ_B1}, {'k', SQ_H8}}));
  const Value darkA8 = tp.eval(fen_of({{'K', SQ_D4}, {'B', SQ_C1}, {'N', SQ_B1}, {'k', SQ_A8}}));
  const Value lightH8 = tp.eval(fen_of({{'K', SQ_D4}, {'B', SQ_F1}, {'N', SQ_B1}, {'k', SQ_H8}}));
  const Value lightA8 = tp.eval(fen_of({{'K', SQ_D4}, {'B', SQ_F1}, {'N', SQ_B1}, {'k', SQ_A8}}));
  EXPECT_GT(darkH8, darkA8);
  EXPECT_GT(lightA8, lightH8);
  EXPECT_EQ(darkH8, 10000 + 60 + 6400);
  EXPECT_EQ(lightA8, darkH8);
  const Value centre = tp.eval(fen_of({{'K', SQ_A1}, {'B', SQ_C1}, {'N', SQ_B1}, {'k', SQ_E5}}));
  EXPECT_LT(centre, darkA8);
}

TEST(Endgame, KingAndPawnAgainstKingFollowsTheBitbase) {
  TestPosition tp;
  // Won: 10000 + 213 + the pawn's rank index, for the strong side.
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_D6}, {'P', SQ_D5}, {'k', SQ_D8}})), 10000 + 213 + 4);
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_D6}, {'P', SQ_D5}, {'k', SQ_D8}}, 'b')), -(10000 + 213 + 4));
  // Mirrored onto the other wing and the other colour.
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_E6}, {'P', SQ_E5}, {'k', SQ_E8}})), 10000 + 213 + 4);
  EXPECT_EQ(tp.eval(fen_of({{'k', SQ_E3}, {'p', SQ_E4}, {'K', SQ_E1}}, 'b')), 10000 + 213 + 4);
  // Drawn: the defender has the opposition, or a rook pawn with the king
  // in the corner.
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_D5}, {'P', SQ_D4}, {'k', SQ_D7}})), 0);
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_G6}, {'P', SQ_H5}, {'k', SQ_H8}})), 0);
}

TEST(Endgame, OtherEvaluationFunctions) {
  TestPosition tp;
  // Two knights against a pawn: the pawn removes the stalemate defence.
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_E1}, {'N', SQ_C1}, {'N', SQ_D1}, {'k', SQ_A8}, {'p', SQ_A5}})),
            1517 + 100);
  // Queen against rook.
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_E1}, {'Q', SQ_D1}, {'k', SQ_E8}, {'r', SQ_A8}})), 1309 + 70 + 10);
  // Rook against bishop and knight: push to the edge, the knight away.
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_E1}, {'R', SQ_D1}, {'k', SQ_E8}, {'b', SQ_A8}})), 70);
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_E1}, {'R', SQ_D1}, {'k', SQ_E8}, {'n', SQ_A1}})), 70 + 100);
  // Queen against a pawn on the seventh: a bishop pawn with its king
  // beside it draws, a centre pawn loses.
  const Value bishopPawn = tp.eval(fen_of({{'K', SQ_A8}, {'Q', SQ_B8}, {'k', SQ_G1}, {'p', SQ_F2}}));
  const Value centrePawn = tp.eval(fen_of({{'K', SQ_A8}, {'Q', SQ_B8}, {'k', SQ_E1}, {'p', SQ_E2}}));
  EXPECT_EQ(bishopPawn, 10);
  EXPECT_EQ(centrePawn, 10 + 2474);
  // Rook against pawn with the attacking king in front of the pawn.
  EXPECT_EQ(tp.eval(fen_of({{'K', SQ_D2}, {'R', SQ_H8}, {'k', SQ_A8}, {'p', SQ_D5}})), 1378 - 3);
}

struct ScaleCase {
  const char *fen;
  EndgameFunc func;
  Color strongSide;
  int expected;
  const char *why;
};

TEST(Endgame, ScalingFunctions) {
  const ScaleCase cases[] = {
      {"4k3/8/r7/8/4P3/8/8/3K3R w - - 0 1", ScaleKRPKR, WHITE, 0,
       "Philidor: king on the queening square, rook on the sixth"},
      {"4k3/8/4P3/8/8/3K4/7R/r7 b - - 0 1", ScaleKRPKR, WHITE, 0,
       "pawn on the sixth, the rook checks from the first rank"},
      {"3k4/8/3P4/8/8/8/7R/3K3r b - - 0 1", ScaleKRPKR, WHITE, 0,
       "the defending king on the queening square, the rook on the first rank"},
      {"R7/P5k1/8/8/8/6K1/r7/8 w - - 0 1", ScaleKRPKR, WHITE, 0, "a7 with the rook in front of it"},
      {"7R/8/8/8/3k4/3P4/8/K6r b - - 0 1", ScaleKRPKR, WHITE, 0,
       "the king blocks the pawn and the attacking king is far"},
      {"1K1k4/1P6/8/8/8/8/r7/2R5 w - - 0 1", ScaleKRPKR, WHITE, 255, "the Lucena position is left to the search"},
      {"1k6/8/8/8/P7/8/8/2B1K3 w - - 0 1", ScaleKBPsK, WHITE, 0, "rook pawn with the wrong bishop"},
      {"1k6/8/8/8/P7/8/8/3BK3 w - - 0 1", ScaleKBPsK, WHITE, 255, "rook pawn with the right bishop"},
      {"7k/8/8/8/8/8/P7/K7 w - - 0 1", ScaleKPsK, WHITE, 255, "the king is not in front of the pawn"},
      {"k7/8/8/8/P7/P7/8/K7 w - - 0 1", ScaleKPsK, WHITE, 0, "rook pawns with the king in front"},
      {"8/8/7p/4P3/8/8/3k4/1K6 w - - 0 1", ScaleKPKP, WHITE, 255, "an advanced centre pawn is not probed"},
      {"8/8/8/7p/8/2k5/P7/K7 w - - 0 1", ScaleKPKP, WHITE, 0, "drawn without the enemy pawn"},
      {"k7/P7/8/8/8/8/8/1N2K3 w - - 0 1", ScaleKNPK, WHITE, 0, "knight and a7 pawn, the king in the corner"},
      {"8/5k2/8/4P3/8/8/8/3BK1b1 w - - 0 1", ScaleKBPKB, WHITE, 0, "bishops of opposite colours"},
      {"4k3/8/8/4P3/8/8/8/2B1K1b1 w - - 0 1", ScaleKBPKB, WHITE, 0, "the king blocks the pawn"},
      {"8/8/3k4/8/4P3/8/8/2B1K1b1 w - - 0 1", ScaleKBPKB, WHITE, 255, "the king is not in front"},
      {"4k3/8/8/4P3/8/8/8/2B1K1n1 w - - 0 1", ScaleKBPKN, WHITE, 0, "the king blocks the pawn"},
      {"8/8/8/8/4P3/8/1k6/4KNb1 w - - 0 1", ScaleKNPKB, WHITE, 255, "the bishop does not see the path"},
      {"8/8/8/8/2b1P3/8/1k6/4KN2 w - - 0 1", ScaleKNPKB, WHITE, 3, "the bishop sees e6: scaled by the king"},
      {"6k1/6p1/5r2/8/4K3/8/8/3Q4 w - - 0 1", ScaleKQKRPs, WHITE, 0,
       "fortress: the rook on its third rank defended by a pawn beside the king"},
      {"6k1/7p/5r2/8/4K3/8/8/3Q4 w - - 0 1", ScaleKQKRPs, WHITE, 255, "the pawn does not defend the rook"},
      {"6k1/6p1/4Kr2/8/8/8/8/3Q4 w - - 0 1", ScaleKQKRPs, WHITE, 255, "the attacking king has come too close"},
      {"7k/2KP4/8/r7/8/8/8/3R4 w - - 0 1", ScaleKRPKR, WHITE, 126,
       "pawn on the seventh, rook behind it, our king beside the queening square"},
  };
  TestPosition tp;
  for (const ScaleCase &c : cases) {
    Position *pos = tp.set(c.fen);
    EXPECT_EQ(c.func(pos, c.strongSide), c.expected) << c.fen << ": " << c.why;
  }
}

// Drawn rook-and-pawn endings recognised by the scaling function come out
// as a draw (the tempo bonus alone), whoever has the pawn. Where the
// initiative term has not already brought the endgame half to zero, the
// blend sees scale factor 0.
TEST(Endgame, DrawnRookEndingsScaleToZero) {
  TestPosition tp;
  for (const char *fen : {"4k3/8/r7/8/4P3/8/8/3K3R w - - 0 1", "3k4/8/3P4/8/8/8/7R/3K3r b - - 0 1",
                          "3k3R/7r/8/8/8/3p4/8/3K4 w - - 0 1"}) {
    EvalTrace trace;
    EXPECT_EQ(evaluate_trace(tp.set(fen), &trace), Tempo) << fen;
    EXPECT_EQ(trace.endgameFunc, 0) << fen;
    Score total = 0;
    for (int t = 0; t < TERM_NB; t++) total += trace.terms[t][WHITE] - trace.terms[t][BLACK];
    if (score_eg(total) != 0) {
      EXPECT_EQ(trace.scaleFactor, 0) << fen;
    }
  }
}

}  // namespace
