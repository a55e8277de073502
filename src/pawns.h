// Korvale: pawn structure, cached per thread by pawn key.
//
// Everything here depends only on where the pawns stand (plus, for the king
// shelter, the king square and castling rights), so it is computed once per
// pawn configuration and reused by every evaluation that meets it again.
#pragma once

#include "position.h"

struct PawnHashEntry {
  Key key;
  Bitboard passedPawns[2];
  Bitboard pawnAttacks[2];
  Bitboard pawnAttacksSpan[2];
  Score kingSafety[2];         // shelter and storm of the cached king square
  Score score;                 // pawn structure, White's point of view
  uint8_t kingSquares[2];      // SQ_NONE until the shelter is computed
  uint8_t castlingRights[2];   // the colour's own rights the shelter saw
  uint8_t semiopenFiles[2];    // bit f set: that colour has no pawn on file f
  uint8_t pawnsOnSquares[2][2];  // [colour][0 light, 1 dark]
  uint8_t passedCount;
  // The shelter before the current one, for a king that steps back to it:
  // king square (SQ_NONE when none), the colour's own rights and the Score.
  uint8_t prevKingSquares[2];
  uint8_t prevCastlingRights[2];
  Score prevKingSafety[2];
};

constexpr int PAWN_TABLE_SIZE = 16384;

// Bonus of a pawn that is defended or stands beside a friend:
// [opposed][phalanx][number of supporters][relative rank].
extern Score Connected[2][2][3][8];

void pawn_init();
void pawn_entry_fill(const Position *pos, PawnHashEntry *e, Key key);

// King shelter and pawn storm for the king of one colour on ksq, from that
// colour's point of view. Records ksq and the colour's castling rights in
// the entry; the caller stores the result as the entry's kingSafety.
Score do_king_safety_white(PawnHashEntry *e, const Position *pos, Square ksq);
Score do_king_safety_black(PawnHashEntry *e, const Position *pos, Square ksq);

inline PawnHashEntry *pawn_probe(Position *pos) {
  Key key = pos->state->pawnKey;
  PawnHashEntry *e = &pos->pawnTable[key & (PAWN_TABLE_SIZE - 1)];
  if (e->key != key) [[unlikely]] pawn_entry_fill(pos, e, key);
  return e;
}

// 1 for a dark square (a1), 0 for a light one (b1): the index into
// pawnsOnSquares.
constexpr int square_colour(Square s) { return int((0xAA55AA55AA55AA55ULL >> s) & 1); }
