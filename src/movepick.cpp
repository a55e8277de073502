// Korvale: the staged move picker.
#include "movepick.h"

#include "movegen.h"
#include "search.h"

#include <cstring>

namespace {

// Refutations (killers, counter move) come before the quiet moves: they
// must be playable here and must not be captures, which are searched with
// the captures anyway.
bool refutation_ok(const Position *pos, Move m) {
  return m && is_pseudo_legal(pos, m) && !is_capture(pos, m);
}

// Captures: the most valuable victim first, the capture history breaking
// the rough ties.
void score_captures(const Position *pos, ExtMove *begin, ExtMove *end) {
  for (ExtMove *m = begin; m < end; m++) {
    Square to = to_sq(m->move);
    Piece victim = piece_on(pos, to);
    m->value = 6 * PieceValue[MG][victim] +
               pos->captureStats[moved_piece(pos, m->move)][to][type_of_p(victim)];
  }
}

// Evasions: captures by victim value, the cheaper attacker first; quiet
// evasions by history, all below every capture.
void score_evasions(const Position *pos, ExtMove *begin, ExtMove *end) {
  const StackEntry *ss = pos->state;
  Color us = side_to_move(pos);
  int16_t (*cmh1)[64] = (ss - 1)->cmhSlice;

  for (ExtMove *m = begin; m < end; m++) {
    Piece pc = moved_piece(pos, m->move);
    Square to = to_sq(m->move);
    if (is_capture(pos, m->move))
      m->value = PieceValue[MG][piece_on(pos, to)] - type_of_p(pc);
    else
      m->value = pos->fromToHistory[us][from_to(m->move)] + cmh_load(cmh1[pc][to]) - (1 << 28);
  }
}

// Brings the best-scored move of [begin, end) to begin, the first of equal
// maxima winning, and returns it.
Move pick_best(ExtMove *begin, ExtMove *end) {
  // Conditional moves instead of a branch: which element wins is as good
  // as random to the branch predictor.
  int n = int(end - begin), bestIndex = 0, bestValue = begin->value;
  for (int i = 1; i < n; i++) {
    int v = begin[i].value;
    bestIndex = v > bestValue ? i : bestIndex;
    bestValue = v > bestValue ? v : bestValue;
  }
  ExtMove tmp = *begin;
  *begin = begin[bestIndex];
  begin[bestIndex] = tmp;
  return begin->move;
}

// Vectors of sort keys: 8 with AVX2, else the 4 of SSE2. (Not 16 with
// AVX-512: its 512-bit instructions would lower the core's clock.)
#if defined(__AVX2__)
constexpr int KeyLanes = 8;
#else
constexpr int KeyLanes = 4;
#endif
typedef int32_t KeyVector __attribute__((vector_size(4 * KeyLanes)));

// The number of key vectors that cover a block of n keys.
constexpr int key_vectors(int n) { return (n + KeyLanes - 1) / KeyLanes; }

// Puts the gathered moves of one block, [b, b + Vectors * KeyLanes), in
// their places: a move's final place is the number of keys larger than its
// own. Each key of the list in turn is compared with the whole block, one
// vector compare per key vector (-1 for true) and no sums across lanes. The
// keys are padded past `count` with keys below all others, which never
// count as larger, so the loop can take two keys per step.
template <int Vectors>
[[gnu::always_inline]] inline void rank_block(ExtMove *begin, const ExtMove *gathered,
                                              const int32_t *key, int count, int b) {
  constexpr int Width = Vectors * KeyLanes;
  KeyVector block[Vectors], rank[Vectors];
  std::memcpy(block, key + b, sizeof block);
  for (int v = 0; v < Vectors; v++)
    rank[v] = KeyVector{};
  for (int j = 0; j < count; j += 2) {
    KeyVector k0 = KeyVector{} + key[j], k1 = KeyVector{} + key[j + 1];
    for (int v = 0; v < Vectors; v++)
      rank[v] -= (k0 > block[v]) + (k1 > block[v]);
  }
  int32_t r[Width];
  std::memcpy(r, rank, sizeof r);
  int m = count - b < Width ? count - b : Width;
  for (int l = 0; l < m; l++)
    begin[r[l]] = gathered[b + l];
}

// Quiets: the from-to history of the side to move plus the continuation
// histories of the moves one, two, four and (at half weight) six plies ago.
// All moves are scored first in one tight pass, so that the history loads
// of different moves overlap. Then the moves scored at least `limit` are
// sorted to the front, larger values first and equal values in their
// generation order; the rest stay behind unsorted. Neither step branches on
// the values: which moves pass is as good as random to the branch predictor.
// Never inlined: its frame of several kilobytes would otherwise be set up in
// every call of next_move, most of which only hand out the next move.
[[gnu::noinline]] void score_and_sort_quiets(const Position *pos, ExtMove *begin, ExtMove *end,
                                             int limit) {
  if (begin == end)
    return;

  const StackEntry *ss = pos->state;
  const int16_t *fromTo = pos->fromToHistory[side_to_move(pos)];
  int16_t (*cmh1)[64] = (ss - 1)->cmhSlice;
  int16_t (*cmh2)[64] = (ss - 2)->cmhSlice;
  int16_t (*cmh4)[64] = (ss - 4)->cmhSlice;
  int16_t (*cmh6)[64] = (ss - 6)->cmhSlice;
  for (ExtMove *p = begin; p < end; p++) {
    Move m = p->move;
    Piece pc = moved_piece(pos, m);
    Square to = to_sq(m);
    p->value = fromTo[from_to(m)] + cmh_load(cmh1[pc][to]) + cmh_load(cmh2[pc][to]) +
               cmh_load(cmh4[pc][to]) + cmh_load(cmh6[pc][to]) / 2;
  }

  // The moves scored at least `limit` gather behind the first move, in
  // generation order, and each one swaps places with the unsorted move at
  // the front of the rest. Only that rest is written back to the list: the
  // gathered moves are copied out for the ordering below, which rewrites
  // the front of the list.
  static_assert(sizeof(ExtMove) == 8, "the gather below moves a move and its value as one word");
  ExtMove gathered[MAX_MOVES];
  size_t n = size_t(end - begin), last = 0;
  gathered[0] = begin[0];
  for (size_t i = 1; i < n; i++) {
    // begin[i] = in ? begin[last + 1] : begin[i], selected with a mask.
    // Compilers make the plain conditional a branch, and clang recognises
    // the mask too unless the empty asm hides that it is 0 or all ones.
    uint64_t in = begin[i].value >= limit, mask = 0 - in, xw, yw;
    asm("" : "+r"(mask));
    std::memcpy(&xw, begin + i, 8);
    std::memcpy(&yw, begin + last + 1, 8);
    std::memcpy(gathered + last + 1, &xw, 8);
    xw ^= (xw ^ yw) & mask;
    std::memcpy(begin + i, &xw, 8);
    last += in;
  }

  int count = int(last) + 1;
  if (count < 2)
    return;
  // Each key joins the value to the reverse of the move's place, so that
  // all keys differ and equal values keep their generation order.
  alignas(64) int32_t key[MAX_MOVES + 16];
  for (int i = 0; i < count; i++)
    key[i] = gathered[i].value * 256 + (255 - i);
  for (int i = count; i < count + 16; i++)
    key[i] = INT32_MIN;
  // Blocks of 16, the last one narrowed to the vectors that cover it.
  int b = 0;
  for (; count - b > 16; b += 16)
    rank_block<key_vectors(16)>(begin, gathered, key, count, b);
  switch ((count - b + 3) / 4) {
    case 1: rank_block<key_vectors(4)>(begin, gathered, key, count, b); break;
    case 2: rank_block<key_vectors(8)>(begin, gathered, key, count, b); break;
    case 3: rank_block<key_vectors(12)>(begin, gathered, key, count, b); break;
    default: rank_block<key_vectors(16)>(begin, gathered, key, count, b); break;
  }
}

// Starts the loads of the continuation-history rows that the quiet scoring
// will read, one row (two cache lines) per piece type of the side to move
// and slice, so that they arrive while the quiets are being generated.
void prefetch_quiet_histories(const Position *pos) {
  const StackEntry *ss = pos->state;
  Color us = side_to_move(pos);
  int16_t (*cmh1)[64] = (ss - 1)->cmhSlice;
  int16_t (*cmh2)[64] = (ss - 2)->cmhSlice;
  int16_t (*cmh4)[64] = (ss - 4)->cmhSlice;
  int16_t (*cmh6)[64] = (ss - 6)->cmhSlice;
  for (PieceType pt = PAWN; pt <= KING; pt++) {
    if (!pieces_cp(pos, us, pt))
      continue;
    Piece pc = make_piece(us, pt);
    __builtin_prefetch(cmh1[pc]);
    __builtin_prefetch(cmh1[pc] + 32);
    __builtin_prefetch(cmh2[pc]);
    __builtin_prefetch(cmh2[pc] + 32);
    __builtin_prefetch(cmh4[pc]);
    __builtin_prefetch(cmh4[pc] + 32);
    __builtin_prefetch(cmh6[pc]);
    __builtin_prefetch(cmh6[pc] + 32);
  }
}

}  // namespace

void picker_init_main(Position *pos, Move ttm, int depth) {
  StackEntry *ss = pos->state;
  Square prevSq = to_sq((ss - 1)->plyMove);

  ss->pickDepth = depth;
  ss->pickCounter = pos->counterMoveTable[piece_on(pos, prevSq)][prevSq];
  ss->pickKillers[0] = ss->killerMoves[0];
  ss->pickKillers[1] = ss->killerMoves[1];
  ss->pickStage = checkers(pos) ? EVASION_TT : MAIN_TT;
  ss->pickTTMove = ttm && is_pseudo_legal(pos, ttm) ? ttm : MOVE_NONE;
  if (!ss->pickTTMove)
    ss->pickStage++;
}

void picker_init_qsearch(Position *pos, Move ttm, int depth, Square recapture) {
  StackEntry *ss = pos->state;

  ss->pickStage = checkers(pos) ? EVASION_TT : QSEARCH_TT;
  ss->pickTTMove = ttm && is_pseudo_legal(pos, ttm) && (depth >= -4 || to_sq(ttm) == recapture)
                       ? ttm
                       : MOVE_NONE;
  if (!ss->pickTTMove)
    ss->pickStage++;
  ss->pickRecapture = uint8_t(recapture);
  ss->pickDepth = depth;
}

void picker_init_probcut(Position *pos, Move ttm, Value threshold) {
  StackEntry *ss = pos->state;

  ss->pickStage = PROBCUT_TT;
  ss->pickThreshold = threshold;
  ss->pickTTMove = ttm && is_pseudo_legal(pos, ttm) && is_capture(pos, ttm) &&
                           see_test(pos, ttm, threshold)
                       ? ttm
                       : MOVE_NONE;
  if (!ss->pickTTMove)
    ss->pickStage = PROBCUT_INIT;
}

namespace {

// The next quiet move of the sorted list that is not one of the moves
// handed out before the quiets, or 0 when the list is used up.
inline Move next_quiet(StackEntry *ss) {
  while (ss->pickCur < ss->endMoves) {
    Move move = (ss->pickCur++)->move;
    if (move != ss->pickTTMove && move != ss->pickKillers[0] && move != ss->pickKillers[1] &&
        move != ss->pickCounter)
      return move;
  }
  return MOVE_NONE;
}

// All stages of next_move. Out of line: it needs many registers, which
// every call would save and restore.
[[gnu::noinline]] Move next_move_staged(Position *pos, int skipQuiets) {
  StackEntry *ss = pos->state;
  ExtMove *start = (ss - 1)->endMoves;
  Move move;

  switch (ss->pickStage) {
    // The table move first, in every sequence: it is the likeliest cut-off.
    // The list stays empty so that its child starts its list here.
    case MAIN_TT:
    case EVASION_TT:
    case QSEARCH_TT:
    case PROBCUT_TT:
      ss->endMoves = start;
      ss->pickStage++;
      return ss->pickTTMove;

    // ---- Main search ----

    case MAIN_CAPTURES_INIT:
      ss->pickCur = ss->pickBadEnd = start;
      ss->endMoves = generate_captures(pos, start);
      score_captures(pos, ss->pickCur, ss->endMoves);
      ss->pickStage++;
      [[fallthrough]];

    // Captures that do not lose too much by exchange, best first; the
    // losing ones are set aside at the front of the list for the end.
    case MAIN_GOOD_CAPTURES:
      while (ss->pickCur < ss->endMoves) {
        move = pick_best(ss->pickCur++, ss->endMoves);
        if (move != ss->pickTTMove) {
          if (see_test(pos, move, -55 * (ss->pickCur - 1)->value / 1024))
            return move;
          (ss->pickBadEnd++)->move = move;
        }
      }
      ss->pickStage++;

      // The first killer: a quiet move that refuted a sibling.
      move = ss->pickKillers[0];
      if (move != ss->pickTTMove && refutation_ok(pos, move))
        return move;
      [[fallthrough]];

    // The second killer.
    case MAIN_KILLER2:
      ss->pickStage++;
      move = ss->pickKillers[1];
      if (move != ss->pickTTMove && refutation_ok(pos, move))
        return move;
      [[fallthrough]];

    // The move that last refuted the opponent's previous move.
    case MAIN_COUNTER:
      ss->pickStage++;
      move = ss->pickCounter;
      if (move != ss->pickTTMove && move != ss->pickKillers[0] && move != ss->pickKillers[1] &&
          refutation_ok(pos, move))
        return move;
      [[fallthrough]];

    case MAIN_QUIETS_INIT:
      if (!skipQuiets) {
        prefetch_quiet_histories(pos);
        ss->pickCur = ss->pickBadEnd;
        ss->endMoves = generate_quiets(pos, ss->pickCur);
        score_and_sort_quiets(pos, ss->pickCur, ss->endMoves, -4000 * ss->pickDepth);
      }
      ss->pickStage++;
      [[fallthrough]];

    // Quiet moves by history; only the promising ones were sorted.
    case MAIN_QUIETS:
      if (!skipQuiets && (move = next_quiet(ss)))
        return move;
      ss->pickStage++;
      ss->pickCur = start;
      [[fallthrough]];

    // Last, the captures that lose material, in the order they were set aside.
    case MAIN_BAD_CAPTURES:
      if (ss->pickCur < ss->pickBadEnd)
        return (ss->pickCur++)->move;
      return MOVE_NONE;

    // ---- Check evasions ----

    case EVASIONS_INIT:
      ss->pickCur = start;
      ss->endMoves = generate_evasions(pos, start);
      score_evasions(pos, ss->pickCur, ss->endMoves);
      ss->pickStage++;
      [[fallthrough]];

    case EVASIONS:
      while (ss->pickCur < ss->endMoves) {
        move = pick_best(ss->pickCur++, ss->endMoves);
        if (move != ss->pickTTMove)
          return move;
      }
      return MOVE_NONE;

    // ---- Quiescence search ----

    case QCAPTURES_INIT:
      ss->pickCur = start;
      ss->endMoves = generate_captures(pos, start);
      score_captures(pos, ss->pickCur, ss->endMoves);
      ss->pickStage++;
      [[fallthrough]];

    // Captures best first; deep in the quiescence search only recaptures
    // on the square of the previous move, which keeps the tree finite.
    case QCAPTURES:
      while (ss->pickCur < ss->endMoves) {
        move = pick_best(ss->pickCur++, ss->endMoves);
        if (move != ss->pickTTMove && (ss->pickDepth >= -4 || to_sq(move) == ss->pickRecapture))
          return move;
      }
      // Quiet checks only at the first quiescence ply.
      if (ss->pickDepth < 0)
        return MOVE_NONE;
      ss->pickCur = start;
      ss->endMoves = generate_quiet_checks(pos, start);
      ss->pickStage++;
      [[fallthrough]];

    case QCHECKS:
      while (ss->pickCur < ss->endMoves) {
        move = (ss->pickCur++)->move;
        if (move != ss->pickTTMove)
          return move;
      }
      return MOVE_NONE;

    // ---- ProbCut ----

    case PROBCUT_INIT:
      ss->pickCur = start;
      ss->endMoves = generate_captures(pos, start);
      score_captures(pos, ss->pickCur, ss->endMoves);
      ss->pickStage++;
      [[fallthrough]];

    // Only captures whose exchange clears the ProbCut margin.
    case PROBCUT_CAPTURES:
      while (ss->pickCur < ss->endMoves) {
        move = pick_best(ss->pickCur++, ss->endMoves);
        if (move != ss->pickTTMove && see_test(pos, move, ss->pickThreshold))
          return move;
      }
      return MOVE_NONE;
  }
  return MOVE_NONE;
}

}  // namespace

// A third of the calls hand out the next quiet move: that needs none of
// the registers of the other stages and no jump through the stage table.
Move next_move(Position *pos, int skipQuiets) {
  StackEntry *ss = pos->state;
  if (ss->pickStage == MAIN_QUIETS && !skipQuiets)
    if (Move move = next_quiet(ss))
      return move;
  return next_move_staged(pos, skipQuiets);
}
