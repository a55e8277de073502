// Korvale: bitboard tables and the inline bit operations on them.
#pragma once

#include <bit>

#include "types.h"

// With BMI2 the sliders are looked up by bit extraction into a table of
// 16-bit entries, each the attack set packed onto the empty-board rays: a
// quarter of the memory of the magic table, so that the lookups stay in
// the cache. The magic table is filled either way. AMD processors before
// Zen 3 run the bit extraction in microcode, far slower than a multiply.
#if defined(__BMI2__) && !defined(KORVALE_PORTABLE) && !defined(__znver1__) && !defined(__znver2__) && \
    !defined(__bdver4__)
#include <immintrin.h>
#define KORVALE_PEXT_ATTACKS 1
#endif

constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileHBB = FileABB << 7;
constexpr Bitboard Rank1BB = 0xFFULL;
constexpr Bitboard Rank8BB = Rank1BB << 56;
constexpr Bitboard AllSquares = ~Bitboard(0);
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

extern uint8_t PopCnt16[1 << 16];
extern uint8_t SquareDistance[64][64];

extern Bitboard SquareBB[64];
extern Bitboard FileBB[8];
extern Bitboard RankBB[8];
extern Bitboard ForwardRanksBB[2][8];
extern Bitboard ForwardFileBB[2][64];
extern Bitboard PawnAttackSpan[2][64];
extern Bitboard PassedPawnSpan[2][64];
extern Bitboard DistanceRingBB[64][8];
extern Bitboard PawnAttacks[2][64];
extern Bitboard PseudoAttacks[8][64];
extern Bitboard BetweenBB[64][64];
extern Bitboard LineBB[64][64];

// Fixed-shift magic tables: one 88772-entry table shared by rooks and
// bishops, addressed through per-square pointers.
extern Bitboard AttacksTable[88772];
extern Bitboard RookMasks[64];
extern Bitboard BishopMasks[64];
extern uint64_t RookMagics[64];
extern uint64_t BishopMagics[64];
extern Bitboard *RookAttacks[64];
extern Bitboard *BishopAttacks[64];

#if defined(KORVALE_PEXT_ATTACKS)
// Per square: the relevant blockers, the empty-board rays and where the
// square's entries start in PextAttacks.
struct PextSlider {
  Bitboard mask;
  Bitboard rays;
  uint32_t offset;
};
extern PextSlider RookPext[64];
extern PextSlider BishopPext[64];
extern uint16_t PextAttacks[102400 + 5248];
#endif

void bitboards_init();
void print_pretty(Bitboard b);

// ---- Bit operations ----

// The <bit> functions become the processor's own instructions where it
// has them (POPCNT, CNT on ARM, TZCNT/LZCNT or their older forms). The
// portable build, and an x86-64 build for processors without POPCNT (where
// std::popcount becomes a library call), count through a table of 16-bit
// counts instead, which is the faster of the two there.
#if defined(KORVALE_PORTABLE) || (defined(__x86_64__) && !defined(__POPCNT__))
#define KORVALE_TABLE_POPCOUNT 1
#endif

inline int popcount(Bitboard b) {
#if !defined(KORVALE_TABLE_POPCOUNT)
  return std::popcount(b);
#else
  return PopCnt16[b & 0xFFFF] + PopCnt16[(b >> 16) & 0xFFFF] +
         PopCnt16[(b >> 32) & 0xFFFF] + PopCnt16[b >> 48];
#endif
}

inline Square lsb(Bitboard b) { return std::countr_zero(b); }
inline Square msb(Bitboard b) { return 63 - std::countl_zero(b); }

inline Square pop_lsb(Bitboard *b) {
  Square s = lsb(*b);
  *b &= *b - 1;
  return s;
}

constexpr bool more_than_one(Bitboard b) { return (b & (b - 1)) != 0; }

constexpr Bitboard sq_bb(Square s) { return Bitboard(1) << s; }
constexpr Bitboard rank_bb(Rank r) { return Rank1BB << (8 * r); }
constexpr Bitboard file_bb(File f) { return FileABB << f; }

// One-step shifts of a whole set; the file shifts mask off what would wrap.
constexpr Bitboard shift_up(Bitboard b) { return b << 8; }
constexpr Bitboard shift_down(Bitboard b) { return b >> 8; }
constexpr Bitboard shift_left(Bitboard b) { return (b & ~FileABB) >> 1; }
constexpr Bitboard shift_right(Bitboard b) { return (b & ~FileHBB) << 1; }
// A pawn push of the whole set for colour c.
constexpr Bitboard shift_forward(Color c, Bitboard b) {
  return c == WHITE ? shift_up(b) : shift_down(b);
}
// Both diagonal steps of colour c's pawns: first towards the h-file
// for white (+9, -9 for black towards the a-file), then the other one.
constexpr Bitboard shift_capture9(Color c, Bitboard b) {
  return c == WHITE ? (b & ~FileHBB) << 9 : (b & ~FileABB) >> 9;
}
constexpr Bitboard shift_capture7(Color c, Bitboard b) {
  return c == WHITE ? (b & ~FileABB) << 7 : (b & ~FileHBB) >> 7;
}
constexpr Bitboard pawn_attacks_bb(Color c, Bitboard b) {
  return shift_capture9(c, b) | shift_capture7(c, b);
}

inline int distance(Square a, Square b) { return SquareDistance[a][b]; }
inline int file_distance(Square a, Square b) {
  int d = file_of(a) - file_of(b);
  return d < 0 ? -d : d;
}
inline int rank_distance(Square a, Square b) {
  int d = rank_of(a) - rank_of(b);
  return d < 0 ? -d : d;
}

inline Bitboard between_bb(Square a, Square b) { return BetweenBB[a][b]; }
inline Bitboard line_bb(Square a, Square b) { return LineBB[a][b]; }
// True when the three squares lie on one rank, file or diagonal.
inline bool aligned(Square a, Square b, Square c) { return (LineBB[a][b] & sq_bb(c)) != 0; }

// ---- Slider attacks by fixed-shift magic lookup ----

inline Bitboard rook_attacks_magic(Square s, Bitboard occ) {
  return RookAttacks[s][((occ & RookMasks[s]) * RookMagics[s]) >> 52];
}

inline Bitboard bishop_attacks_magic(Square s, Bitboard occ) {
  return BishopAttacks[s][((occ & BishopMasks[s]) * BishopMagics[s]) >> 55];
}

#if defined(KORVALE_PEXT_ATTACKS)
inline Bitboard rook_attacks(Square s, Bitboard occ) {
  const PextSlider &m = RookPext[s];
  return _pdep_u64(PextAttacks[m.offset + _pext_u64(occ, m.mask)], m.rays);
}

inline Bitboard bishop_attacks(Square s, Bitboard occ) {
  const PextSlider &m = BishopPext[s];
  return _pdep_u64(PextAttacks[m.offset + _pext_u64(occ, m.mask)], m.rays);
}
#else
inline Bitboard rook_attacks(Square s, Bitboard occ) { return rook_attacks_magic(s, occ); }
inline Bitboard bishop_attacks(Square s, Bitboard occ) { return bishop_attacks_magic(s, occ); }
#endif

inline Bitboard queen_attacks(Square s, Bitboard occ) {
  return rook_attacks(s, occ) | bishop_attacks(s, occ);
}

// Attack set of a knight, bishop, rook, queen or king on s; the first
// blocker in each direction is included whatever its colour.
inline Bitboard piece_attacks(PieceType pt, Square s, Bitboard occ) {
  switch (pt) {
    case BISHOP: return bishop_attacks(s, occ);
    case ROOK: return rook_attacks(s, occ);
    case QUEEN: return queen_attacks(s, occ);
    default: return PseudoAttacks[pt][s];
  }
}
