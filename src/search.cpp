// Korvale: the search.
//
// Every pool thread runs iterative deepening (thread_search) on its own
// copy of the root; below the root a fail-soft principal-variation search
// with transposition-table cut-offs, tablebase probes, static pruning,
// extensions and late-move reductions, and at the leaves a quiescence
// search over captures and first-ply checks. The threads share only the
// transposition table, the continuation history, the tablebases and the
// stop signal: they help each other by filling the table.
#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "evaluate.h"
#include "movegen.h"
#include "movepick.h"
#include "polybook.h"
#include "protocol.h"
#include "tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"

int Reductions[256];
int FutilityMoveCounts[2][16];
Value base_ct;
MainThreadState mainThread = {1.0, VALUE_INFINITE};

namespace {

enum NodeType { NonPV, PV };

// The from-to and capture histories move towards +-10692 (the continuation
// history towards +-29952, see cmh_update).
constexpr int HistoryMax = 10692;

constexpr int CurrmoveDelay = 3000;  // ms (or nodes) before "currmove" and interim lines

// ---- Margins and limits of search()'s rules ----
// Margins are in internal value units (a pawn is 213 in the endgame),
// depths in plies.

// Razoring: at the last ply, an evaluation this far below alpha leaves the
// node to the captures.
constexpr int RazorMargin = 600;

// Futility pruning of the node: below this depth an evaluation that beats
// beta by the margin per ply (less when the evaluation is improving) is
// returned at once.
constexpr Depth FutilityMaxDepth = 7;
constexpr int FutilityMarginPerDepth = 175;
constexpr int FutilityImprovingCut = 50;

// Null move: only after an opponent's move whose history is at most this
// good, and with the node's own evaluation above beta less a margin that
// grows with depth. The reduction, in 1/256 ply, grows with depth, plus a
// ply per lead over beta (at most three). From the verification depth a
// null-move cut-off is confirmed by a reduced normal search.
constexpr int NullMoveMaxPrevHistory = 23199;
constexpr int NullMoveEvalMarginPerDepth = 36;
constexpr int NullMoveEvalMarginBase = 225;
constexpr int NullMoveReductionBase = 823;
constexpr int NullMoveReductionPerDepth = 67;
constexpr int NullMoveLeadPerPly = 200;
constexpr int NullMoveMaxLeadPlies = 3;
constexpr Depth NullMoveVerifyDepth = 12;

// ProbCut: from this depth, a capture that beats beta by the margin (less
// when improving) in a search this many plies shallower cuts the node.
constexpr Depth ProbCutMinDepth = 5;
constexpr int ProbCutMargin = 216;
constexpr int ProbCutImprovingCut = 48;
constexpr Depth ProbCutDepthReduction = 4;

// Internal iterative deepening: from this depth, a node without a table
// move first searches this many plies shallower to find one.
constexpr Depth IIDMinDepth = 8;
constexpr Depth IIDDepthReduction = 7;

// Singular extension: from this depth, with a table entry at most this many
// plies shallower; the other moves must fail below the table value less
// the margin per ply, and counting twice below a second, wider margin.
constexpr Depth SingularMinDepth = 8;
constexpr Depth SingularTableDepthSlack = 3;
constexpr int SingularMarginPerDepth = 2;
constexpr int DoubleSingularMarginPerDepth = 3;
constexpr int DoubleSingularMaxMargin = 39;

// Shuffle extension on the PV: past this many reversible plies, below this
// depth, within a share (1 / ShuffleExtNodeShare) of the nodes.
constexpr int ShuffleExtMinRule50 = 18;
constexpr Depth ShuffleExtMaxDepth = 3;
constexpr int ShuffleExtNodeShare = 4;

// Shallow-depth pruning of single moves: move counts (the rows of
// FutilityMoveCounts), continuation history, futility at the reduced depth
// (a base and a margin per ply), and static exchange losses (for quiet
// moves per squared reduced ply, for the others per ply).
constexpr Depth MoveCountPruningMaxDepth = 16;
constexpr Depth CmhPruningMaxDepth = 3;
constexpr Depth ChildFutilityMaxDepth = 7;
constexpr int ChildFutilityMarginBase = 256;
constexpr int ChildFutilityMarginPerDepth = 200;
constexpr int SeeQuietMarginPerDepthSq = 29;
constexpr int SeeNoisyMarginPerDepth = 213;

// Late-move reduction: from this depth; a quiet move's history score is
// taken relative to the offset, and every LmrHistoryPerPly of it is a ply
// less (or more) reduction.
constexpr Depth LmrMinDepth = 3;
constexpr int LmrHistoryOffset = 4000;
constexpr int LmrHistoryPerPly = 16384;

// A quiet best move that beats beta by this margin earns the history bonus
// of one ply deeper.
constexpr int BestMoveBonusMargin = 128;

template <NodeType NT>
Value search(Position *pos, StackEntry *ss, Value alpha, Value beta, Depth depth, bool cutNode);

template <NodeType NT, bool InCheck>
Value qsearch(Position *pos, StackEntry *ss, Value alpha, Value beta, Depth depth);

// The quiescence variant for the check state of the position in front of it.
template <NodeType NT>
inline Value qsearch_any(Position *pos, StackEntry *ss, Value alpha, Value beta, Depth depth, bool inCheck) {
  return inCheck ? qsearch<NT, true>(pos, ss, alpha, beta, depth)
                 : qsearch<NT, false>(pos, ss, alpha, beta, depth);
}

// A search at depth 0 or below, below the root: the one test that search()
// makes before its depth test (an upcoming repetition, whose draw scores 0
// this close to the leaves), then the quiescence search. Most calls of a
// search are such calls; this spares them the large frame of search().
// Upcoming repetition: if the side to move can return to an earlier
// position, the draw is a lower bound of this node.
inline bool upcoming_repetition(const Position *pos, const StackEntry *ss, Value alpha) {
  return ss->reversiblePlies >= 3 && alpha < VALUE_DRAW && has_game_cycle(pos, ss->ply);
}

template <NodeType NT>
Value search_horizon(Position *pos, StackEntry *ss, Value alpha, Value beta) {
  if (upcoming_repetition(pos, ss, alpha)) {
    alpha = VALUE_DRAW;
    if (alpha >= beta)
      return alpha;
  }
  return qsearch_any<NT>(pos, ss, alpha, beta, 0, checkers(pos) != 0);
}

inline Value search_PV(Position *pos, StackEntry *ss, Value alpha, Value beta, Depth depth) {
  return depth <= 0 ? search_horizon<PV>(pos, ss, alpha, beta) : search<PV>(pos, ss, alpha, beta, depth, false);
}

inline Value search_NonPV(Position *pos, StackEntry *ss, Value alpha, Depth depth, bool cutNode) {
  return depth <= 0 ? search_horizon<NonPV>(pos, ss, alpha, alpha + 1)
                    : search<NonPV>(pos, ss, alpha, alpha + 1, depth, cutNode);
}

// A draw found in the tree scores +-1 by the parity of the node count at
// real depth, so that the search does not steer blindly into or away from
// repetitions; near the leaves it is plainly 0.
inline Value draw_value(const Position *pos, Depth depth) {
  if (depth < 4)
    return VALUE_DRAW;
  return Value(2 * (pos->nodeCount.load(std::memory_order_relaxed) & 1)) - 1;
}

inline void add_relaxed(std::atomic<uint64_t> &counter, uint64_t n) {
  counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// "ponderhit" clears Limits.ponder while the search runs.
inline int limits_ponder() {
  return std::atomic_ref<int32_t>(Limits.ponder).load(std::memory_order_relaxed);
}

// A stop ends every thread's search at once, except the main thread's
// first iteration: "bestmove" must name a move that was searched, and
// depth 1 takes microseconds. The second test is made only once a stop has
// come, so the search's hot path reads the one flag it always read.
inline bool stop_requested(const Position *pos) {
  return Signals.stop.load(std::memory_order_relaxed) != 0 && (pos->threadIndex != 0 || pos->doneDepth > 0);
}

inline int16_t (*cmh_sentinel(const Position *pos))[64] { return pos->cmh[0][0]; }

// Base late-move reduction of the moveCount-th move at depth d.
inline int lmr_reduction(bool improving, Depth d, int moveCount) {
  // Both factors are non-negative: unsigned arithmetic spares the rounding
  // fix-up of a signed division.
  unsigned p = unsigned(Reductions[d]) * unsigned(Reductions[moveCount]);
  return int((p + 512) / 1024) + (!improving && p > 1024);
}

// pv = move followed by the child's line (none counts as empty), 0-terminated.
inline void update_pv(Move *pv, Move move, const Move *childPv) {
  *pv++ = move;
  if (childPv)
    while (*childPv)
      *pv++ = *childPv++;
  *pv = 0;
}

inline bool is_advanced_pawn_push(const Position *pos, Move m) {
  return type_of_p(moved_piece(pos, m)) == PAWN &&
         relative_rank_of(side_to_move(pos), from_sq(m)) >= RANK_5;
}

inline bool root_moves_contain(const RootMoves *rm, int begin, int end, Move m) {
  for (int i = begin; i < end; i++)
    if (rm->move[i].pv[0] == m)
      return true;
  return false;
}

// Capture statistics at a cut-off: reward the best move if it is a capture
// or promotion, punish the other captures tried before it.
void update_capture_stats(Position *pos, Move bestMove, const Move *captures, int captureCount, int bonus) {
  if (is_capture_or_promotion(pos, bestMove)) {
    Square to = to_sq(bestMove);
    history_update(&pos->captureStats[moved_piece(pos, bestMove)][to][type_of_p(piece_on(pos, to))], bonus,
                   HistoryMax);
  }
  for (int i = 0; i < captureCount; i++) {
    Square to = to_sq(captures[i]);
    history_update(&pos->captureStats[moved_piece(pos, captures[i])][to][type_of_p(piece_on(pos, to))],
                   -bonus, HistoryMax);
  }
}

void print_currmove(const Position *pos, Depth depth, Move move, int number) {
  char buf[8];
  pthread_mutex_lock(&ioMutex);
  printf("info depth %d currmove %s currmovenumber %d\n", depth, uci_move(buf, move, pos->isChess960), number);
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

// Starts loading the table bucket of the position after m into the cache
// while the move is being made. The key is the plain piece-move key (no
// castling, en-passant or promotion terms): a wrong guess costs nothing but
// the prefetch.
inline void prefetch_after(const Position *pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = piece_on(pos, from);
  Key k = pos->state->key ^ zob.side ^ zob.psq[pc][from] ^ zob.psq[pc][to] ^ zob.psq[piece_on(pos, to)][to];
  tt_prefetch(k);
}

// Clock polling: every thread checks the limits about once per 1024 entries
// into the search (more often with a small node limit); whoever polls makes
// every thread start its countdown afresh.
inline void poll_time(Position *pos) {
  if (pos->pollReset.load(std::memory_order_relaxed)) {
    pos->pollReset.store(0, std::memory_order_relaxed);
    int n = Limits.nodes ? int(std::min<int64_t>(1024, Limits.nodes / 1024)) : 1024;
    pos->pollCountdown = n - 1;
  } else
    pos->pollCountdown--;

  if (pos->pollCountdown <= 0) {
    for (int i = 0; i < Threads.threadCount; i++)
      Threads.pos[i]->pollReset.store(1, std::memory_order_relaxed);
    check_time();
  }
}

// ---- The alpha-beta search ----

template <NodeType NT>
Value search(Position *pos, StackEntry *ss, Value alpha, Value beta, Depth depth, bool cutNode) {
  constexpr bool PvNode = NT == PV;
  const bool rootNode = PvNode && ss->ply == 0;

  Move pv[MAX_PLY + 1];
  Move quietsSearched[64], capturesSearched[32];
  int quietCount = 0, captureCount = 0;

  // Depth exhausted: resolve the captures. search_PV and search_NonPV send
  // such calls to search_horizon already; this keeps a direct call sound.
  if (depth <= 0)
    return search_horizon<NT>(pos, ss, alpha, beta);

  if (!rootNode && upcoming_repetition(pos, ss, alpha)) {
    alpha = draw_value(pos, depth);
    if (alpha >= beta)
      return alpha;
  }

  const Color us = side_to_move(pos);
  const bool sideInCheck = checkers(pos) != 0;
  ss->movesTried = 0;
  int moveCount = 0;
  Value bestScore = -VALUE_INFINITE, value = -VALUE_INFINITE;
  Value valueCap = VALUE_INFINITE;
  Move bestMove = MOVE_NONE, move;

  poll_time(pos);

  if (PvNode && pos->maxPlyReached < ss->ply)
    pos->maxPlyReached = ss->ply;

  if (!rootNode) {
    // A stop, a draw by rule or the deepest ply end the line here.
    if (stop_requested(pos) || is_draw(pos) || ss->ply >= MAX_PLY)
      return ss->ply >= MAX_PLY && !sideInCheck ? evaluate(pos) : draw_value(pos, depth);

    // Mate distance pruning: no line from here can be better than mating
    // at the next ply or worse than being mated now.
    alpha = std::max(mated_in(ss->ply), alpha);
    beta = std::min(mate_in(ss->ply + 1), beta);
    if (alpha >= beta)
      return alpha;
  }

  // The children start clean.
  (ss + 1)->skipMove = MOVE_NONE;
  (ss + 2)->killerMoves[0] = (ss + 2)->killerMoves[1] = MOVE_NONE;
  if (rootNode)
    (ss + 4)->historyScore = 0;
  else
    (ss + 2)->historyScore = 0;
  Square prevSq = to_sq((ss - 1)->plyMove);

  // Transposition table. A node searched without its singular candidate
  // gets a key of its own.
  Key nodeKey = ss->key ^ Key(int64_t(int32_t(ss->skipMove << 16)));
  int found;
  TTSlot *slot = tt_probe(nodeKey, &found);
  bool slotHit = found != 0;
  Value slotValue = slotHit ? tt_unpack_value(tt_slot_value(slot), ss->ply) : VALUE_NONE;
  Move slotMove = rootNode ? pos->rootMoves->move[pos->pvIndex].pv[0]
                  : slotHit ? tt_slot_move(slot)
                            : MOVE_NONE;
  int pvFlag = PvNode ? 4 : slotHit ? tt_slot_pv(slot) : 0;

  // A deep enough bound from the table answers a non-PV node at once; the
  // table move's histories learn from it as from a real cut-off.
  if (!PvNode && slotHit && tt_slot_depth(slot) >= depth && slotValue != VALUE_NONE &&
      (tt_slot_bound(slot) & (slotValue >= beta ? BOUND_LOWER : BOUND_UPPER))) {
    if (slotMove) {
      if (slotValue >= beta) {
        if (!is_capture_or_promotion(pos, slotMove))
          update_stats(pos, ss, slotMove, nullptr, 0, stat_bonus(depth));
        // The opponent's early quiet move was refuted: punish it.
        if ((ss - 1)->movesTried <= 2 && !captured_piece(pos))
          update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, -stat_bonus(depth + 1));
      } else if (!is_capture_or_promotion(pos, slotMove)) {
        int penalty = -stat_bonus(depth);
        history_update(&pos->fromToHistory[us][from_to(slotMove)], penalty, HistoryMax);
        update_cm_stats(ss, moved_piece(pos, slotMove), to_sq(slotMove), penalty);
      }
    }
    return slotValue;
  }

  // Tablebases: an exact win/draw/loss once the position is small enough
  // and the fifty-move counter has just been reset.
  if (!rootNode && TB_Cardinality) {
    int piecesCount = popcount(pieces(pos));
    if (piecesCount <= TB_Cardinality && (piecesCount < TB_Cardinality || depth >= TB_ProbeDepth) &&
        rule50_count(pos) == 0 && !castling_rights(pos)) {
      int tbFound;
      int wdl = TB_probe_wdl(pos, &tbFound);
      if (tbFound) {
        add_relaxed(pos->tbHitCount, 1);
        int drawScore = TB_UseRule50 ? 1 : 0;
        int bound;
        if (wdl < -drawScore) {
          value = -VALUE_TB_WIN + ss->ply;
          bound = BOUND_UPPER;
        } else if (wdl > drawScore) {
          value = VALUE_TB_WIN - ss->ply;
          bound = BOUND_LOWER;
        } else {
          value = Value(2 * wdl * drawScore);
          bound = BOUND_EXACT;
        }

        if (bound == BOUND_EXACT || (bound == BOUND_LOWER ? value >= beta : value <= alpha)) {
          tt_store(slot, nodeKey, tt_pack_value(value, ss->ply), pvFlag, bound, std::min(depth + 6, MAX_PLY - 1),
                   MOVE_NONE, VALUE_NONE);
          return value;
        }

        if (piecesCount <= TB_CardinalityDTM) {
          int dtmFound;
          Value mate = TB_probe_dtm(pos, wdl, &dtmFound);
          if (dtmFound) {
            mate += wdl > 0 ? -ss->ply : ss->ply;
            tt_store(slot, nodeKey, tt_pack_value(mate, ss->ply), pvFlag, BOUND_EXACT,
                     std::min(depth + 6, MAX_PLY - 1), MOVE_NONE, VALUE_NONE);
            return mate;
          }
        }

        if (PvNode) {
          if (bound == BOUND_LOWER) {
            bestScore = value;
            alpha = std::max(alpha, value);
          } else
            valueCap = value;
        }
      }
    }
  }

  // Static evaluation, refined by the table's bound when it says more.
  Value eval;
  bool improving;
  if (sideInCheck) {
    ss->nodeEval = eval = VALUE_NONE;
    improving = false;
    goto moves_loop;
  } else if (slotHit) {
    Value e = tt_slot_eval(slot);
    if (e == VALUE_NONE)
      e = evaluate(pos);
    ss->nodeEval = eval = e;
    if (slotValue != VALUE_NONE && (tt_slot_bound(slot) & (slotValue > e ? BOUND_LOWER : BOUND_UPPER)))
      eval = slotValue;
  } else {
    Value e;
    if ((ss - 1)->plyMove == MOVE_NULL)
      e = 2 * Tempo - (ss - 1)->nodeEval;
    else
      e = evaluate(pos) + (-(ss - 1)->historyScore / 512);
    ss->nodeEval = eval = e;
    tt_store(slot, nodeKey, VALUE_NONE, pvFlag, BOUND_NONE, DEPTH_NONE, MOVE_NONE, e);
  }

  // Razoring: hopeless at the last ply, let the captures decide.
  if (!rootNode && depth == 1 && eval <= alpha - RazorMargin)
    return qsearch<NT, false>(pos, ss, alpha, beta, 0);

  improving = ss->nodeEval >= (ss - 2)->nodeEval || (ss - 2)->nodeEval == VALUE_NONE;

  // Futility pruning: far enough above beta that the last plies will not
  // bring it back.
  if (!PvNode && depth < FutilityMaxDepth &&
      eval - depth * (FutilityMarginPerDepth - FutilityImprovingCut * improving) >= beta && eval < VALUE_KNOWN_WIN)
    return eval;

  // Null move: give the opponent a free move; if we still stay above beta
  // the node is very likely a cut-off. Verified by a reduced normal search
  // at high depth, where zugzwang would cost most.
  if (!PvNode && (ss - 1)->plyMove != MOVE_NULL && (ss - 1)->historyScore <= NullMoveMaxPrevHistory &&
      eval >= beta && ss->nodeEval >= beta - NullMoveEvalMarginPerDepth * depth + NullMoveEvalMarginBase &&
      !ss->skipMove && non_pawn_material_c(pos, us) &&
      (ss->ply >= pos->nullVerifyPly || (ss->ply & 1) != pos->nullVerifyParity)) {
    Depth R = (NullMoveReductionBase + NullMoveReductionPerDepth * depth) / 256 +
              std::min((eval - beta) / NullMoveLeadPerPly, NullMoveMaxLeadPlies);

    ss->plyMove = MOVE_NULL;
    ss->cmhSlice = cmh_sentinel(pos);
    tt_prefetch(ss->key ^ zob.side ^ (ss->enPassant ? zob.enpassant[file_of(ss->enPassant)] : 0));
    do_null_move(pos);
    ss->endMoves = (ss - 1)->endMoves;
    Value nullValue = -search_NonPV(pos, ss + 1, -beta, depth - R, !cutNode);
    undo_null_move(pos);

    if (nullValue >= beta) {
      // An unproven mate is not returned.
      if (nullValue >= VALUE_MATE_IN_MAX_PLY)
        nullValue = beta;

      if ((depth < NullMoveVerifyDepth || pos->nullVerifyPly) && std::abs(beta) < VALUE_KNOWN_WIN)
        return nullValue;

      // Verification, with null moves disabled for the first plies of
      // this side below.
      pos->nullVerifyPly = ss->ply + 3 * (depth - R) / 4;
      pos->nullVerifyParity = ss->ply & 1;
      Value v = search_NonPV(pos, ss, beta - 1, depth - R, false);
      pos->nullVerifyPly = pos->nullVerifyParity = 0;
      if (v >= beta)
        return nullValue;
    }
  }

  // ProbCut: a good capture that beats beta by a margin even in a shallow
  // search lets us cut the node.
  if (!PvNode && depth >= ProbCutMinDepth && std::abs(beta) < VALUE_MATE_IN_MAX_PLY) {
    Value rbeta = beta + ProbCutMargin - ProbCutImprovingCut * improving;
    picker_init_probcut(pos, slotMove, rbeta - ss->nodeEval);
    int probCutCount = 0;
    while ((move = next_move(pos, 0)) && probCutCount < 2 + 2 * cutNode)
      if (move != ss->skipMove && is_legal(pos, move)) {
        probCutCount++;
        ss->plyMove = move;
        ss->cmhSlice = pos->cmh[moved_piece(pos, move)][to_sq(move)];
        int givesCheck = gives_check(pos, ss, move);
        prefetch_after(pos, move);
        do_move(pos, move, givesCheck);
        value = -qsearch_any<NonPV>(pos, ss + 1, -rbeta, -rbeta + 1, 0, givesCheck);
        if (value >= rbeta)
          value = -search_NonPV(pos, ss + 1, -rbeta, depth - ProbCutDepthReduction, !cutNode);
        undo_move(pos, move);
        if (value >= rbeta)
          return value;
      }
  }

  // Internal iterative deepening: without a table move, find one cheaply.
  if (depth >= IIDMinDepth && !slotMove) {
    search<NT>(pos, ss, alpha, beta, depth - IIDDepthReduction, cutNode);
    slot = tt_probe(nodeKey, &found);
    slotHit = found != 0;
    slotMove = slotHit ? tt_slot_move(slot) : MOVE_NONE;
  }

moves_loop:
  int16_t (*cmh1)[64] = (ss - 1)->cmhSlice;
  int16_t (*cmh2)[64] = (ss - 2)->cmhSlice;
  int16_t (*cmh4)[64] = (ss - 4)->cmhSlice;

  picker_init_main(pos, slotMove, depth);
  const bool slotCapture = slotMove && is_capture_or_promotion(pos, slotMove);
  const Depth sDepth = depth / 2;
  const Value sBeta = slotValue - SingularMarginPerDepth * depth;
  const Value sBeta2 = sBeta - std::min(DoubleSingularMarginPerDepth * depth, DoubleSingularMaxMargin);
  bool moveCountPruning = false;
  int singularCount = 0;
  RootMoves *rm = pos->rootMoves;

  while ((move = next_move(pos, moveCountPruning))) {
    if (move == ss->skipMove)
      continue;

    // At the root only the moves of this line's group; the move stays
    // counted when it belongs to another line of a multi-PV search.
    if (rootNode && !root_moves_contain(rm, pos->pvIndex, pos->pvEnd, move))
      continue;

    ss->movesTried = ++moveCount;

    if (rootNode && pos->threadIndex == 0 && time_elapsed() > CurrmoveDelay)
      print_currmove(pos, depth, move, moveCount + pos->pvIndex);

    if (rootNode && root_moves_contain(rm, pos->pvIndex + 1, pos->pvCount, move))
      continue;

    if (PvNode)
      (ss + 1)->pvLine = nullptr;

    prefetch_after(pos, move);
    const Square to = to_sq(move);
    const bool captureOrPromotion = is_capture_or_promotion(pos, move);
    const Piece movedPiece = moved_piece(pos, move);
    const int givesCheck = gives_check(pos, ss, move);
    int extension = 0;

    // Singular extension: if every other move fails well below the table
    // value, the table move is the only good one and is searched deeper.
    if (!rootNode && depth >= SingularMinDepth && move == slotMove && !ss->skipMove &&
        std::abs(slotValue) < VALUE_KNOWN_WIN && (tt_slot_bound(slot) & BOUND_LOWER) &&
        tt_slot_depth(slot) >= depth - SingularTableDepthSlack && is_legal(pos, move)) {
      // The test searches this same ply: keep the picker's state.
      const Move pickCounter = ss->pickCounter, pickKiller0 = ss->pickKillers[0], pickKiller1 = ss->pickKillers[1];
      const Move pickTTMove = ss->pickTTMove;
      const int32_t pickDepth = ss->pickDepth;
      const uint8_t pickStage = ss->pickStage;

      ss->skipMove = move;
      value = search_NonPV(pos, ss, sBeta - 1, sDepth, cutNode);
      ss->skipMove = MOVE_NONE;

      if (value < sBeta) {
        extension = 1;
        singularCount += value < sBeta2 ? 2 : 1;
      }
      // Multi-cut: another move beats beta too, so several moves would;
      // trust the expected cut-off.
      else if (eval >= beta && sBeta >= beta)
        return sBeta;

      ss->pickCounter = pickCounter;
      ss->pickKillers[0] = pickKiller0;
      ss->pickKillers[1] = pickKiller1;
      ss->pickTTMove = pickTTMove;
      ss->pickDepth = pickDepth;
      ss->pickStage = pickStage;
      ss->endMoves = (ss - 1)->endMoves;
    }
    // Checks that do not simply lose the checking piece.
    else if (givesCheck && ((blockers_for_king(pos, opposite(us)) & sq_bb(from_sq(move))) || see_test(pos, move, 0)))
      extension = 1;
    // Castling: king safety and rook activity change at once.
    else if (type_of_m(move) == CASTLING)
      extension = 1;
    // Shuffling near the fifty-move limit on the PV: look a little further,
    // within a budget of a quarter of the nodes.
    else if (PvNode && rule50_count(pos) > ShuffleExtMinRule50 && depth < ShuffleExtMaxDepth &&
             ++pos->shuffleExtCount < pos->nodeCount.load(std::memory_order_relaxed) / ShuffleExtNodeShare)
      extension = 1;
    // A killer pushing a far-advanced passed pawn.
    else if (move == ss->killerMoves[0] && is_advanced_pawn_push(pos, move) &&
             !(pieces_cp(pos, opposite(us), PAWN) & PassedPawnSpan[us][to]))
      extension = 1;

    Depth newDepth = depth - 1 + extension;

    // Shallow-depth pruning, once a line that avoids being mated is known.
    if (!rootNode && non_pawn_material_c(pos, us) && bestScore > VALUE_MATED_IN_MAX_PLY) {
      moveCountPruning = depth < MoveCountPruningMaxDepth && moveCount >= FutilityMoveCounts[improving][depth];

      if (!captureOrPromotion && !givesCheck &&
          (!is_advanced_pawn_push(pos, move) || non_pawn_material_c(pos, opposite(us)) > BishopValueMg)) {
        // Move-count pruning: late quiet moves are not worth a look.
        if (moveCountPruning)
          continue;

        int lmrDepth = std::max(newDepth - lmr_reduction(improving, depth, moveCount), 0);

        // Counter-move history pruning: the move was bad after both of the
        // last moves.
        if (lmrDepth < CmhPruningMaxDepth + ((ss - 1)->historyScore > 0 || (ss - 1)->movesTried == 1) &&
            cmh_load(cmh1[movedPiece][to]) < 0 && cmh_load(cmh2[movedPiece][to]) < 0)
          continue;

        // Futility pruning at the reduced depth.
        if (lmrDepth < ChildFutilityMaxDepth && !sideInCheck &&
            ss->nodeEval + ChildFutilityMarginBase + ChildFutilityMarginPerDepth * lmrDepth <= alpha)
          continue;

        // Quiet moves that lose material.
        if (!see_test(pos, move, -SeeQuietMarginPerDepthSq * lmrDepth * lmrDepth))
          continue;
      } else if (!(givesCheck && extension) && !see_test(pos, move, -SeeNoisyMarginPerDepth * depth))
        continue;
    }

    if (!rootNode && !is_legal(pos, move)) {
      ss->movesTried = --moveCount;
      continue;
    }

    ss->plyMove = move;
    ss->cmhSlice = pos->cmh[movedPiece][to];
    do_move(pos, move, givesCheck);
    // A root position seen only once before does not count for repetitions.
    if (rootNode)
      ss->key ^= pos->rootKeyFlip;

    bool doFullDepthSearch;

    // Late-move reduction: later, quieter and historically worse moves are
    // searched shallower first, and again at full depth if they surprise.
    if (depth >= LmrMinDepth && moveCount > 1 + 3 * rootNode &&
        (!captureOrPromotion || moveCountPruning ||
         ss->nodeEval + PieceValue[EG][captured_piece(pos)] <= alpha)) {
      int r = lmr_reduction(improving, depth, moveCount);

      if (pvFlag)
        r -= 2;
      if ((ss - 1)->movesTried > 15)
        r -= 1;
      r -= singularCount;

      if (!captureOrPromotion) {
        if (slotCapture)
          r += 1;

        if (cutNode)
          r += 2;
        // A move that escapes a capture is reduced less.
        else if (type_of_m(move) == NORMAL && !see_test(pos, make_move(to, from_sq(move)), 0))
          r -= 2;

        ss->historyScore = pos->fromToHistory[us][from_to(move)] + cmh_load(cmh1[movedPiece][to]) +
                           cmh_load(cmh2[movedPiece][to]) + cmh_load(cmh4[movedPiece][to]) - LmrHistoryOffset;

        if (ss->historyScore < 0 && (ss - 1)->historyScore >= 0)
          r += 1;
        else if (ss->historyScore >= 0 && (ss - 1)->historyScore < 0)
          r -= 1;

        r -= ss->historyScore / LmrHistoryPerPly;
      }

      Depth d = std::max(1, newDepth - std::max(r, 0));
      value = -search_NonPV(pos, ss + 1, -(alpha + 1), d, true);

      doFullDepthSearch = value > alpha && d != newDepth;
      if (doFullDepthSearch) {
        value = -search_NonPV(pos, ss + 1, -(alpha + 1), newDepth, !cutNode);
        if (!captureOrPromotion) {
          int bonus = value > alpha ? stat_bonus(newDepth) : -stat_bonus(newDepth);
          if (move == ss->killerMoves[0])
            bonus += bonus / 4;
          update_cm_stats(ss, movedPiece, to, bonus);
        }
      }
    } else {
      doFullDepthSearch = !PvNode || moveCount > 1;
      if (doFullDepthSearch)
        value = -search_NonPV(pos, ss + 1, -(alpha + 1), newDepth, !cutNode);
    }

    // The first move of a PV node, and any move that lands inside the
    // window, gets a full-window search with its own line.
    if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
      (ss + 1)->pvLine = pv;
      pv[0] = MOVE_NONE;
      value = -search_PV(pos, ss + 1, -beta, -alpha, newDepth);
    }

    if (rootNode)
      ss->key ^= pos->rootKeyFlip;
    undo_move(pos, move);

    // A stopped search's values are meaningless: nothing is recorded.
    if (stop_requested(pos))
      return 0;

    if (rootNode) {
      RootMove *rmove = nullptr;
      for (int i = 0; i < rm->size; i++)
        if (rm->move[i].pv[0] == move) {
          rmove = &rm->move[i];
          break;
        }

      if (moveCount == 1 || value > alpha) {
        rmove->score = value;
        rmove->seldepth = pos->maxPlyReached;
        rmove->pvLength = 1;
        for (const Move *m = (ss + 1)->pvLine; *m; m++)
          rmove->pv[rmove->pvLength++] = *m;
        if (moveCount > 1)
          add_relaxed(pos->bestMoveChangeCount, 1);
      } else
        rmove->score = -VALUE_INFINITE;
    }

    if (value > bestScore) {
      bestScore = value;
      if (value > alpha) {
        bestMove = move;
        if (PvNode && !rootNode)
          update_pv(ss->pvLine, move, (ss + 1)->pvLine);
        if (PvNode && value < beta)
          alpha = value;
        else {
          ss->historyScore = 0;
          break;
        }
      }
    }

    if (move != bestMove) {
      if (captureOrPromotion && captureCount < 32)
        capturesSearched[captureCount++] = move;
      else if (!captureOrPromotion && quietCount < 64)
        quietsSearched[quietCount++] = move;
    }
  }

  // No move at all: mate or stalemate, unless the only move was excluded.
  if (!moveCount) {
    if (ss->skipMove)
      return PvNode ? std::min(alpha, valueCap) : alpha;
    bestScore = sideInCheck ? mated_in(ss->ply) : VALUE_DRAW;
  } else if (bestMove) {
    if (!is_capture_or_promotion(pos, bestMove))
      update_stats(pos, ss, bestMove, quietsSearched, quietCount,
                   stat_bonus(depth + (bestScore > beta + BestMoveBonusMargin)));
    int c = stat_bonus(depth + 1);
    update_capture_stats(pos, bestMove, capturesSearched, captureCount, c);

    // The opponent's first or killer quiet move has been refuted.
    if (((ss - 1)->movesTried == 1 || (ss - 1)->plyMove == (ss - 1)->killerMoves[0]) && !captured_piece(pos))
      update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, -c);
  }
  // Every move failed low: the opponent's quiet move was a good one.
  else if ((depth >= 3 || PvNode) && !captured_piece(pos))
    update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, stat_bonus(depth));

  if (PvNode)
    bestScore = std::min(bestScore, valueCap);

  if (!ss->skipMove)
    tt_store(slot, nodeKey, tt_pack_value(bestScore, ss->ply), pvFlag,
             bestScore >= beta          ? BOUND_LOWER
             : PvNode && bestMove ? BOUND_EXACT
                                        : BOUND_UPPER,
             depth, bestMove, ss->nodeEval);

  return bestScore;
}

// ---- The quiescence search ----

template <NodeType NT, bool InCheck>
Value qsearch(Position *pos, StackEntry *ss, Value alpha, Value beta, Depth depth) {
  constexpr bool PvNode = NT == PV;

  Move pv[MAX_PLY + 1];
  Value oldAlpha = alpha;
  if (PvNode)
    ss->pvLine[0] = MOVE_NONE;

  if (is_draw(pos) || ss->ply >= MAX_PLY)
    return ss->ply >= MAX_PLY && !InCheck ? evaluate(pos) : VALUE_DRAW;

  // Checks are only searched at the first quiescence ply, so a table entry
  // from there (depth 0) is worth more than one from below (-1).
  const Depth ttDepth = InCheck || depth >= 0 ? 0 : -1;
  const Color us = side_to_move(pos);

  int found;
  TTSlot *slot = tt_probe(ss->key, &found);
  const bool slotHit = found != 0;
  Value slotValue = VALUE_NONE;
  Move slotMove = MOVE_NONE;
  int pvHit = 0;
  if (slotHit) {
    slotValue = tt_unpack_value(tt_slot_value(slot), ss->ply);
    slotMove = tt_slot_move(slot);
    pvHit = tt_slot_pv(slot);
  }

  if (!PvNode && slotHit && tt_slot_depth(slot) >= ttDepth && slotValue != VALUE_NONE &&
      (tt_slot_bound(slot) & (slotValue >= beta ? BOUND_LOWER : BOUND_UPPER)))
    return slotValue;

  // Stand pat: not in check, the side to move may decline every capture.
  Value bestScore, futilityBase;
  if (InCheck) {
    ss->nodeEval = VALUE_NONE;
    bestScore = futilityBase = -VALUE_INFINITE;
  } else {
    if (slotHit) {
      Value e = tt_slot_eval(slot);
      if (e == VALUE_NONE)
        e = evaluate(pos);
      ss->nodeEval = bestScore = e;
      if (slotValue != VALUE_NONE && (tt_slot_bound(slot) & (slotValue > e ? BOUND_LOWER : BOUND_UPPER)))
        bestScore = slotValue;
    } else
      ss->nodeEval = bestScore =
          (ss - 1)->plyMove == MOVE_NULL ? 2 * Tempo - (ss - 1)->nodeEval : evaluate(pos);

    if (bestScore >= beta) {
      if (!slotHit)
        tt_store(slot, ss->key, tt_pack_value(bestScore, ss->ply), 0, BOUND_LOWER, DEPTH_NONE, MOVE_NONE,
                 ss->nodeEval);
      return bestScore;
    }

    if (PvNode && bestScore > alpha)
      alpha = bestScore;

    futilityBase = bestScore + 128;
  }

  // The children's lines are collected here.
  if (PvNode)
    (ss + 1)->pvLine = pv;
  ss->cmhSlice = cmh_sentinel(pos);
  picker_init_qsearch(pos, slotMove, depth, to_sq((ss - 1)->plyMove));

  Move move, bestMove = MOVE_NONE;
  int moveCount = 0;

  while ((move = next_move(pos, 0))) {
    const int givesCheck = gives_check(pos, ss, move);
    if (InCheck)
      moveCount++;

    // Futility: a capture that cannot lift the stand-pat score to alpha,
    // even winning its victim outright, is not made.
    if (!InCheck && !givesCheck && futilityBase > -VALUE_KNOWN_WIN && !is_advanced_pawn_push(pos, move)) {
      Value futilityValue = futilityBase + PieceValue[EG][piece_on(pos, to_sq(move))];

      if (futilityValue <= alpha) {
        bestScore = std::max(bestScore, futilityValue);
        continue;
      }

      if (futilityBase <= alpha && !see_test(pos, move, 1)) {
        bestScore = std::max(bestScore, futilityBase);
        continue;
      }
    }

    // Quiet evasions once a non-mated line is known are pruned by exchange.
    const bool evasionPrunable =
        InCheck && (depth != 0 || moveCount > 2) && bestScore > VALUE_MATED_IN_MAX_PLY && !is_capture(pos, move);

    // Moves that lose material, unless they uncover a check.
    if ((!InCheck || evasionPrunable) &&
        !(givesCheck && (blockers_for_king(pos, opposite(us)) & sq_bb(from_sq(move)))) && !see_test(pos, move, 0))
      continue;

    if (!is_legal(pos, move)) {
      if (InCheck)
        moveCount--;
      continue;
    }

    ss->plyMove = move;
    ss->cmhSlice = pos->cmh[moved_piece(pos, move)][to_sq(move)];
    // Only now: most captures handed out here are pruned above (about three
    // in five on the bench), and a prefetch into the large table is not free.
    prefetch_after(pos, move);
    do_move(pos, move, givesCheck);
    Value value = -qsearch_any<NT>(pos, ss + 1, -beta, -alpha, depth - 1, givesCheck);
    undo_move(pos, move);

    if (value > bestScore) {
      bestScore = value;
      if (value > alpha) {
        bestMove = move;
        if (PvNode)
          update_pv(ss->pvLine, move, (ss + 1)->pvLine);
        if (PvNode && value < beta)
          alpha = value;
        else
          break;
      }
    }
  }

  // In check without a legal move: mated.
  if (InCheck && bestScore == -VALUE_INFINITE)
    return mated_in(ss->ply);

  tt_store(slot, ss->key, tt_pack_value(bestScore, ss->ply), pvHit,
           bestScore >= beta                   ? BOUND_LOWER
           : PvNode && bestScore > oldAlpha ? BOUND_EXACT
                                               : BOUND_UPPER,
           ttDepth, bestMove, ss->nodeEval);

  return bestScore;
}

}  // namespace

// ---- History statistics ----

void update_cm_stats(StackEntry *ss, Piece pc, Square to, int bonus) {
  static constexpr int Plies[4] = {1, 2, 4, 6};
  for (int i : Plies)
    if (move_is_ok((ss - i)->plyMove))
      cmh_update(&(ss - i)->cmhSlice[pc][to], bonus);
}

void update_stats(Position *pos, StackEntry *ss, Move move, const Move *quiets, int quietCount, int bonus) {
  if (ss->killerMoves[0] != move) {
    ss->killerMoves[1] = ss->killerMoves[0];
    ss->killerMoves[0] = move;
  }

  Color us = side_to_move(pos);
  history_update(&pos->fromToHistory[us][from_to(move)], bonus, HistoryMax);
  update_cm_stats(ss, moved_piece(pos, move), to_sq(move), bonus);

  if (move_is_ok((ss - 1)->plyMove)) {
    Square prevSq = to_sq((ss - 1)->plyMove);
    pos->counterMoveTable[piece_on(pos, prevSq)][prevSq] = move;
  }

  // The quiet moves tried before the best one did not work here.
  for (int i = 0; i < quietCount; i++) {
    history_update(&pos->fromToHistory[us][from_to(quiets[i])], -bonus, HistoryMax);
    update_cm_stats(ss, moved_piece(pos, quiets[i]), to_sq(quiets[i]), -bonus);
  }
}

void search_init() {
  Reductions[0] = 0;
  for (int i = 1; i < 256; i++)
    Reductions[i] = int(22.9 * std::log(double(i)));

  for (int d = 0; d < 16; d++) {
    FutilityMoveCounts[0][d] = (5 + d * d) / 2;
    FutilityMoveCounts[1][d] = 5 + d * d;
  }
}

void search_clear() {
  // Without a table yet, the clearing waits for the first allocation; while
  // a search runs ("ucinewgame" sent during one), it waits for the next
  // occasion too: the table's slices are cleared by the very threads that
  // are busy searching.
  if (!settings.ttSize || threads_searching()) {
    delayedSettings.clear = 1;
    return;
  }

  Time.availableNodes = 0;
  tt_clear();

  // Every thread shares the one continuation table.
  if (Threads.threadCount > 0 && Threads.pos[0]->cmh) {
    std::memset(static_cast<void *>(Threads.pos[0]->cmh), 0, sizeof(CmhTable));
    std::memset(static_cast<void *>(Threads.pos[0]->cmh[0][0]), 0xFF, sizeof(PieceToTable));
  }
  for (int i = 0; i < Threads.threadCount; i++) {
    Position *pos = Threads.pos[i];
    std::memset(static_cast<void *>(pos->counterMoveTable), 0, sizeof(CounterMoveStat));
    std::memset(static_cast<void *>(pos->fromToHistory), 0, sizeof(FromToStat));
    std::memset(static_cast<void *>(pos->captureStats), 0, sizeof(CaptureStat));
  }

  mainThread.previousScore = VALUE_INFINITE;
  mainThread.previousTimeReduction = 1.0;
}

// ---- Root moves and the "info" lines ----

void stable_sort(RootMove *moves, int n) {
  auto greater = [](const RootMove &a, const RootMove &b) {
    if (a.tbRank != b.tbRank)
      return a.tbRank > b.tbRank;
    if (a.score != b.score)
      return a.score > b.score;
    return a.prevScore > b.prevScore;
  };
  for (int i = 1; i < n; i++) {
    RootMove tmp = moves[i];
    int j = i;
    for (; j > 0 && greater(tmp, moves[j - 1]); j--)
      moves[j] = moves[j - 1];
    if (j != i)
      moves[j] = tmp;
  }
}

void uci_print_pv(Position *pos, int depth, Value alpha, Value beta) {
  int64_t elapsed = time_elapsed() + 1;
  uint64_t nodes = threads_nodes_searched();
  uint64_t tbhits = threads_tb_hits();
  RootMoves *rm = pos->rootMoves;
  int multiPV = std::min(option_value(OPT_MULTI_PV), rm->size);
  char buf[16];

  pthread_mutex_lock(&ioMutex);

  for (int i = 0; i < multiPV; i++) {
    RootMove *move = &rm->move[i];
    bool updated = i <= pos->pvIndex && move->score != -VALUE_INFINITE;

    // A line not yet searched in this iteration shows the previous one.
    if (depth == 1 && !updated)
      continue;

    int d = updated ? depth : depth - 1;
    Value v = updated ? move->score : move->prevScore;

    bool tb = TB_RootInTB && std::abs(v) <= VALUE_TB_WIN;
    if (tb)
      v = move->tbValue;

    // A mate score with a line shorter than the mate: complete the line
    // from the distance-to-mate tables.
    if (std::abs(v) > VALUE_TB_WIN + 1 && move->pvLength < VALUE_MATE - std::abs(v) && TB_MaxCardinalityDTM > 0)
      TB_expand_mate(pos, move);

    printf("info depth %d seldepth %d multipv %d score %s", d, move->seldepth, i + 1, uci_value(buf, v));

    if (!tb && i == pos->pvIndex)
      printf("%s", v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");

    printf(" nodes %llu nps %llu", (unsigned long long)nodes, (unsigned long long)(nodes * 1000 / elapsed));
    if (elapsed > 1000)
      printf(" hashfull %d", tt_hashfull());
    printf(" tbhits %llu time %lli pv", (unsigned long long)tbhits, (long long)elapsed);

    for (int j = 0; j < move->pvLength; j++)
      printf(" %s", uci_move(buf, move->pv[j], pos->isChess960));
    printf("\n");
  }

  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

// ---- Iterative deepening ----

void thread_search(Position *pos) {
  Value bestScore = -VALUE_INFINITE, alpha = -VALUE_INFINITE, beta = VALUE_INFINITE, delta = -VALUE_INFINITE;
  Move lastBestMove = MOVE_NONE;
  Depth lastBestMoveDepth = 0;
  double timeReduction = 1.0, totalBestMoveChanges = 0.0;
  const bool isMain = pos->threadIndex == 0;
  Move pv[MAX_PLY + 1];

  StackEntry *ss = pos->state;
  const size_t searchBegin = offsetof(StackEntry, pvLine);
  const size_t searchEnd = offsetof(StackEntry, pickCounter);
  for (int i = -7; i < 3; i++)
    std::memset(reinterpret_cast<char *>(ss + i) + searchBegin, 0, searchEnd - searchBegin);
  (ss - 1)->endMoves = pos->moveList;
  for (int i = 1; i <= 7; i++)
    (ss - i)->cmhSlice = cmh_sentinel(pos);
  for (int i = 0; i <= MAX_PLY; i++)
    (ss + i)->ply = uint8_t(i);
  ss->pvLine = pv;
  pv[0] = MOVE_NONE;

  RootMoves *rm = pos->rootMoves;
  const Color us = side_to_move(pos);
  pos->doneDepth = 0;
  pos->pvCount = std::min(option_value(OPT_MULTI_PV), rm->size);

  // The contempt as a Score from the side to move's point of view.
  auto signed_contempt = [us](Value mg, Value eg) {
    Score s = score_make(mg, eg);
    return us == WHITE ? s : -s;
  };

  while (++pos->rootDepth < MAX_PLY && !stop_requested(pos) &&
         !(isMain && Limits.depth && pos->rootDepth > Limits.depth)) {
    if (isMain)
      totalBestMoveChanges *= 0.5;

    for (int i = 0; i < rm->size; i++)
      rm->move[i].prevScore = rm->move[i].score;

    pos->contemptScore = signed_contempt(base_ct, base_ct >> 1);

    int pvFirst = 0;
    pos->pvEnd = 0;

    for (pos->pvIndex = 0; pos->pvIndex < pos->pvCount && !stop_requested(pos); pos->pvIndex++) {
      // Lines are searched within groups of equal tablebase rank.
      if (pos->pvIndex == pos->pvEnd) {
        pvFirst = pos->pvEnd;
        for (pos->pvEnd++; pos->pvEnd < rm->size; pos->pvEnd++)
          if (rm->move[pos->pvEnd].tbRank != rm->move[pvFirst].tbRank)
            break;
      }

      pos->maxPlyReached = 0;
      RootMove *line = &rm->move[pos->pvIndex];

      // A result the tablebases decide is not searched.
      if (std::abs(line->tbRank) > 1000) {
        line->score = line->tbValue;
        alpha = -VALUE_INFINITE;
        beta = VALUE_INFINITE;
        goto skip_search;
      }

      // Aspiration window around the previous score, with the contempt
      // leaning with that score.
      if (pos->rootDepth >= 5) {
        Value p = line->prevScore;
        delta = 20;
        alpha = std::max(p - 20, -VALUE_INFINITE);
        beta = std::min(p + 20, VALUE_INFINITE);
        int dct = base_ct + 88 * p / (std::abs(p) + 200);
        pos->contemptScore = signed_contempt(dct, dct / 2);
      }

      for (int failedHighCount = 0;;) {
        Depth adjustedDepth = std::max(1, pos->rootDepth - failedHighCount);
        bestScore = search_PV(pos, ss, alpha, beta, adjustedDepth);

        stable_sort(rm->move + pos->pvIndex, pos->pvEnd - pos->pvIndex);

        if (stop_requested(pos))
          break;

        // Tell the interface about a long fail before the re-search.
        if (isMain && pos->pvCount == 1 && (bestScore <= alpha || bestScore >= beta) &&
            time_elapsed() > CurrmoveDelay)
          uci_print_pv(pos, pos->rootDepth, alpha, beta);

        if (bestScore <= alpha) {
          beta = (alpha + beta) / 2;
          alpha = std::max(bestScore - delta, -VALUE_INFINITE);
          failedHighCount = 0;
          if (isMain)
            Signals.stopOnPonderhit.store(0, std::memory_order_seq_cst);
        } else if (bestScore >= beta) {
          beta = std::min(bestScore + delta, VALUE_INFINITE);
          failedHighCount++;
        } else
          break;

        delta += delta / 4 + 5;
      }

      stable_sort(rm->move + pvFirst, pos->pvIndex + 1 - pvFirst);

    skip_search:
      if (isMain && (stop_requested(pos) || pos->pvIndex + 1 == pos->pvCount || time_elapsed() > CurrmoveDelay))
        uci_print_pv(pos, pos->rootDepth, alpha, beta);
    }

    if (!stop_requested(pos))
      pos->doneDepth = pos->rootDepth;

    if (rm->move[0].pv[0] != lastBestMove) {
      lastBestMove = rm->move[0].pv[0];
      lastBestMoveDepth = pos->rootDepth;
    }

    // "go mate N": stop once a mate that short is found. The lines are
    // sorted, so the first root move holds the best score; bestScore is
    // that of the last line searched, which with several lines is not the
    // best one.
    Value best = rm->move[0].score;
    if (Limits.mate && best >= VALUE_MATE_IN_MAX_PLY && VALUE_MATE - best <= 2 * Limits.mate)
      Signals.stop.fetch_or(STOP_LIMIT, std::memory_order_seq_cst);

    if (!isMain)
      continue;

    // On the clock: stop early when the best move is stable and the score
    // is not falling; think longer when it keeps changing.
    if (time_uses_clock() && !Signals.stop.load(std::memory_order_seq_cst) &&
        !Signals.stopOnPonderhit.load(std::memory_order_seq_cst)) {
      double fallingEval = (314 + 9 * (mainThread.previousScore - bestScore)) / 581.0;
      fallingEval = std::clamp(fallingEval, 0.5, 1.5);

      timeReduction = lastBestMoveDepth + 10 < pos->doneDepth ? 1.95 : 1.0;
      double reduction = (1.25 + mainThread.previousTimeReduction) / (2.25 * timeReduction);

      for (int i = 0; i < Threads.threadCount; i++) {
        totalBestMoveChanges += double(Threads.pos[i]->bestMoveChangeCount.load(std::memory_order_relaxed));
        Threads.pos[i]->bestMoveChangeCount.store(0, std::memory_order_relaxed);
      }
      double bestMoveInstability = 1 + totalBestMoveChanges / Threads.threadCount;

      if (rm->size == 1 ||
          double(time_elapsed()) > Time.optimumTime * fallingEval * reduction * bestMoveInstability) {
        // A ponder search waits for "ponderhit" before it stops.
        if (limits_ponder())
          Signals.stopOnPonderhit.store(1, std::memory_order_seq_cst);
        else
          Signals.stop.fetch_or(STOP_LIMIT, std::memory_order_seq_cst);
      }
    }
  }

  if (isMain)
    mainThread.previousTimeReduction = timeReduction;
}

// ---- Starting a search and the main thread ----

void start_thinking(Position *pos) {
  // A search still winding down must end first.
  if (Signals.searching.load())
    thread_wait_until_sleeping(Threads.pos[0]);

  Signals.stop.store(0, std::memory_order_seq_cst);
  Signals.stopOnPonderhit.store(0, std::memory_order_seq_cst);

  Position *p0 = Threads.pos[0];
  RootMoves *rm = p0->rootMoves;

  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(pos, list);
  int numSearchMoves = std::clamp(Limits.num_searchmoves, 0, MAX_MOVES);
  rm->size = 0;
  for (ExtMove *m = list; m < end; m++) {
    bool wanted = !numSearchMoves;
    for (int i = 0; i < numSearchMoves && !wanted; i++)
      wanted = Limits.searchmoves[i] == m->move;
    if (wanted)
      rm->move[rm->size++].pv[0] = m->move;
  }

  // Tablebase settings of this search, and the root ranking when the root
  // position is in the tables.
  TB_RootInTB = 0;
  TB_UseRule50 = option_value(OPT_TB_50_MOVE_RULE);
  TB_ProbeDepth = option_value(OPT_TB_PROBE_DEPTH);
  TB_Cardinality = option_value(OPT_TB_PROBE_LIMIT);
  if (TB_Cardinality > TB_MaxCardinality) {
    TB_Cardinality = TB_MaxCardinality;
    TB_ProbeDepth = 0;
  }
  TB_CardinalityDTM = option_value(OPT_TB_USE_DTM) ? std::min(TB_MaxCardinalityDTM, TB_Cardinality) : 0;

  int piecesCount = popcount(pieces(pos));
  if (rm->size > 0 && piecesCount <= TB_Cardinality && !castling_rights(pos)) {
    int dtzRanked = TB_root_probe_dtz(pos, rm);
    TB_RootInTB = dtzRanked ? 1 : TB_root_probe_wdl(pos, rm);
    if (TB_RootInTB) {
      int dtmRanked = piecesCount <= TB_CardinalityDTM ? TB_root_probe_dtm(pos, rm) : 0;
      stable_sort(rm->move, rm->size);
      // With exact rankings nothing is gained by probing below the root; a
      // WDL-only win keeps probing to find the way.
      if (dtzRanked || dtmRanked || rm->move[0].tbRank <= 0)
        TB_Cardinality = 0;
    }
  }
  if (!TB_RootInTB)
    for (int i = 0; i < rm->size; i++)
      rm->move[i].tbRank = 0;

  // Every thread gets the root moves and the root position with its recent
  // history, for the repetition tests.
  int n = std::min(std::max(int(pos->state->reversiblePlies), 7), 99);
  for (int t = 0; t < Threads.threadCount; t++) {
    Position *th = Threads.pos[t];
    th->maxPlyReached = th->nullVerifyParity = th->nullVerifyPly = th->rootDepth = 0;
    th->tbHitCount.store(0, std::memory_order_relaxed);
    th->nodeCount.store(0, std::memory_order_relaxed);
    th->shuffleExtCount = 0;

    th->rootMoves->size = rm->size;
    for (int i = 0; i < rm->size; i++) {
      RootMove *dst = &th->rootMoves->move[i];
      const RootMove *src = &rm->move[i];
      dst->tbRank = src->tbRank;
      dst->tbValue = src->tbValue;
      dst->pv[0] = src->pv[0];
      dst->pvLength = 1;
      dst->score = dst->prevScore = -VALUE_INFINITE;
      dst->seldepth = 0;
    }

    pos_copy_board(th, pos);
    for (int k = 0; k <= n; k++)
      stack_copy_leading(&th->stack[k], pos->state - n + k);
    th->state = th->stack + n;
    (th->state - 1)->endMoves = th->moveList;
    pos_set_check_info(th);
  }

  if (TB_RootInTB)
    p0->tbHitCount.store(uint64_t(rm->size), std::memory_order_relaxed);

  Signals.searching.store(1);
  thread_wake_up(p0, THREAD_SEARCH);
}

namespace {

// The steps of the main thread's search, in the order mainthread_search
// takes them.

// Contempt in centipawns of an endgame pawn. In analysis it may be off or
// held for one colour only.
void set_contempt(Color us) {
  base_ct = option_value(OPT_CONTEMPT) * PawnValueEg / 100;
  if (Limits.infinite || option_value(OPT_ANALYSE_MODE)) {
    const char *s = option_string_value(OPT_ANALYSIS_CONTEMPT);
    if (!std::strcmp(s, "off"))
      base_ct = 0;
    else if ((!std::strcmp(s, "white") && us == BLACK) || (!std::strcmp(s, "black") && us == WHITE))
      base_ct = -base_ct;
  }
}

// Asks the book; a book move that is one of the root moves becomes the
// first of them. True when the book answered.
bool play_book_move(Position *pos) {
  RootMoves *rm = pos->rootMoves;
  Move bookMove = pb_probe(pos);
  for (int i = 0; bookMove && i < rm->size; i++)
    if (rm->move[i].pv[0] == bookMove) {
      std::swap(rm->move[0], rm->move[i]);
      return true;
    }
  return false;
}

// Wakes the other threads and searches with them until the main thread's
// iterative deepening ends.
void search_with_all_threads(Position *pos) {
  for (int i = 0; i < Threads.threadCount; i++)
    Threads.pos[i]->bestMoveChangeCount.store(0, std::memory_order_relaxed);
  for (int i = 1; i < Threads.threadCount; i++)
    thread_wake_up(Threads.pos[i], THREAD_SEARCH);
  thread_search(pos);
}

// In ponder and infinite mode "bestmove" waits for "stop" or "ponderhit",
// whatever limit ended the search.
void wait_for_stop_or_ponderhit(Position *pos) {
  pthread_mutex_lock(&Signals.lock);
  if (!(Signals.stop.load(std::memory_order_seq_cst) & STOP_COMMAND) && (limits_ponder() || Limits.infinite)) {
    Signals.sleeping = 1;
    pthread_mutex_unlock(&Signals.lock);
    thread_wait(pos, &Signals.stop, STOP_COMMAND);
  } else
    pthread_mutex_unlock(&Signals.lock);
}

// Mated or stalemated at the root: the empty move, after a line with the
// score.
void report_no_legal_move(Position *pos) {
  char buf[16];
  RootMoves *rm = pos->rootMoves;
  rm->size = 1;
  rm->move[0].pv[0] = MOVE_NONE;
  rm->move[0].pvLength = 1;
  pthread_mutex_lock(&ioMutex);
  printf("info depth 0 score %s\n", uci_value(buf, checkers(pos) ? -VALUE_MATE : VALUE_DRAW));
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

// Thread voting: each thread backs its best move with its score above the
// worst and its completed depth. Only a single-line search without a
// depth limit votes, and not after a book move; otherwise the main thread
// answers.
Position *choose_best_thread(Position *pos, bool bookMoveUsed) {
  RootMoves *rm = pos->rootMoves;
  Position *bestThread = pos;
  if (option_value(OPT_MULTI_PV) == 1 && !bookMoveUsed && !Limits.depth && rm->move[0].pv[0]) {
    static Move voteMoves[MAX_THREADS];
    static int64_t voteTotals[MAX_THREADS];
    int voteCount = 0;

    Value minScore = rm->move[0].score;
    for (int i = 1; i < Threads.threadCount; i++)
      minScore = std::min(minScore, Threads.pos[i]->rootMoves->move[0].score);

    auto vote_slot = [&](Move m) {
      for (int k = 0; k < voteCount; k++)
        if (voteMoves[k] == m)
          return k;
      voteMoves[voteCount] = m;
      voteTotals[voteCount] = 0;
      return voteCount++;
    };

    for (int i = 0; i < Threads.threadCount; i++) {
      const Position *th = Threads.pos[i];
      const RootMove *first = &th->rootMoves->move[0];
      voteTotals[vote_slot(first->pv[0])] += int64_t(first->score - minScore + 14) * th->doneDepth;
    }

    for (int i = 1; i < Threads.threadCount; i++) {
      Position *th = Threads.pos[i];
      if (voteTotals[vote_slot(th->rootMoves->move[0].pv[0])] >
          voteTotals[vote_slot(bestThread->rootMoves->move[0].pv[0])])
        bestThread = th;
    }
  }
  return bestThread;
}

// "bestmove" with the best thread's first move, and a ponder move: the
// second move of its line or, without one, the reply the table knows.
void print_bestmove(Position *pos, Position *bestThread) {
  char buf[16];
  pthread_mutex_lock(&ioMutex);
  RootMove *best = &bestThread->rootMoves->move[0];
  printf("bestmove %s", uci_move(buf, best->pv[0], pos->isChess960));

  if (best->pvLength <= 1 && best->pv[0]) {
    Move m = best->pv[0];
    do_move(pos, m, gives_check(pos, pos->state, m));
    int found;
    TTSlot *slot = tt_probe(pos->state->key, &found);
    if (found) {
      Move reply = tt_slot_move(slot);
      ExtMove legal[MAX_MOVES];
      ExtMove *legalEnd = generate_legal(pos, legal);
      for (ExtMove *l = legal; l < legalEnd; l++)
        if (l->move == reply) {
          best->pv[best->pvLength++] = reply;
          break;
        }
    }
    undo_move(pos, m);
  }
  if (best->pvLength > 1)
    printf(" ponder %s", uci_move(buf, best->pv[1], pos->isChess960));

  printf("\n");
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

}  // namespace

void mainthread_search() {
  Position *pos = Threads.pos[0];
  RootMoves *rm = pos->rootMoves;
  const Color us = side_to_move(pos);

  time_init(us, pos->gamePly);
  time_arm_timer();
  TT.generation = uint8_t(TT.generation + 8);
  set_contempt(us);

  // The book first (not in analysis, nor for a mate search), else the search.
  bool bookMoveUsed = false;
  if (rm->size > 0) {
    bookMoveUsed = !Limits.infinite && !Limits.mate && play_book_move(pos);
    if (!bookMoveUsed)
      search_with_all_threads(pos);
  }

  wait_for_stop_or_ponderhit(pos);
  Signals.stop.fetch_or(STOP_COMMAND, std::memory_order_seq_cst);
  time_disarm_timer();

  if (!rm->size)
    report_no_legal_move(pos);
  else if (!bookMoveUsed)
    for (int i = 1; i < Threads.threadCount; i++)
      thread_wait_until_sleeping(Threads.pos[i]);

  if (Limits.npmsec)
    Time.availableNodes += Time.increment - int64_t(threads_nodes_searched());

  Position *bestThread = choose_best_thread(pos, bookMoveUsed);
  mainThread.previousScore = bestThread->rootMoves->move[0].score;
  if (bestThread != pos)
    uci_print_pv(bestThread, bestThread->doneDepth, -VALUE_INFINITE, VALUE_INFINITE);

  print_bestmove(pos, bestThread);
}
