// Korvale: material imbalance and the material hash.
#include "material.h"

#include <algorithm>

#include "endgame.h"

namespace {

// Piece classes of the imbalance: bishop pair, pawn, knight, bishop, rook,
// queen. Triangular tables [own class][other class], the second index from
// the pair up to the first.
constexpr int QuadraticOurs[6][6] = {
    {1438},
    {40, 38},
    {32, 255, -62},
    {0, 104, 4, 0},
    {-26, -2, 47, 105, -208},
    {-189, 24, 117, 133, -134, -6},
};

constexpr int QuadraticTheirs[6][6] = {
    {0},
    {36, 0},
    {9, 63, 0},
    {59, 65, 42, 0},
    {46, 39, 24, -24, 0},
    {97, 100, -42, 137, 268, 0},
};

// Piece counts straight from the material key's 4-bit counters.
inline int key_count(Key key, Color c, PieceType pt) {
  return int((key >> (4 * (pt - PAWN + 5 * c) + 8)) & 15);
}

int imbalance(const int us[6], const int them[6]) {
  int bonus = us[0] * QuadraticOurs[0][0];
  for (int pt1 = 1; pt1 <= 5; pt1++) {
    if (!us[pt1]) continue;
    int v = 0;
    for (int pt2 = 0; pt2 <= pt1; pt2++)
      v += QuadraticOurs[pt1][pt2] * us[pt2] + QuadraticTheirs[pt1][pt2] * them[pt2];
    bonus += us[pt1] * v;
  }
  return bonus;
}

}  // namespace

void material_entry_fill(const Position *pos, MaterialHashEntry *e, Key key) {
  e->key = key;
  e->gamePhase = 0;
  e->value = 0;
  e->evalFunc = 0;
  e->evalSide = WHITE;
  e->scalingFunc[WHITE] = e->scalingFunc[BLACK] = 0;
  e->factor[WHITE] = e->factor[BLACK] = SCALE_FACTOR_NORMAL;

  const Value npm[2] = {non_pawn_material_c(pos, WHITE), non_pawn_material_c(pos, BLACK)};
  int pawns[2], rooks[2];
  for (Color c : {WHITE, BLACK}) {
    pawns[c] = key_count(key, c, PAWN);
    rooks[c] = key_count(key, c, ROOK);
  }

  // The phase runs linearly from the endgame limit to the middlegame limit.
  const Value total = std::clamp(npm[WHITE] + npm[BLACK], EndgameLimit, MidgameLimit);
  e->gamePhase = ((total - EndgameLimit) * PHASE_MIDGAME) / (MidgameLimit - EndgameLimit);

  // A known ending with its own evaluation function takes over completely.
  for (int code = 1; code < ENDGAME_FUNC_COUNT; code++)
    if (Endgames[code].material && !Endgames[code].scales)
      for (Color c : {WHITE, BLACK})
        if (key == endgame_keys[code][c]) {
          e->evalFunc = uint8_t(code);
          e->evalSide = uint8_t(c);
          return;
        }

  // Enough material against a bare king: drive it to the edge and mate.
  for (Color c : {WHITE, BLACK})
    if (popcount(pieces_c(pos, opposite(c))) <= 1 && npm[c] >= RookValueMg) {
      e->evalFunc = EVAL_KXK;
      e->evalSide = uint8_t(c);
      return;
    }

  // A known ending with its own scaling function.
  for (int code = 1; code < ENDGAME_FUNC_COUNT; code++)
    if (Endgames[code].material && Endgames[code].scales)
      for (Color c : {WHITE, BLACK})
        if (key == endgame_keys[code][c]) {
          e->scalingFunc[c] = uint8_t(code);
          return;
        }

  // Scaling functions that apply by rule rather than by exact material.
  for (Color c : {WHITE, BLACK}) {
    const Color them = opposite(c);
    if (npm[c] == BishopValueMg && pawns[c])
      e->scalingFunc[c] = SCALE_KBPSK;
    else if (!pawns[c] && npm[c] == QueenValueMg && rooks[them] == 1 && pawns[them] >= 1)
      e->scalingFunc[c] = SCALE_KQKRPS;
  }

  // Pure pawn endings.
  if (npm[WHITE] + npm[BLACK] == 0 && (pawns[WHITE] || pawns[BLACK])) {
    if (!pawns[BLACK])
      e->scalingFunc[WHITE] = SCALE_KPSK;
    else if (!pawns[WHITE])
      e->scalingFunc[BLACK] = SCALE_KPSK;
    else if (pawns[WHITE] + pawns[BLACK] == 2)
      e->scalingFunc[WHITE] = e->scalingFunc[BLACK] = SCALE_KPKP;
  }

  // Without pawns a side needs more than a minor piece's worth of extra
  // material to win: a lone minor cannot mate, and a rook against a minor
  // is usually drawn.
  for (Color c : {WHITE, BLACK}) {
    const Color them = opposite(c);
    if (!pawns[c] && npm[c] - npm[them] <= BishopValueMg)
      e->factor[c] = uint8_t(npm[c] < RookValueMg ? SCALE_FACTOR_DRAW : npm[them] <= BishopValueMg ? 4 : 14);
  }

  int counts[2][6];
  for (Color c : {WHITE, BLACK}) {
    counts[c][0] = key_count(key, c, BISHOP) > 1;
    for (PieceType pt = PAWN; pt <= QUEEN; pt++) counts[c][pt] = key_count(key, c, pt);
  }
  e->value = int16_t((imbalance(counts[WHITE], counts[BLACK]) - imbalance(counts[BLACK], counts[WHITE])) / 16);
}
