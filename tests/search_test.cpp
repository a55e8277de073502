// The search's own tables and bookkeeping: reduction and move-count tables,
// history bonuses and their gravity, killer/counter/continuation updates,
// the root-move order, and the time budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "misc.h"
#include "search.h"
#include "support/test_board.h"
#include "timeman.h"
#include "uci.h"
#include "ucioption.h"

using namespace korvale_test;

TEST(SearchTables, ReductionsAndMoveCounts) {
  search_init();
  const int firstReductions[10] = {0, 0, 15, 25, 31, 36, 41, 44, 47, 50};
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(Reductions[i], firstReductions[i]) << i;
  EXPECT_EQ(Reductions[255], 126);

  const int notImproving[16] = {2, 3, 4, 7, 10, 15, 20, 27, 34, 43, 52, 63, 74, 87, 100, 115};
  const int improving[16] = {5, 6, 9, 14, 21, 30, 41, 54, 69, 86, 105, 126, 149, 174, 201, 230};
  for (int d = 0; d < 16; d++) {
    EXPECT_EQ(FutilityMoveCounts[0][d], notImproving[d]) << d;
    EXPECT_EQ(FutilityMoveCounts[1][d], improving[d]) << d;
  }
}

TEST(History, BonusAndGravity) {
  EXPECT_EQ(stat_bonus(1), 33);
  EXPECT_EQ(stat_bonus(2), 258);
  EXPECT_EQ(stat_bonus(17), 10593);
  EXPECT_EQ(stat_bonus(18), 0);  // beyond depth 17 no update at all

  int16_t h = 1234;
  history_update(&h, 0, 10692);
  EXPECT_EQ(h, 1234);

  // The largest bonus drives an entry to the divisor, where it stays.
  struct Case {
    int divisor;
    bool continuation;
  } cases[] = {{10692, false}, {29952, true}};
  for (const Case &c : cases) {
    int16_t e = 0;
    for (int i = 0; i < 200; i++)
      c.continuation ? cmh_update(&e, 10593 + 10593 / 4) : history_update(&e, 10593, c.divisor);
    EXPECT_EQ(e, c.divisor);
    for (int i = 0; i < 200; i++)
      c.continuation ? cmh_update(&e, -(10593 + 10593 / 4)) : history_update(&e, -10593, c.divisor);
    EXPECT_EQ(e, -c.divisor);
  }
}

namespace {

// A board with zeroed history tables and a stack whose earlier plies hold
// the given moves (a null move or no move where asked).
struct HistoryBoard : TestBoard {
  struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
  };
  std::unique_ptr<void, FreeDeleter> cmhMem{std::calloc(1, sizeof(CmhTable))};
  std::unique_ptr<void, FreeDeleter> counterMem{std::calloc(1, sizeof(CounterMoveStat))};
  std::unique_ptr<void, FreeDeleter> fromToMem{std::calloc(1, sizeof(FromToStat))};

  explicit HistoryBoard(const std::string &fen) {
    set(fen);
    pos->cmh = static_cast<PieceToTable(*)[64]>(cmhMem.get());
    std::memset(static_cast<void *>(pos->cmh[0][0]), 0xFF, sizeof(PieceToTable));
    pos->counterMoveTable = static_cast<Move(*)[64]>(counterMem.get());
    pos->fromToHistory = static_cast<int16_t(*)[4096]>(fromToMem.get());
    for (int i = 1; i <= 7; i++) {
      (pos->state - i)->cmhSlice = pos->cmh[0][0];
      (pos->state - i)->plyMove = MOVE_NONE;
    }
    pos->state->killerMoves[0] = pos->state->killerMoves[1] = MOVE_NONE;
  }

  // The earlier ply `back` plies up played a real move of piece pc to `to`.
  void earlier_move(int back, Move m, Piece pc) {
    (pos->state - back)->plyMove = m;
    (pos->state - back)->cmhSlice = pos->cmh[pc][to_sq(m)];
  }
};

}  // namespace

TEST(History, UpdateStatsKillersCounterAndContinuation) {
  // After 1.e4 (white pawn to e4), black replies.
  HistoryBoard b("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  StackEntry *ss = b->state;
  Move e4 = make_move(SQ_E2, SQ_E4);
  b.earlier_move(1, e4, W_PAWN);
  (ss - 2)->plyMove = MOVE_NULL;  // a null move two plies up: its slice is skipped
  (ss - 2)->cmhSlice = b->cmh[0][0];

  Move e5 = make_move(SQ_E7, SQ_E5), c5 = make_move(SQ_C7, SQ_C5), d5 = make_move(SQ_D7, SQ_D5);
  Move quiets[] = {c5};
  update_stats(b.get(), ss, e5, quiets, 1, 258);

  EXPECT_EQ(ss->killerMoves[0], e5);
  EXPECT_EQ(b->counterMoveTable[W_PAWN][SQ_E4], e5);
  EXPECT_EQ(b->fromToHistory[BLACK][from_to(e5)], 258);
  EXPECT_EQ(b->fromToHistory[BLACK][from_to(c5)], -258);
  EXPECT_EQ(b->cmh[W_PAWN][SQ_E4][B_PAWN][SQ_E5], 258);
  EXPECT_EQ(b->cmh[W_PAWN][SQ_E4][B_PAWN][SQ_C5], -258);
  // The sentinel of the null-move ply is untouched.
  EXPECT_EQ(b->cmh[0][0][B_PAWN][SQ_E5], -1);

  // The same killer again is not duplicated; a new one pushes it second.
  update_stats(b.get(), ss, e5, nullptr, 0, 33);
  EXPECT_EQ(ss->killerMoves[0], e5);
  EXPECT_EQ(ss->killerMoves[1], MOVE_NONE);
  update_stats(b.get(), ss, d5, nullptr, 0, 33);
  EXPECT_EQ(ss->killerMoves[0], d5);
  EXPECT_EQ(ss->killerMoves[1], e5);

  // No counter move is recorded after a null move.
  HistoryBoard n("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  (n->state - 1)->plyMove = MOVE_NULL;
  update_stats(n.get(), n->state, e5, nullptr, 0, 33);
  EXPECT_EQ(n->counterMoveTable[piece_on(n.get(), to_sq(MOVE_NULL))][to_sq(MOVE_NULL)], MOVE_NONE);
}

TEST(RootMoves, StableSortByRankScoreAndPreviousScore) {
  struct Entry {
    int tbRank;
    Value score, prevScore;
    Move id;
  };
  const Entry input[] = {
      {0, 10, 0, 1}, {0, 30, 0, 2}, {0, 10, 5, 3}, {1000, -500, 0, 4}, {0, 30, 0, 5}, {0, -VALUE_INFINITE, 99, 6},
  };
  std::vector<RootMove> moves;
  for (const Entry &e : input) {
    RootMove rm{};
    rm.tbRank = e.tbRank;
    rm.score = e.score;
    rm.prevScore = e.prevScore;
    rm.pv[0] = e.id;
    moves.push_back(rm);
  }
  stable_sort(moves.data(), int(moves.size()));
  std::vector<Move> order;
  for (const RootMove &rm : moves)
    order.push_back(rm.pv[0]);
  // Tablebase rank first, then score, then the previous score; equal
  // records keep their order (2 before 5).
  EXPECT_EQ(order, (std::vector<Move>{4, 2, 5, 3, 1, 6}));
}

namespace {

struct Budget {
  int64_t optimum, maximum;
};

Budget budget(int time, int inc, int movestogo, int ply, bool ponder = false) {
  static bool ready = [] {
    options_init();
    return true;
  }();
  (void)ready;
  option_set_by_name("Ponder", ponder ? "true" : "false");
  std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
  Limits.time[WHITE] = time;
  Limits.inc[WHITE] = inc;
  Limits.movestogo = movestogo;
  time_init(WHITE, ply);
  return {Time.optimumTime, Time.maximumTime};
}

}  // namespace

TEST(TimeManagement, BudgetsFromTheClock) {
  // Defaults: Minimum Thinking Time 20, Move Overhead 30.
  Budget last = budget(10000, 0, 1, 20);
  EXPECT_EQ(last.optimum, 20 + 10000 - 3 * 30);
  EXPECT_EQ(last.maximum, 20 + 10000 - 3 * 30);

  // A negative "movestogo" skips the horizons: the whole clock less the
  // move overhead.
  Budget negative = budget(10000, 0, -3, 20);
  EXPECT_EQ(negative.optimum, 10000 - 30);
  EXPECT_EQ(negative.maximum, 10000 - 30);

  Budget none = budget(0, 0, 0, 0);
  EXPECT_EQ(none.optimum, 20);
  EXPECT_EQ(none.maximum, 20);

  // Without "movestogo" the maximum is several times the optimum, and both
  // grow with the increment.
  Budget plain = budget(60000, 0, 0, 20);
  Budget withInc = budget(60000, 1000, 0, 20);
  EXPECT_GT(plain.maximum, 3 * plain.optimum);
  EXPECT_LT(plain.maximum, 60000);
  EXPECT_GT(withInc.optimum, plain.optimum);
  EXPECT_GT(withInc.maximum, plain.maximum);

  // Pondering makes the optimum a quarter larger.
  Budget pondering = budget(60000, 0, 0, 20, true);
  EXPECT_EQ(pondering.optimum, plain.optimum + plain.optimum / 4);
  EXPECT_EQ(pondering.maximum, plain.maximum);
  option_set_by_name("Ponder", "false");
}

// No budget reaches past the clock less the move overhead (30 ms), not
// even to honour the minimum thinking time (20 ms): a move due after the
// flag falls loses the game.
TEST(TimeManagement, NoBudgetPastTheClockLessTheOverhead) {
  for (int time : {1, 10, 30, 31, 45, 50, 100, 1000, 100000})
    for (int movestogo : {0, 1, 2, 40, -3})
      for (bool ponder : {false, true}) {
        SCOPED_TRACE("time " + std::to_string(time) + " movestogo " + std::to_string(movestogo) +
                     (ponder ? " ponder" : ""));
        Budget b = budget(time, 0, movestogo, 20, ponder);
        int usable = std::max(time - 30, 0);
        EXPECT_LE(b.optimum, usable);
        EXPECT_LE(b.maximum, usable);
        EXPECT_GE(b.optimum, 0);
        EXPECT_GE(b.maximum, 0);
      }
  option_set_by_name("Ponder", "false");
  // With time to spare the minimum thinking time still holds.
  EXPECT_EQ(budget(60, 0, 1, 20).maximum, 20);
  EXPECT_EQ(budget(0, 0, 0, 0).maximum, 20);
}

// The timer thread stops the search on time by itself, with no search
// thread polling the clock; it waits while pondering, and a disarmed timer
// sets nothing. (Only "eventually" is asserted: a loaded machine may wake
// the timer late, never early.)
TEST(TimeManagement, TimerStopsOnItsOwn) {
  budget(0, 0, 0, 0);  // options ready
  auto stopped_within = [](int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      if (Signals.stop.load() & STOP_LIMIT)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return (Signals.stop.load() & STOP_LIMIT) != 0;
  };
  struct Case {
    int movetime, time;
  } cases[] = {{30, 0}, {0, 100}, {0, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE("movetime " + std::to_string(c.movetime) + " time " + std::to_string(c.time));
    std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
    Limits.movetime = c.movetime;
    Limits.time[WHITE] = c.time;
    Limits.startTime = now_ms();
    time_init(WHITE, 20);
    Signals.stop.store(0);
    time_arm_timer();
    EXPECT_TRUE(stopped_within(10000));
    time_disarm_timer();
  }

  // Disarmed before its deadline: no stop, however long one waits. The
  // deadline is far enough away that a loaded machine cannot reach it
  // between the two calls (with a clock of 5 ms it has passed at once).
  std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
  Limits.movetime = 1000;
  Limits.startTime = now_ms();
  time_init(WHITE, 20);
  Signals.stop.store(0);
  time_arm_timer();
  time_disarm_timer();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(Signals.stop.load(), 0);

  // Pondering: the clock counts only after "ponderhit".
  std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
  Limits.movetime = 10;
  Limits.ponder = 1;
  Limits.startTime = now_ms();
  time_init(WHITE, 20);
  Signals.stop.store(0);
  time_arm_timer();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Signals.stop.load(), 0);
  std::atomic_ref<int32_t>(Limits.ponder).store(0);
  EXPECT_TRUE(stopped_within(10000));
  time_disarm_timer();

  // Depth, node and mate limits and nodes-as-time need no timer.
  std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
  Limits.depth = 3;
  Limits.startTime = now_ms() - 100000;
  time_init(WHITE, 20);
  Signals.stop.store(0);
  time_arm_timer();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Signals.stop.load(), 0);
  time_disarm_timer();
  Signals.stop.store(0);
}

TEST(TimeManagement, NodesAsTime) {
  budget(0, 0, 0, 0);  // options ready
  option_set_by_name("nodestime", "100");
  Time.availableNodes = 0;
  std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
  Limits.time[WHITE] = 5000;
  Limits.inc[WHITE] = 50;
  time_init(WHITE, 0);
  // The first move of the game starts with nodestime x clock nodes.
  EXPECT_EQ(Time.availableNodes, 500000);
  EXPECT_EQ(Limits.time[WHITE], 500000);
  EXPECT_EQ(Limits.inc[WHITE], 5000);
  EXPECT_EQ(Limits.npmsec, 100);
  EXPECT_GT(Time.optimumTime, 20);

  // Clocks whose node counts pass 2^31 keep their size: the budgets are a
  // share of the whole count, never of a wrapped one.
  struct Case {
    int npmsec, time, inc;
  } cases[] = {{1000, 2200000, 0}, {10000, 600000, 1000}, {10000, INT32_MAX, INT32_MAX}, {7, 1000, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE("nodestime " + std::to_string(c.npmsec) + " time " + std::to_string(c.time));
    option_set_by_name("nodestime", std::to_string(c.npmsec).c_str());
    Time.availableNodes = 0;
    std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
    Limits.time[WHITE] = c.time;
    Limits.inc[WHITE] = c.inc;
    time_init(WHITE, 20);
    int64_t nodes = int64_t(c.npmsec) * c.time;
    EXPECT_EQ(Time.availableNodes, nodes);
    EXPECT_EQ(Time.increment, int64_t(c.npmsec) * c.inc);
    // At least a sixtieth of the clock for this move, at most all of it.
    EXPECT_GE(Time.optimumTime, nodes / 60);
    EXPECT_GE(Time.maximumTime, Time.optimumTime);
    EXPECT_LE(Time.maximumTime, nodes);
  }
  option_set_by_name("nodestime", "0");
}
