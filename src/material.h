// Korvale: material configuration, cached per thread by material key.
//
// Whatever depends only on which pieces are on the board, not where they
// stand, is computed once per configuration: the game phase, the quadratic
// imbalance, the endgame function that takes over the evaluation, the
// scaling functions and the default scale factors.
#pragma once

#include "endgame.h"
#include "position.h"

struct MaterialHashEntry {
  Key key;
  int32_t gamePhase;        // 0 pure endgame .. 128 full middlegame
  int16_t value;            // imbalance, White's point of view
  uint8_t evalFunc;         // code of an ending in Endgames, 0 = none
  uint8_t evalSide;         // strong side handed to evalFunc
  uint8_t scalingFunc[2];   // per strong side, 0 = none
  uint8_t factor[2];        // default scale factor per colour
};

constexpr int MATERIAL_TABLE_SIZE = 8192;

// Game phase limits in non-pawn material (both sides together).
constexpr Value EndgameLimit = 3915;
constexpr Value MidgameLimit = 15258;
constexpr int PHASE_MIDGAME = 128;

void material_entry_fill(const Position *pos, MaterialHashEntry *e, Key key);

inline MaterialHashEntry *material_probe(Position *pos) {
  Key key = pos->state->materialKey;
  MaterialHashEntry *e = &pos->materialTable[key >> 51];
  if (e->key != key) [[unlikely]] material_entry_fill(pos, e, key);
  return e;
}
