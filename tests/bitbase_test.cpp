// Korvale: the KPK bitbase against known positions and against the real
// KPvK tablebase for every legal position.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_position.h"
#include "tbprobe.h"

namespace {

using korvale_test::TestPosition;

// One hand-picked position with White's king and pawn and Black's king.
struct KPKCase {
  Square wksq, psq, bksq;
  Color us;
  // True when the side with the pawn wins, whoever is to move, so a Black-to-move row with true
  // means that Black loses.
  bool won;
  const char *why;
};

TEST(Bitbase, KnownPositions) {
  korvale_test::init_eval_tables();
  const KPKCase cases[] = {
      {SQ_A1, SQ_D7, SQ_H8, WHITE, true, "the pawn promotes, the black king is far from d8"},
      {SQ_B6, SQ_A7, SQ_A8, BLACK, false, "stalemate: a7, b7 and b8 are covered"},
      {SQ_A1, SQ_D4, SQ_E5, BLACK, false, "the black king takes the undefended pawn"},
      {SQ_D6, SQ_D5, SQ_D8, WHITE, true, "king on the sixth in front of the pawn wins"},
      {SQ_D6, SQ_D5, SQ_D8, BLACK, true, "with either side to move"},
      {SQ_D5, SQ_D4, SQ_D7, WHITE, false, "the defender keeps the opposition"},
      {SQ_B6, SQ_A5, SQ_A8, WHITE, false, "rook pawn with the king in the corner"},
  };
  for (const KPKCase &c : cases)
    EXPECT_EQ(bitbases_probe(c.wksq, c.psq, c.bksq, c.us) != 0, c.won) << c.why;
}

// Asks only for impossible placements, with the kings touching or a king standing on the pawn, and
// expects the probe to answer zero for both sides to move.
TEST(Bitbase, IllegalIndicesAreNotWon) {
  korvale_test::init_eval_tables();
  int wins = 0;
  // The pawn runs from a2 to h7, so the first and last ranks are never asked about, and the file
  // test below drops e to h.
  for (Square psq = SQ_A2; psq <= SQ_H7; psq++) {
    if (file_of(psq) > FILE_D) continue;
    for (Square w = SQ_A1; w <= SQ_H8; w++)
      for (Square b = SQ_A1; b <= SQ_H8; b++)
        if (distance(w, b) <= 1 || w == psq || b == psq)
          for (Color us : {WHITE, BLACK}) wins += bitbases_probe(w, psq, b, us);
  }
  EXPECT_EQ(wins, 0);
}

// Adds the zero-based file and rank to 'a' and '1': d5 has file 3 and rank 4, which gives "d5".
std::string square_name(Square s) { return std::string(1, char('a' + file_of(s))) + char('1' + rank_of(s)); }

std::string kpk_fen(Square wksq, Square psq, Square bksq, Color us) {
  return korvale_test::fen_of({{'K', wksq}, {'P', psq}, {'k', bksq}}, us == WHITE ? 'w' : 'b');
}

// The bitbase must agree with the KPvK table of the shared tablebases on
// every legal position with the pawn on files a to d.
TEST(Bitbase, AgreesWithKPvKTablebase) {
  korvale_test::init_eval_tables();
  const std::string dir = std::string(KORVALE_SHARED_DIR) + "/tablebases";
  // The table files may not be installed, so their absence skips the test instead of failing it.
  if (!std::filesystem::exists(dir + "/KPvK.rtbw")) GTEST_SKIP() << "no KPvK table in " << dir;
  TB_init(dir.c_str());
  if (TB_MaxCardinality < 3) GTEST_SKIP() << "the tablebase registry found no three-piece tables";

  TestPosition tp;
  int checked = 0, mismatches = 0;
  for (Square psq = SQ_A2; psq <= SQ_H7; psq++) {
    if (file_of(psq) > FILE_D) continue;
    for (Square w = SQ_A1; w <= SQ_H8; w++)
      for (Square b = SQ_A1; b <= SQ_H8; b++) {
        if (distance(w, b) <= 1 || w == psq || b == psq) continue;
        for (Color us : {WHITE, BLACK}) {
          // With White to move the black king may not stand in check.
          if (us == WHITE && (PawnAttacks[WHITE][psq] & sq_bb(b))) continue;
          const std::string fen = kpk_fen(w, psq, b, us);
          int success = 0;
          // The probe reports failure through success and not through wdl, where 0 is an ordinary
          // draw; the assertion below therefore comes before wdl is used.
          const int wdl = TB_probe_wdl(tp.set(fen), &success);
          ASSERT_NE(success, 0) << "probe failed on " << fen;
          // The table scores for the side to move, the bitbase for White. With Kd6, Pd5 against
          // Kd8 and Black to move, the table gives a negative wdl while the bitbase says won.
          const bool tableWon = us == WHITE ? wdl > 0 : wdl < 0;
          const bool won = bitbases_probe(w, psq, b, us) != 0;
          checked++;
          // The increment runs only on a disagreement, and the first ten are printed; later ones
          // are still counted for the total below.
          if (won != tableWon && ++mismatches <= 10) {
            ADD_FAILURE() << fen << ": bitbase " << won << ", table wdl " << wdl << " (" << square_name(psq)
                          << ")";
          }
        }
      }
  }
  EXPECT_EQ(mismatches, 0) << "of " << checked;
  RecordProperty("positions", checked);
  // Keeps the test from passing emptily if the skips above ever dropped too many positions.
  EXPECT_GT(checked, 150000);
  TB_free();
}

}  // namespace
