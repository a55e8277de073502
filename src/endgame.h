// Korvale: hand-written knowledge of known endings.
//
// Evaluation functions replace the whole evaluation (mates that need a
// plan, known wins and draws); scaling functions only return a scale factor
// for the endgame half. The material entry names them by code.
#pragma once

#include "position.h"

// Every function takes the position and the strong side. Evaluation
// functions return a Value from the side to move's point of view; scaling
// functions a scale factor (0 draw, 64 normal, 128 largest, 255 none).
typedef int (*EndgameFunc)(const Position *pos, Color strongSide);

// Scale factors of the endgame half.
constexpr int SCALE_FACTOR_DRAW = 0;
constexpr int SCALE_FACTOR_NORMAL = 64;
constexpr int SCALE_FACTOR_MAX = 128;
constexpr int SCALE_FACTOR_NONE = 255;  // a scaling function without opinion

// One known ending: its material signature (the strong side's pieces in
// capitals, the weak side's in small letters, as "KRPkr"; null for the
// endings chosen by a rule rather than by exact material), the function
// that knows it, and whether that function only scales the endgame half
// instead of replacing the whole evaluation.
struct Endgame {
  const char *material;
  EndgameFunc func;
  bool scales;
};

constexpr int ENDGAME_FUNC_COUNT = 23;

// Every known ending by its code, which is what the material entry stores
// (0 = none): the evaluations first, then the scaling functions.
extern const Endgame Endgames[ENDGAME_FUNC_COUNT];
// Material keys of each signature by code: [0] strong side White, [1]
// Black; 0 for the endings chosen by rule.
extern Key endgame_keys[ENDGAME_FUNC_COUNT][2];

// Codes of the functions chosen by rule rather than by material key.
enum : int {
  EVAL_KXK = 10,
  SCALE_KBPSK = 19,
  SCALE_KQKRPS = 20,
  SCALE_KPSK = 21,
  SCALE_KPKP = 22,
};

void endgames_init();

int EvaluateKXK(const Position *pos, Color strongSide);
int EvaluateKPK(const Position *pos, Color strongSide);
int EvaluateKNNK(const Position *pos, Color strongSide);
int EvaluateKNNKP(const Position *pos, Color strongSide);
int EvaluateKBNK(const Position *pos, Color strongSide);
int EvaluateKRKP(const Position *pos, Color strongSide);
int EvaluateKRKB(const Position *pos, Color strongSide);
int EvaluateKRKN(const Position *pos, Color strongSide);
int EvaluateKQKP(const Position *pos, Color strongSide);
int EvaluateKQKR(const Position *pos, Color strongSide);

int ScaleKNPK(const Position *pos, Color strongSide);
int ScaleKNPKB(const Position *pos, Color strongSide);
int ScaleKRPKR(const Position *pos, Color strongSide);
int ScaleKRPKB(const Position *pos, Color strongSide);
int ScaleKBPKB(const Position *pos, Color strongSide);
int ScaleKBPKN(const Position *pos, Color strongSide);
int ScaleKBPPKB(const Position *pos, Color strongSide);
int ScaleKRPPKRP(const Position *pos, Color strongSide);
int ScaleKBPsK(const Position *pos, Color strongSide);
int ScaleKQKRPs(const Position *pos, Color strongSide);
int ScaleKPsK(const Position *pos, Color strongSide);
int ScaleKPKP(const Position *pos, Color strongSide);
