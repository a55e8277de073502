// Korvale: the Polyglot opening book.
//
// A book is a file of 16-byte big-endian records sorted by a 64-bit
// position key: the key, a move, its weight and four bytes of learning
// data that Korvale ignores. The key is not the engine's own Zobrist key
// but the Polyglot one, built from the published Random64 table PG.
#pragma once

#include "position.h"

// The Polyglot Random64 table: 768 piece-square entries (64 x kind +
// square, kind = 2 x (piece type - 1), plus 1 for a white piece), four
// castling rights from 768, eight en passant files from 772, and the
// white-to-move entry 780.
extern const Key PG[781];

// Loads the book file (replacing any loaded one); "<empty>" loads none.
void pb_init(const char *bookFile);
void pb_free();
void pb_set_best_book_move(int bestBookMove);
void pb_set_book_depth(int bookDepth);
// A book move for pos, or 0.
Move pb_probe(Position *pos);

// The Polyglot key of the position.
Key pb_key(const Position *pos);
