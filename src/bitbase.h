// Korvale: the KPK bitbase, an exact win/draw table for king and pawn
// against king, computed at start-up by retrograde iteration.
#pragma once

#include "types.h"

constexpr int KPK_INDEX_COUNT = 2 * 24 * 64 * 64;  // 196608

// One bit per position: set when the side with the pawn wins.
extern uint32_t KPKBitbase[KPK_INDEX_COUNT / 32];

void bitbases_init();

// The pawn's side is White and the pawn stands on files a to d; us is the
// side to move (0 White, 1 Black). Non-zero when White wins.
int bitbases_probe(Square wksq, Square psq, Square bksq, Color us);
