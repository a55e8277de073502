// Korvale: the staged move picker.
//
// next_move hands out one move per call and generates a class of moves
// only when the previous class is used up, so that an early cut-off costs
// no generation of the rest. Four sequences: the main search, check
// evasions, quiescence and ProbCut. The whole state lives in the node's
// StackEntry; a node's move list starts where its parent's list ends.
#pragma once

#include "position.h"

// Values of StackEntry::pickStage.
enum : uint8_t {
  MAIN_TT, MAIN_CAPTURES_INIT, MAIN_GOOD_CAPTURES, MAIN_KILLER2, MAIN_COUNTER,
  MAIN_QUIETS_INIT, MAIN_QUIETS, MAIN_BAD_CAPTURES,
  EVASION_TT, EVASIONS_INIT, EVASIONS,
  QSEARCH_TT, QCAPTURES_INIT, QCAPTURES, QCHECKS,
  PROBCUT_TT, PROBCUT_INIT, PROBCUT_CAPTURES
};

// Main search (or evasions in check) at depth d with table move ttm.
void picker_init_main(Position *pos, Move ttm, int depth);
// Quiescence search at depth d (0, -1, ...); recaptures only from -5 on.
void picker_init_qsearch(Position *pos, Move ttm, int depth, Square recapture);
// ProbCut: captures whose exchange wins at least threshold.
void picker_init_probcut(Position *pos, Move ttm, Value threshold);

// The next move of the node's sequence, or 0 when it is exhausted.
// skipQuiets non-zero makes the main sequence skip the remaining quiets.
Move next_move(Position *pos, int skipQuiets);
