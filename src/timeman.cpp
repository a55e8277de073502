// Korvale: time management.
//
// The budget for a move is found by imagining 1 .. 50 moves still to play
// on the present clock (plus the increments they would bring) and sharing
// the time among them by a move-importance curve that falls off after the
// middle of the game; the smallest share over all these horizons wins.
#include "timeman.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include <pthread.h>
#include <time.h>

#include "misc.h"
#include "protocol.h"
#include "thread.h"

TimeManagement Time;

namespace {

constexpr int MoveHorizon = 50;
constexpr int OverheadCountCap = 40;
constexpr double XScale = 6.85;
constexpr double XShift = 64.5;
constexpr double Skew = 0.171;
constexpr double MaxRatio = 7.3;
constexpr double StealRatio = 0.34;
constexpr double SmallestPositiveDouble = 2.2250738585072014e-308;

// How much a move at game ply p matters for the result: close to 1 in the
// opening, falling off around ply 64. Never 0.
double move_importance(int ply) {
  return std::pow(1 + std::exp((ply - XShift) / XScale), -Skew) + SmallestPositiveDouble;
}

enum TimeKind { OptimumTime, MaximumTime };

// This move's share of myTime if movesToGo moves remain; importance[i] is
// the importance of our i-th move from now. The maximum budget may take up
// to MaxRatio times its importance, or steal a part of the later moves'
// time.
int64_t remaining(int64_t myTime, int movesToGo, const double *importance, int slowMover, TimeKind kind) {
  double TMaxRatio = kind == OptimumTime ? 1 : MaxRatio;
  double TStealRatio = kind == OptimumTime ? 0 : StealRatio;

  double thisMoveImportance = importance[0] * slowMover / 100.0;
  double otherMovesImportance = 0;
  for (int i = 1; i < movesToGo; i++)
    otherMovesImportance += importance[i];

  double ratio1 =
      (TMaxRatio * thisMoveImportance) / (TMaxRatio * thisMoveImportance + otherMovesImportance);
  double ratio2 = (thisMoveImportance + TStealRatio * otherMovesImportance) /
                  (thisMoveImportance + otherMovesImportance);

  return int64_t(double(myTime) * std::min(ratio1, ratio2));
}

}  // namespace

bool time_uses_clock() {
  return !(Limits.mate | Limits.movetime | Limits.depth | Limits.nodes | Limits.infinite);
}

int64_t time_elapsed() {
  if (Limits.npmsec)
    return int64_t(threads_nodes_searched());
  return now_ms() - Time.startTime;
}

void time_init(Color us, int ply) {
  int minThinkingTime = option_value(OPT_MIN_THINKING_TIME);
  int moveOverhead = option_value(OPT_MOVE_OVERHEAD);
  int slowMover = option_value(OPT_SLOW_MOVER);
  int npmsec = option_value(OPT_NODES_TIME);

  // Everything below is counted in 64 bits: a clock in nodes (nodestime
  // up to 10000 nodes a millisecond) passes 2^31 with a clock of a few
  // minutes, and an interface may send any number.
  int64_t myTime = Limits.time[us];
  int64_t myInc = Limits.inc[us];

  // Nodes as time: the clock is counted in nodes from here on. The game's
  // node budget is fixed on its first move and then carried from move to
  // move. Limits keeps the clock and increment in nodes too, clamped to
  // its fields.
  if (npmsec) {
    if (!Time.availableNodes)
      Time.availableNodes = int64_t(npmsec) * myTime;
    myTime = Time.availableNodes;
    myInc *= npmsec;
    Limits.time[us] = int32_t(std::clamp<int64_t>(myTime, INT32_MIN, INT32_MAX));
    Limits.npmsec = npmsec;
    Limits.inc[us] = int32_t(std::clamp<int64_t>(myInc, INT32_MIN, INT32_MAX));
  }
  Time.increment = myInc;

  Time.startTime = Limits.startTime;
  Time.optimumTime = Time.maximumTime = std::max<int64_t>(myTime, minThinkingTime);

  int maxMTG = Limits.movestogo ? std::min(Limits.movestogo, MoveHorizon) : MoveHorizon;

  // The importance of each of our next moves, worked out once: every
  // horizon below sums a prefix of the same list.
  double importance[MoveHorizon];
  for (int i = 0; i < MoveHorizon; i++)
    importance[i] = move_importance(ply + 2 * i);

  // Try every number of moves still to play up to the horizon and keep the
  // smallest budgets; a negative "movestogo" skips the loop.
  for (int hypMTG = 1; hypMTG <= maxMTG; hypMTG++) {
    int64_t hypMyTime = std::max<int64_t>(
        myTime + myInc * (hypMTG - 1) - int64_t(moveOverhead) * (2 + std::min(hypMTG, OverheadCountCap)), 0);

    int64_t t1 = minThinkingTime + remaining(hypMyTime, hypMTG, importance, slowMover, OptimumTime);
    int64_t t2 = minThinkingTime + remaining(hypMyTime, hypMTG, importance, slowMover, MaximumTime);

    Time.optimumTime = std::min(t1, Time.optimumTime);
    Time.maximumTime = std::min(t2, Time.maximumTime);
  }

  // The opponent's thinking time is partly ours when we ponder.
  if (option_value(OPT_PONDER))
    Time.optimumTime += Time.optimumTime / 4;

  // Whatever the minimum thinking time and the horizons say, no budget
  // reaches past the clock less the time the move takes to reach the
  // board: with 10 ms left and 30 ms of overhead the move is due at once
  // (the first iteration still completes). A clock of 0 means none was
  // given.
  if (myTime) {
    int64_t usable = std::max<int64_t>(myTime - moveOverhead, 0);
    Time.optimumTime = std::min(Time.optimumTime, usable);
    Time.maximumTime = std::min(Time.maximumTime, usable);
  }
}

// ---- The timer ----
//
// The search threads poll the clock every 1024 nodes or so, which is only
// as punctual as their scheduling: with more threads than cores a poll can
// come late by many time slices. The timer is a thread of its own that
// sleeps until the deadline of the search and then sets the stop; a thread
// woken from sleep is scheduled promptly even on a busy machine. The polls
// stay: they serve the node limits and nodes-as-time, and the timer may be
// missing (a thread that could not be started).

namespace {

// Past its deadline while pondering, the timer looks again this often for
// the "ponderhit" that lets the clock count.
constexpr int64_t PonderRecheckMs = 2;

struct SearchTimer {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool started = false;
  bool armed = false;
  int64_t deadline = 0;  // in now_ms() terms: the first millisecond at which the search must stop
};

SearchTimer timer;

void *timer_loop(void *) {
  pthread_mutex_lock(&timer.lock);
  for (;;) {
    if (!timer.armed) {
      pthread_cond_wait(&timer.cond, &timer.lock);
      continue;
    }
    int64_t now = now_ms();
    int64_t wakeAt = timer.deadline;
    if (now >= timer.deadline) {
      if (!std::atomic_ref<int32_t>(Limits.ponder).load(std::memory_order_relaxed)) {
        // Under the lock, and only while armed: once time_disarm_timer has
        // returned, no stop from this search can reach the next one.
        Signals.stop.fetch_or(STOP_LIMIT, std::memory_order_seq_cst);
        timer.armed = false;
        continue;
      }
      wakeAt = now + PonderRecheckMs;
    }
    // now_ms() reads the wall clock, the clock of a default condition
    // variable's timed wait.
    struct timespec ts;
    ts.tv_sec = time_t(wakeAt / 1000);
    ts.tv_nsec = long(wakeAt % 1000) * 1000000L;
    pthread_cond_timedwait(&timer.cond, &timer.lock, &ts);
  }
  return nullptr;
}

// Starts the timer thread the first time it is needed; false if it cannot
// be had (the polls then stop the search alone). Called under timer.lock.
bool timer_started() {
  if (timer.started)
    return true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  timer.started = pthread_create(&handle, &attr, timer_loop, nullptr) == 0;
  pthread_attr_destroy(&attr);
  return timer.started;
}

}  // namespace

void time_arm_timer() {
  // In nodes-as-time mode the clock is counted in nodes: only the polls see it.
  if (Limits.npmsec)
    return;
  int64_t deadline;
  if (time_uses_clock())
    deadline = Time.startTime + Time.maximumTime - 10 + 1;  // elapsed > maximum - 10
  else if (Limits.movetime)
    deadline = Time.startTime + Limits.movetime;  // elapsed >= movetime
  else
    return;

  pthread_mutex_lock(&timer.lock);
  if (timer_started()) {
    timer.deadline = deadline;
    timer.armed = true;
    pthread_cond_signal(&timer.cond);
  }
  pthread_mutex_unlock(&timer.lock);
}

void time_disarm_timer() {
  pthread_mutex_lock(&timer.lock);
  if (timer.armed) {
    timer.armed = false;
    pthread_cond_signal(&timer.cond);
  }
  pthread_mutex_unlock(&timer.lock);
}

void check_time() {
  // A ponder search never stops on time: it waits for "ponderhit".
  if (std::atomic_ref<int32_t>(Limits.ponder).load(std::memory_order_relaxed))
    return;

  int64_t elapsed = time_elapsed();

  if ((time_uses_clock() && elapsed > Time.maximumTime - 10) ||
      (Limits.movetime && elapsed >= Limits.movetime) ||
      (Limits.nodes && int64_t(threads_nodes_searched()) >= Limits.nodes))
    Signals.stop.fetch_or(STOP_LIMIT, std::memory_order_seq_cst);
}
