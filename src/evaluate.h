// Korvale: the static evaluation.
#pragma once

#include "position.h"

constexpr Value Tempo = 28;

// The static evaluation of pos from the side to move's point of view.
Value evaluate(Position *pos);

// The terms of one evaluation, each colour's Score apart, for tests and
// diagnostics. Material holds the piece-square sum (White's view, in the
// White slot), imbalance and pawns the cached White-view Scores likewise.
enum EvalTerm : int {
  TERM_MATERIAL, TERM_IMBALANCE, TERM_PAWNS, TERM_KNIGHT, TERM_BISHOP, TERM_ROOK, TERM_QUEEN,
  TERM_MOBILITY, TERM_KING, TERM_THREAT, TERM_PASSED, TERM_SPACE, TERM_INITIATIVE, TERM_NB
};

struct EvalTrace {
  Score terms[TERM_NB][2];
  int scaleFactor;  // 0 when the evaluation ended before the blend
  int phase;
  int lazy;         // 1 when the lazy exit was taken
  int endgameFunc;  // code of the evaluation function that took over, or 0
  Bitboard kingRing[2];
};

// Same result as evaluate, with the terms recorded in *trace.
Value evaluate_trace(Position *pos, EvalTrace *trace);
