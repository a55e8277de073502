// Korvale: the KPK bitbase.
//
// Every position of king and pawn against king (pawn on files a to d, the
// pawn's side White) is classified by retrograde iteration: positions whose
// result follows from the rules are fixed first, then every undecided
// position takes the result its moves lead to, until nothing changes.
#include "bitbase.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "bitboard.h"

uint32_t KPKBitbase[KPK_INDEX_COUNT / 32];

namespace {

// Results in the scratch array, chosen so that they can be OR-ed together.
enum : uint8_t { INVALID = 0, UNKNOWN = 1, DRAW = 2, WIN = 4 };

// bits 0-5 white king, 6-11 black king, 12 side to move, 13-14 pawn file,
// 15-17 six minus the pawn's rank.
constexpr unsigned kpk_index(Color us, Square bksq, Square wksq, Square psq) {
  return unsigned(wksq) | (unsigned(bksq) << 6) | (unsigned(us) << 12) | (unsigned(file_of(psq)) << 13) |
         (unsigned(RANK_7 - rank_of(psq)) << 15);
}

struct KPKPosition {
  Color us;
  Square wksq, bksq, psq;
};

KPKPosition decode(unsigned idx) {
  KPKPosition p;
  p.wksq = Square(idx & 63);
  p.bksq = Square((idx >> 6) & 63);
  p.us = Color((idx >> 12) & 1);
  p.psq = make_square(File((idx >> 13) & 3), Rank(RANK_7 - ((idx >> 15) & 7)));
  return p;
}

// The result that follows from the rules alone, before any search.
uint8_t classify_initial(const KPKPosition &p) {
  const Square promo = p.psq + 8;

  if (distance(p.wksq, p.bksq) <= 1 || p.wksq == p.psq || p.bksq == p.psq) return INVALID;

  if (p.us == WHITE) {
    if (PawnAttacks[WHITE][p.psq] & sq_bb(p.bksq)) return INVALID;
    if (rank_of(p.psq) != RANK_7 || p.wksq == promo) return UNKNOWN;
    // The pawn promotes safely unless the black king takes the new queen.
    if (distance(p.bksq, promo) > 1 || (PseudoAttacks[KING][p.wksq] & sq_bb(promo))) return WIN;
    return UNKNOWN;
  }

  // Black to move: stalemate, or the black king takes an undefended pawn.
  const Bitboard covered = PseudoAttacks[KING][p.wksq] | PawnAttacks[WHITE][p.psq];
  if (!(PseudoAttacks[KING][p.bksq] & ~covered)) return DRAW;
  if ((PseudoAttacks[KING][p.bksq] & sq_bb(p.psq)) && !(PseudoAttacks[KING][p.wksq] & sq_bb(p.psq)))
    return DRAW;
  return UNKNOWN;
}

// The result of an undecided position from what its moves reach.
uint8_t classify_from_moves(const KPKPosition &p, const uint8_t *db) {
  uint8_t r = INVALID;

  if (p.us == WHITE) {
    Bitboard b = PseudoAttacks[KING][p.wksq];
    while (b) r |= db[kpk_index(BLACK, p.bksq, pop_lsb(&b), p.psq)];

    if (rank_of(p.psq) < RANK_7) r |= db[kpk_index(BLACK, p.bksq, p.wksq, p.psq + 8)];
    if (rank_of(p.psq) == RANK_2 && p.psq + 8 != p.wksq && p.psq + 8 != p.bksq)
      r |= db[kpk_index(BLACK, p.bksq, p.wksq, p.psq + 16)];

    return (r & WIN) ? WIN : (r & UNKNOWN) ? UNKNOWN : DRAW;
  }

  Bitboard b = PseudoAttacks[KING][p.bksq];
  while (b) r |= db[kpk_index(WHITE, pop_lsb(&b), p.wksq, p.psq)];

  return (r & DRAW) ? DRAW : (r & UNKNOWN) ? UNKNOWN : WIN;
}

}  // namespace

void bitbases_init() {
  // One byte per position while the results are worked out. Without it
  // the engine would misjudge every pawn ending, so a failed allocation
  // ends the program with the usual out-of-memory report.
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[KPK_INDEX_COUNT]);
  if (!scratch) {
    std::fputs("Out of memory.\n", stderr);
    std::exit(1);
  }
  uint8_t *db = scratch.get();

  for (unsigned idx = 0; idx < unsigned(KPK_INDEX_COUNT); idx++) db[idx] = classify_initial(decode(idx));

  bool changed = true;
  while (changed) {
    changed = false;
    for (unsigned idx = 0; idx < unsigned(KPK_INDEX_COUNT); idx++)
      if (db[idx] == UNKNOWN) {
        db[idx] = classify_from_moves(decode(idx), db);
        changed |= db[idx] != UNKNOWN;
      }
  }

  for (uint32_t &w : KPKBitbase) w = 0;
  for (unsigned idx = 0; idx < unsigned(KPK_INDEX_COUNT); idx++)
    if (db[idx] == WIN) KPKBitbase[idx / 32] |= uint32_t(1) << (idx & 31);
}

int bitbases_probe(Square wksq, Square psq, Square bksq, Color us) {
  const unsigned idx = kpk_index(us, bksq, wksq, psq);
  return (KPKBitbase[idx / 32] >> (idx & 31)) & 1;
}
