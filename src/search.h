// Korvale: the search. Iterative deepening on every pool thread, the
// principal-variation alpha-beta search with its quiescence search below,
// the history tables it learns from, and the main thread that starts the
// helpers, collects their results and answers "bestmove".
#pragma once

#include <atomic>
#include <cstdint>

#include "position.h"

// Late-move reductions by depth and by move number: 22.9 x ln(i).
extern int Reductions[256];
// Move-count pruning limits, [improving][depth].
extern int FutilityMoveCounts[2][16];

// The contempt of the current search in internal units (from "Contempt").
extern Value base_ct;

// What the main thread carries from one search to the next.
struct MainThreadState {
  double previousTimeReduction;
  Value previousScore;
};
extern MainThreadState mainThread;

void search_init();
void search_clear();

// Starts a search of pos (the command side's position) under Limits and
// returns at once; the pool's threads search and print "bestmove".
void start_thinking(Position *pos);
// Run by pool thread 0 for a search request.
void mainthread_search();
// Iterative deepening on one thread's own copy of the root.
void thread_search(Position *pos);

// One "info ... pv ..." line per principal variation, under ioMutex.
void uci_print_pv(Position *pos, int depth, Value alpha, Value beta);
// Stable insertion sort, best first by (tbRank, score, prevScore).
void stable_sort(RootMove *moves, int n);

// ---- History statistics ----

// Bonus for a cut-off at depth d; callers pass 0 instead beyond depth 17.
constexpr int stat_bonus(int d) { return d > 17 ? 0 : 29 * d * d + 138 * d - 134; }

// Moves entry h towards +-D by bonus b, proportionally less the closer it is.
inline void history_update(int16_t *h, int b, int D) {
  int v = *h;
  *h = int16_t(v + b - v * (b < 0 ? -b : b) / D);
}

// The continuation history is shared by all threads without locks: its
// entries are read and written as relaxed atomics, so that a lost or mixed
// update is merely a lost update (plain moves on the hardware).
inline int cmh_load(const int16_t &e) {
  return std::atomic_ref<int16_t>(const_cast<int16_t &>(e)).load(std::memory_order_relaxed);
}
inline void cmh_update(int16_t *e, int b) {
  std::atomic_ref<int16_t> h(*e);
  int v = h.load(std::memory_order_relaxed);
  h.store(int16_t(v + b - v * (b < 0 ? -b : b) / 29952), std::memory_order_relaxed);
}

void update_cm_stats(StackEntry *ss, Piece pc, Square to, int bonus);
void update_stats(Position *pos, StackEntry *ss, Move move, const Move *quiets, int quietCount, int bonus);
