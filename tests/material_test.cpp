// Korvale: material entries: game phase, imbalance, the endgame function
// chosen for a configuration and the default scale factors.
#include <gtest/gtest.h>

#include <string>

#include "support/test_position.h"

namespace {

using korvale_test::TestPosition;

// These tests check that a position's material alone yields the right phase, imbalance, endgame
// function and scale factors. The first fills an entry directly from each position in a table, the
// second goes through the hash table in the test position, and the third ties the endgame
// signatures to position keys. The function numbers expected in the first test are indices into
// the same endgame list the third one reads, so reordering that list breaks both.
struct MaterialCase {
  const char *fen;
  int phase;
  int imbalance;
  // Zero means that no endgame evaluation function applies. In rows where one does, both scaling
  // functions are 0 and both factors stay 64.
  int evalFunc;
  // The side the evaluation function plays for; rows with evalFunc 0 hold WHITE only as a filler.
  Color evalSide;
  // Zero means no scaling function for that side. The two sides are independent: one pawn each
  // gives 22 and 22, rook and pawn against rook gives 13 and 0.
  int scalingWhite, scalingBlack;
  int factorWhite, factorBlack;
  const char *why;
};

TEST(Material, EntriesOfKnownConfigurations) {
  const MaterialCase cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 128, 0, 0, WHITE, 0, 0, 64, 64,
       "start: material above the middlegame limit is clamped"},
      {"r3k3/8/8/8/8/8/8/R2QK1q1 w - - 0 1", 41, 0, 0, WHITE, 0, 0, 14, 14,
       "queen and rook each: a phase between the limits, no pawns to win with"},
      {"7k/8/8/8/8/8/8/KR6 w - - 0 1", 0, 0, 10, WHITE, 0, 0, 64, 64,
       "rook against a bare king has no signature: the generic mate"},
      {"kr6/8/8/8/8/8/8/7K b - - 0 1", 0, 0, 10, BLACK, 0, 0, 64, 64, "the same for Black"},
      {"7k/8/8/8/8/8/8/KBB5 w - - 0 1", 0, 0, 10, WHITE, 0, 0, 64, 64,
       "two bishops against a bare king: the generic mate, no imbalance"},
      {"7k/8/8/8/8/8/8/KR1n4 w - - 0 1", 0, 0, 7, WHITE, 0, 0, 64, 64,
       "rook against knight matches its signature before the generic mate"},
      {"7K/8/8/8/8/8/8/kr1N4 w - - 0 1", 0, 0, 7, BLACK, 0, 0, 64, 64, "the same with the colours exchanged"},
      {"7k/8/8/8/8/8/8/KNN5 b - - 0 1", 0, 0, 2, WHITE, 0, 0, 64, 64, "two knights"},
      {"7k/8/8/8/8/8/P7/K7 w - - 0 1", 0, 0, 1, WHITE, 0, 0, 64, 64, "king and pawn"},
      {"1k6/8/8/8/P7/P7/8/2B1K3 w - - 0 1", 0, 22, 0, WHITE, 19, 0, 64, 0,
       "bishop and pawns: generic bishop scaling; the bare king cannot win"},
      {"7k/8/8/8/8/8/8/KBBb4 w - - 0 1", 0, 86, 0, WHITE, 0, 0, 4, 0,
       "two bishops against one: hard to win without pawns"},
      {"7k/8/8/8/8/8/p7/KN6 w - - 0 1", 0, -2, 0, WHITE, 0, 0, 0, 64,
       "a knight cannot win; the imbalance truncates toward zero"},
      {"7k/p7/8/8/8/8/P7/K7 w - - 0 1", 0, 0, 0, WHITE, 22, 22, 64, 64, "one pawn each"},
      {"7k/p7/8/8/8/8/8/K7 w - - 0 1", 0, 0, 1, BLACK, 0, 0, 64, 64, "king and pawn for Black"},
      {"7k/pp6/8/8/8/8/8/K7 w - - 0 1", 0, -9, 0, WHITE, 0, 21, 0, 64, "pawns against a bare king"},
      {"7k/8/8/8/8/8/8/KBBr4 w - - 0 1", 0, 103, 0, WHITE, 0, 0, 14, 14,
       "two bishops against a rook: drawish for both"},
      {"7k/8/8/8/8/8/8/KRPr4 w - - 0 1", 0, 0, 0, WHITE, 13, 0, 64, 64,
       "rook and pawn against rook: its own scaling function only"},
      {"7K/8/8/8/8/8/8/krpR4 w - - 0 1", 0, 0, 0, WHITE, 0, 13, 64, 64, "the same for Black"},
      {"7k/8/8/8/8/8/6p1/KQ4r1 w - - 0 1", 0, 33, 0, WHITE, 20, 0, 64, 64,
       "queen against rook and pawn: the fortress scaling"},
  };

  TestPosition tp;
  for (const MaterialCase &c : cases) {
    Position *pos = tp.set(c.fen);
    // Value-initialised for each case, so nothing carries over from the previous row.
    MaterialHashEntry e{};
    material_entry_fill(pos, &e, pos->state->materialKey);
    SCOPED_TRACE(std::string(c.fen) + ": " + c.why);
    EXPECT_EQ(e.key, pos->state->materialKey);
    EXPECT_EQ(e.gamePhase, c.phase);
    EXPECT_EQ(e.value, c.imbalance);
    EXPECT_EQ(e.evalFunc, c.evalFunc);
    // Without an evaluation function the side has no meaning, so it is not compared.
    if (c.evalFunc) {
      EXPECT_EQ(e.evalSide, c.evalSide);
    }
    EXPECT_EQ(e.scalingFunc[WHITE], c.scalingWhite);
    EXPECT_EQ(e.scalingFunc[BLACK], c.scalingBlack);
    EXPECT_EQ(e.factor[WHITE], c.factorWhite);
    EXPECT_EQ(e.factor[BLACK], c.factorBlack);
  }
}

// The table slot comes from the top bits of the key, and a slot is reused
// until another configuration lands on it.
TEST(Material, ProbeFillsOnceAndHitsAfterwards) {
  TestPosition tp;
  Position *pos = tp.set("7k/8/8/8/8/8/8/KBBr4 w - - 0 1");
  MaterialHashEntry *e = material_probe(pos);
  // Shifting a 64-bit key right by 51 leaves its top 13 bits, an index from 0 to 8191.
  EXPECT_EQ(e, &tp.materialTable[pos->state->materialKey >> 51]);
  EXPECT_EQ(e->value, 103);
  e->value = 7;  // a hit must not refill the slot
  // A refill would bring back 103, so reading 7 shows that the stored entry was returned.
  EXPECT_EQ(material_probe(pos)->value, 7);
}

// Each signature's two keys are the material keys of the configuration
// with the strong side White and Black.
TEST(Material, EndgameKeysMatchPositionKeys) {
  TestPosition tp;
  // Pins the index: 13 is also the scaling function expected for KRPr in the first test.
  EXPECT_STREQ(Endgames[13].material, "KRPkr");
  EXPECT_EQ(endgame_keys[13][0], tp.set("7k/8/8/8/8/8/8/KRPr4 w - - 0 1")->state->materialKey);
  // Here Black holds the rook and pawn, so the key is the second of the pair.
  EXPECT_EQ(endgame_keys[13][1], tp.set("7K/8/8/8/8/8/8/krpR4 w - - 0 1")->state->materialKey);
  EXPECT_STREQ(Endgames[18].material, "KRPPkrp");
  // Only the key with White as the strong side is compared for this signature.
  EXPECT_EQ(endgame_keys[18][0], tp.set("7k/6p1/8/8/8/8/PP6/KR5r w - - 0 1")->state->materialKey);
}

}  // namespace
