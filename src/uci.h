// Korvale: the UCI command loop, the "go" limits, the stop signals and the
// text forms of squares, moves and scores.
#pragma once

#include <pthread.h>

#include <atomic>

#include "position.h"

struct LimitsType {
  int32_t time[2];
  int32_t inc[2];
  int32_t npmsec;
  int32_t movestogo;
  int32_t depth;
  int32_t movetime;
  int32_t mate;
  int32_t infinite;
  int32_t ponder;
  int64_t nodes;
  int64_t startTime;
  int32_t num_searchmoves;
  Move searchmoves[MAX_MOVES];
};

// Signals.stop holds bits: the command loop sets STOP_COMMAND ("stop",
// "quit", "ponderhit" once the search may end), the search sets STOP_LIMIT
// when one of its own limits (time, nodes, mate) is reached. Either bit ends
// the threads' work; in ponder and infinite mode only STOP_COMMAND lets the
// "bestmove" out.
constexpr uint8_t STOP_COMMAND = 1;
constexpr uint8_t STOP_LIMIT = 2;

struct SignalsType {
  std::atomic<uint8_t> stop;
  std::atomic<uint8_t> stopOnPonderhit;
  std::atomic<int> searching;
  int sleeping;  // guarded by lock
  pthread_mutex_t lock;
};

extern LimitsType Limits;
extern SignalsType Signals;
extern pthread_mutex_t ioMutex;

// Record stack of the command side: 215 records, the root at record 100.
constexpr int UCI_STACK_SIZE = 215;
constexpr int UCI_STACK_ROOT = 100;
constexpr int UCI_MOVE_LIST_SIZE = 1000;

void uci_loop(int argc, char **argv);

// Stops a search still in flight (running, or done and waiting for "stop" in
// ponder or infinite mode), so that its "bestmove" is printed, and waits until
// its threads are idle. Nothing happens when no search was started.
void finish_search();

// The "position" command on its argument text (modified in place).
void position(Position *pos, char *args);

char *uci_square(char *buf, Square s);
const char *uci_move(char *buf, Move m, int chess960);
Move uci_to_move(const Position *pos, char *str);
char *uci_value(char *buf, Value v);
