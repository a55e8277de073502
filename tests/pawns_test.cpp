// Korvale: pawn entries (structure score, passed pawns, attacks, files)
// and the king shelter computed from them.
#include <gtest/gtest.h>

#include <string>

#include "support/test_position.h"

namespace {

using korvale_test::squares;
using korvale_test::TestPosition;

// Packs a midgame and an endgame value into one Score, so expected totals can be written as sums
// of single terms.
constexpr Score S(int mg, int eg) { return score_make(mg, eg); }

// The indices are opposed, phalanx, number of supporters and rank. A phalanx adds half the base
// value, an opposing pawn halves that sum, and each supporter then adds 17: for [1][1][2] on rank
// 2, (14 + 7) / 2 = 10, plus 34 gives 44. The endgame half is the midgame half times (r - 2) / 4,
// cut towards zero, so 44 gives -11 and rank 3 gives 0.
TEST(Pawns, ConnectedBonusTable) {
  korvale_test::init_eval_tables();
  const Score unopposedSingle[6] = {S(14, -3), S(16, 0), S(24, 6), S(58, 29), S(96, 72), S(172, 172)};
  for (Rank r = RANK_2; r <= RANK_7; r++) EXPECT_EQ(Connected[0][0][0][r], unopposedSingle[r - 1]) << r;
  EXPECT_EQ(Connected[1][1][2][RANK_2], S(44, -11));
  EXPECT_EQ(Connected[0][1][2][RANK_7], S(292, 292));
  EXPECT_EQ(Connected[1][1][0][RANK_2], S(10, -2));
  // No pawn can stand on the first or last rank, so both ends of the table stay zero.
  EXPECT_EQ(Connected[1][0][1][RANK_1], 0);
  EXPECT_EQ(Connected[0][1][2][RANK_8], 0);
}

struct PawnCase {
  const char *fen;
  Score score;  // White's minus Black's
  Bitboard passedWhite, passedBlack;
  const char *why;
};

TEST(Pawns, StructureScoreAndPassedPawns) {
  // An isolated pawn costs (18, 42) when unopposed and (5, 15) when opposed. In the doubled case
  // two unopposed ones cost (36, 84), which leaves (11, 56) for the doubling. With b2 against a3
  // and c3, all three are isolated: White loses the penalty once and Black twice, hence +(18, 42).
  const PawnCase cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 0, 0,
       "every pawn an opposed phalanx pawn on its second rank"},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", 0, squares({SQ_E4}), squares({SQ_D5}),
       "each pawn's only stopper is the pawn it attacks"},
      {"4k3/8/8/4P3/4P3/8/8/4K3 w - - 0 1", S(-47, -140), squares({SQ_E4, SQ_E5}), 0,
       "isolated, unopposed, and the front pawn doubled"},
      {"4k3/8/8/1p6/8/p1p5/1P6/4K3 w - - 0 1", S(-5, -71), 0, squares({SQ_A3, SQ_C3}),
       "b2 is isolated and a weak lever; b5 stops it"},
      {"4k3/8/8/8/8/p1p5/1P6/4K3 w - - 0 1", S(18, 42), squares({SQ_B2}), squares({SQ_A3, SQ_C3}),
       "without b5 the levers are its only stoppers: passed, not weak"},
      {"4k3/8/8/8/8/2P5/1P6/4K3 w - - 0 1", S(33, 0), squares({SQ_B2, SQ_C3}), 0,
       "c3 is supported by b2; b2 has a neighbour, so it is not isolated"},
      {"4k3/8/3p4/8/4P3/3P4/8/4K3 w - - 0 1", S(41 + 5, 10 + 15), 0, 0,
       "e4 is supported; d3 may advance; d6 is isolated and opposed"},
      {"4k3/8/8/2p5/4P3/3P4/8/4K3 w - - 0 1", S(-22 + 41 + 18, -51 + 10 + 42), squares({SQ_E4}), 0,
       "c5 guards d4: d3 is backward and unopposed; c5 isolated"},
      {"4k3/8/8/4p3/3P4/8/8/4K3 w - - 0 1", 0, squares({SQ_D4}), squares({SQ_E5}),
       "lever pawns pass each other"},
      {"4k3/8/1p6/8/PP6/8/8/4K3 w - - 0 1", S(36 + 18 + 5, 9 + 4 + 15), squares({SQ_A4}), 0,
       "a4 passes b6 with its phalanx's help; b4 is opposed"},
  };

  TestPosition tp;
  for (const PawnCase &c : cases) {
    Position *pos = tp.set(c.fen);
    PawnHashEntry e{};
    pawn_entry_fill(pos, &e, pos->state->pawnKey);
    SCOPED_TRACE(std::string(c.fen) + ": " + c.why);
    EXPECT_EQ(score_mg(e.score), score_mg(c.score));
    EXPECT_EQ(score_eg(e.score), score_eg(c.score));
    EXPECT_EQ(e.passedPawns[WHITE], c.passedWhite);
    EXPECT_EQ(e.passedPawns[BLACK], c.passedBlack);
    // One count covers both colours.
    EXPECT_EQ(e.passedCount, popcount(c.passedWhite | c.passedBlack));
    // Filling an entry leaves no king square recorded, since the shelter is computed separately.
    EXPECT_EQ(e.kingSquares[WHITE], SQ_NONE);
    EXPECT_EQ(e.kingSquares[BLACK], SQ_NONE);
  }
}

TEST(Pawns, AttacksFilesAndSquareColours) {
  TestPosition tp;
  Position *pos = tp.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  PawnHashEntry e{};
  pawn_entry_fill(pos, &e, pos->state->pawnKey);
  // Eight pawns on rank 2 attack the whole of rank 3, bits 16 to 23; Black's attack rank 6, bits
  // 40 to 47.
  EXPECT_EQ(e.pawnAttacks[WHITE], Rank1BB << 16);
  EXPECT_EQ(e.pawnAttacks[BLACK], Rank1BB << 40);
  // The span also holds what the pawns could attack after advancing, here ranks 3 to 8.
  EXPECT_EQ(e.pawnAttacksSpan[WHITE], ~Bitboard(0) << 16);
  EXPECT_EQ(e.semiopenFiles[WHITE], 0);
  EXPECT_EQ(e.semiopenFiles[BLACK], 0);
  for (Color c : {WHITE, BLACK}) {
    EXPECT_EQ(e.pawnsOnSquares[c][0], 4);
    EXPECT_EQ(e.pawnsOnSquares[c][1], 4);
  }

  // A pawn clears its file only in its own side's mask; b2, a3 and c3
  // stand on dark squares (file plus rank even, like a1).
  pos = tp.set("4k3/8/8/8/8/p1p5/1P6/4K3 w - - 0 1");
  // The entry still holds the start position's values, so the fill must overwrite them: a count
  // that was only added to would keep the 4 light-square pawns.
  pawn_entry_fill(pos, &e, pos->state->pawnKey);
  // A set bit marks a file without a pawn of that side: 0xFD for White, 0xFA for Black.
  EXPECT_EQ(e.semiopenFiles[WHITE], 0xFF & ~(1 << FILE_B));
  EXPECT_EQ(e.semiopenFiles[BLACK], 0xFF & ~(1 << FILE_A) & ~(1 << FILE_C));
  EXPECT_EQ(e.pawnsOnSquares[WHITE][0], 0);
  EXPECT_EQ(e.pawnsOnSquares[WHITE][1], 1);
  EXPECT_EQ(e.pawnsOnSquares[BLACK][0], 0);
  EXPECT_EQ(e.pawnsOnSquares[BLACK][1], 2);
  EXPECT_EQ(e.pawnAttacksSpan[BLACK], PawnAttackSpan[BLACK][SQ_A3] | PawnAttackSpan[BLACK][SQ_C3]);
}

struct ShelterCase {
  const char *fen;
  Score shelter;
  const char *why;
};

TEST(Pawns, KingShelterAndStorm) {
  // The last three cases share the same pawns and differ only in rights. The best of the permitted
  // squares counts: 85 on g1, 64 on c1, 18 on e1. The endgame half stays -11 because f2 is next to
  // the king on e1 throughout.
  const ShelterCase cases[] = {
      {"4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1", S(85, -11), "full shelter, no storm, a pawn next to the king"},
      {"4k3/8/8/8/8/6p1/5PPP/6K1 w - - 0 1", S(47, -93), "a blocked enemy pawn on our third rank"},
      {"4k3/8/8/8/8/8/8/6K1 w - - 0 1", S(-191, 5), "no pawns: no distance penalty"},
      {"4k3/8/8/8/8/8/PPP2PPP/R3K2R w KQ - 0 1", S(85, -11), "both rights: the g1 shelter is best"},
      {"4k3/8/8/8/8/8/PPP2PPP/R3K2R w Q - 0 1", S(64, -11), "queen side only: the c1 shelter"},
      {"4k3/8/8/8/8/8/PPP2PPP/R3K2R w - - 0 1", S(18, -11), "no rights: the king's own square"},
  };
  TestPosition tp;
  for (const ShelterCase &c : cases) {
    Position *pos = tp.set(c.fen);
    PawnHashEntry e{};
    // This must come before the shelter call, because it resets the king squares that the call
    // records.
    pawn_entry_fill(pos, &e, pos->state->pawnKey);
    SCOPED_TRACE(std::string(c.fen) + ": " + c.why);
    const Score s = do_king_safety_white(&e, pos, king_square(pos, WHITE));
    EXPECT_EQ(score_mg(s), score_mg(c.shelter));
    EXPECT_EQ(score_eg(s), score_eg(c.shelter));
    // The king's real square is stored, even when the score comes from a castled one.
    EXPECT_EQ(e.kingSquares[WHITE], king_square(pos, WHITE));
    EXPECT_EQ(e.castlingRights[WHITE], castling_rights(pos) & (WHITE_OO | WHITE_OOO));
  }
}

// The black function sees the mirrored board exactly as the white one.
TEST(Pawns, ShelterIsColourSymmetric) {
  TestPosition tp;
  Position *pos = tp.set("r3k2r/ppp2ppp/8/8/8/6P1/PPP2P1P/R3K2R w KQkq - 0 1");
  PawnHashEntry e{};
  pawn_entry_fill(pos, &e, pos->state->pawnKey);
  const Score white = do_king_safety_white(&e, pos, SQ_E1);
  pos = tp.set("r3k2r/ppp2p1p/6p1/8/8/8/PPP2PPP/R3K2R w KQkq - 0 1");
  pawn_entry_fill(pos, &e, pos->state->pawnKey);
  // Each function scores from its own side's view, so the results match without a change of sign.
  EXPECT_EQ(do_king_safety_black(&e, pos, SQ_E8), white);
  EXPECT_EQ(e.castlingRights[BLACK], BLACK_OO | BLACK_OOO);
}

}  // namespace
