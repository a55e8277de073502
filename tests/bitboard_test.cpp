// Bitboard tables, magic slider attacks, the generator and score packing.
#include <gtest/gtest.h>

#include <set>

#include "misc.h"
#include "support/test_board.h"

using namespace korvale_test;

namespace {

// Builds an expected set from named squares; a square listed twice counts once, and an empty list
// gives 0.
Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list) b |= sq_bb(s);
  return b;
}

// Attacks by walking rays square by square: the slow reference for the
// magic lookups.
Bitboard walk(Square s, Bitboard occ, const int (&df)[4], const int (&dr)[4]) {
  // Entry i of df and dr together form one step, so the two arrays must stay in the same order.
  Bitboard b = 0;
  for (int i = 0; i < 4; i++)
    for (int f = file_of(s) + df[i], r = rank_of(s) + dr[i]; f >= 0 && f < 8 && r >= 0 && r < 8;
         f += df[i], r += dr[i]) {
      // The square is added before the occupancy test, so the first blocker on a ray is part of
      // the attack set, whatever its colour.
      b |= sq_bb(make_square(f, r));
      if (occ & sq_bb(make_square(f, r))) break;
    }
  return b;
}
Bitboard walk_rook(Square s, Bitboard occ) { return walk(s, occ, {1, -1, 0, 0}, {0, 0, 1, -1}); }
Bitboard walk_bishop(Square s, Bitboard occ) { return walk(s, occ, {1, 1, -1, -1}, {1, -1, 1, -1}); }

class Bitboards : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so init_tables is called repeatedly in one process.
  void SetUp() override { init_tables(); }
};

}  // namespace

TEST_F(Bitboards, CountsAndDistances) {
  EXPECT_EQ(PopCnt16[0], 0);
  EXPECT_EQ(PopCnt16[65535], 16);
  EXPECT_EQ(popcount(AllSquares), 64);
  EXPECT_EQ(popcount(0x8000000000000001ULL), 2);
  EXPECT_EQ(lsb(sq_bb(SQ_E4) | sq_bb(SQ_H8)), SQ_E4);
  EXPECT_EQ(msb(sq_bb(SQ_E4) | sq_bb(SQ_H8)), SQ_H8);
  for (Square s = 0; s < 64; s++) {
    EXPECT_EQ(SquareDistance[s][s], 0);
    // Ring 0 is empty, although a square is at distance 0 from itself.
    EXPECT_EQ(DistanceRingBB[s][0], 0u);
  }
  // Distance counts king steps, so seven from a1 means the whole h file and eighth rank: 8 + 8 - 1
  // = 15 squares, h8 being shared.
  EXPECT_EQ(DistanceRingBB[SQ_A1][7], FileBB[FILE_H] | RankBB[RANK_8]);
  EXPECT_EQ(popcount(DistanceRingBB[SQ_A1][7]), 15);
}

TEST_F(Bitboards, StepAttacksAndLines) {
  // Each row pairs a table entry with its expected set. BetweenBB leaves out both end squares,
  // while LineBB runs from edge to edge and includes them; both are empty for equal or unaligned
  // squares.
  struct Case {
    const char *name;
    Bitboard got, want;
  } cases[] = {
      {"white pawn a2", PawnAttacks[WHITE][SQ_A2], squares({SQ_B3})},
      {"white pawn h8", PawnAttacks[WHITE][SQ_H8], 0},
      {"black pawn a1", PawnAttacks[BLACK][SQ_A1], 0},
      {"white pawn a8 does not wrap", PawnAttacks[WHITE][SQ_A8], 0},
      {"black pawn e5", PawnAttacks[BLACK][SQ_E5], squares({SQ_D4, SQ_F4})},
      {"knight a1", PseudoAttacks[KNIGHT][SQ_A1], squares({SQ_B3, SQ_C2})},
      {"king h8", PseudoAttacks[KING][SQ_H8], squares({SQ_G8, SQ_G7, SQ_H7})},
      {"between a1 h8", BetweenBB[SQ_A1][SQ_H8],
       squares({SQ_B2, SQ_C3, SQ_D4, SQ_E5, SQ_F6, SQ_G7})},
      {"between adjacent", BetweenBB[SQ_A1][SQ_B2], 0},
      {"between equal", BetweenBB[SQ_A1][SQ_A1], 0},
      {"between unaligned", BetweenBB[SQ_A1][SQ_B3], 0},
      {"line c3 e5", LineBB[SQ_C3][SQ_E5], BetweenBB[SQ_A1][SQ_H8] | squares({SQ_A1, SQ_H8})},
      {"line unaligned", LineBB[SQ_A1][SQ_B3], 0},
      {"line equal", LineBB[SQ_D4][SQ_D4], 0},
      {"forward ranks white 8th", ForwardRanksBB[WHITE][RANK_8], 0},
      {"forward ranks black 1st", ForwardRanksBB[BLACK][RANK_1], 0},
      {"forward file e4", ForwardFileBB[WHITE][SQ_E4], squares({SQ_E5, SQ_E6, SQ_E7, SQ_E8})},
      {"attack span black b5", PawnAttackSpan[BLACK][SQ_B5],
       squares({SQ_A4, SQ_A3, SQ_A2, SQ_A1, SQ_C4, SQ_C3, SQ_C2, SQ_C1})},
      {"passed span white h6", PassedPawnSpan[WHITE][SQ_H6], squares({SQ_G7, SQ_G8, SQ_H7, SQ_H8})},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(Bitboards, MagicAttacksMatchRayWalks) {
  EXPECT_EQ(popcount(rook_attacks(SQ_A1, 0)), 14);
  EXPECT_EQ(popcount(bishop_attacks(SQ_D4, 0)), 13);
  EXPECT_EQ(rook_attacks(SQ_D4, squares({SQ_D6, SQ_F4})),
            squares({SQ_D5, SQ_D6, SQ_E4, SQ_F4, SQ_C4, SQ_B4, SQ_A4, SQ_D3, SQ_D2, SQ_D1}));
  // Pieces on the edge beyond a ray's end do not matter.
  EXPECT_EQ(rook_attacks(SQ_D4, squares({SQ_D8, SQ_H4, SQ_A4})), rook_attacks(SQ_D4, 0));
  // A mask leaves out the last square of each ray, since a piece there cannot shorten it. Rook a1
  // keeps a2 to a7 and b1 to g1, 6 + 6 = 12; rook d4 keeps 2 + 3 + 2 + 3 = 10.
  EXPECT_EQ(popcount(RookMasks[SQ_A1]), 12);
  EXPECT_EQ(popcount(BishopMasks[SQ_A1]), 6);
  EXPECT_EQ(popcount(RookMasks[SQ_D4]), 10);
  EXPECT_EQ(popcount(BishopMasks[SQ_D4]), 9);

  PRNG rng;
  // A fixed seed makes a failure repeatable.
  prng_init(&rng, 77);
  for (int i = 0; i < 20000; i++) {
    Square s = Square(prng_rand(&rng) & 63);
    // Combining two draws with AND leaves about a quarter of the bits set, near 16 pieces, so that
    // rays of varied length occur.
    Bitboard occ = prng_rand(&rng) & prng_rand(&rng);
    ASSERT_EQ(rook_attacks(s, occ), walk_rook(s, occ)) << s;
    ASSERT_EQ(bishop_attacks(s, occ), walk_bishop(s, occ)) << s;
  }
}

// The rook and bishop squares share one table: every index stays inside
// it, and the shared entries agree (the magics were chosen for that).
TEST_F(Bitboards, SharedAttackTableLimits) {
  // Distinct slots reached; a slot shared by several lookups enters once.
  std::set<long> used;
  long highest = 0;
  for (Square s = 0; s < 64; s++) {
    for (int piece = 0; piece < 2; piece++) {
      Bitboard mask = piece ? BishopMasks[s] : RookMasks[s];
      Bitboard *base = piece ? BishopAttacks[s] : RookAttacks[s];
      Bitboard b = 0;
      // The empty subset is both the start and the end of the walk, so the test has to come after
      // the body.
      do {
        Bitboard attack = piece ? bishop_attacks(s, b) : rook_attacks(s, b);
        EXPECT_EQ(attack, piece ? walk_bishop(s, b) : walk_rook(s, b));
        // Repeats the lookup's index as an offset from the start of the shared table. A shift of
        // 52 leaves 12 bits, 4096 slots for a rook; 55 leaves 9 bits, 512 for a bishop. These fit
        // the largest masks, 12 and 9 squares.
        long index = long(base - AttacksTable) +
                     long((b * (piece ? BishopMagics[s] : RookMagics[s])) >> (piece ? 55 : 52));
        used.insert(index);
        highest = std::max(highest, index);
        // Steps to the next subset of the mask: the subtraction carries across the bits outside
        // it. For mask 101 in binary, b goes 000, 001, 100, 101 and back to 000.
        b = (b - mask) & mask;
      } while (b);
    }
  }
  // The table therefore needs at least 88772 entries.
  EXPECT_EQ(highest, 88771);
  // The loop makes 102400 rook and 5248 bishop lookups, so 107648 land on these 73195 slots. New
  // magics would change both totals.
  EXPECT_EQ(used.size(), 73195u);
}

TEST(Prng, ReproducesTheXorshiftSequence) {
  PRNG a, b;
  prng_init(&a, 1070372);
  prng_init(&b, 1070372);
  EXPECT_EQ(prng_rand(&a), 0x083610fb1cd7c6a5ULL);
  EXPECT_EQ(prng_rand(&a), 0xa37f944be9dfc323ULL);
  EXPECT_EQ(prng_rand(&a), 0xf6abbe2515a93cbbULL);
  // Brings b level with a after a's three draws. The equal streams that follow show that each
  // generator keeps its state in its own struct.
  for (int i = 0; i < 3; i++) prng_rand(&b);
  for (int i = 0; i < 100; i++) EXPECT_EQ(prng_rand(&a), prng_rand(&b));
}

TEST(Score, PacksBothHalves) {
  struct Case {
    int mg, eg;
  } cases[] = {{-5, 10}, {0, -1}, {144, 227}, {-32768, 32767}, {32767, -32768}, {-1, -1}};
  // The rows include both 16-bit limits and negative halves: a negative lower half borrows from
  // the upper one, and unpacking has to undo that.
  for (const Case &c : cases) {
    Score s = score_make(c.mg, c.eg);
    EXPECT_EQ(score_mg(s), c.mg);
    EXPECT_EQ(score_eg(s), c.eg);
  }
  // Packed scores can be added directly, half by half: 3 - 5 = -2 and 4 + 10 = 14.
  EXPECT_EQ(score_make(3, 4) + score_make(-5, 10), score_make(-2, 14));
}
