// Korvale: what the command front end shares with every layer below it:
// the output lock, the limits of "go", the stop signals, the option values
// by row, the heavy settings, and the text forms of squares, moves and
// scores. It depends on the basic types only, so that the board, the
// tables, the book and the search can print and read the GUI's wishes
// without knowing the command loop.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "types.h"

// ---- The limits of the last "go" ----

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

// ---- The signals between the command loop and a running search ----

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
// Serialises blocks of output lines that the command side and the search
// threads may print at the same time.
extern pthread_mutex_t ioMutex;

// ---- Option values, read by row ----

// Row numbers of the options table (ucioption.cpp holds the table itself).
enum : int {
  OPT_CONTEMPT,
  OPT_ANALYSIS_CONTEMPT,
  OPT_THREADS,
  OPT_HASH,
  OPT_CLEAR_HASH,
  OPT_PONDER,
  OPT_MULTI_PV,
  OPT_SKILL_LEVEL,
  OPT_MOVE_OVERHEAD,
  OPT_MIN_THINKING_TIME,
  OPT_SLOW_MOVER,
  OPT_NODES_TIME,
  OPT_ANALYSE_MODE,
  OPT_CHESS960,
  OPT_TB_PATH,
  OPT_TB_PROBE_DEPTH,
  OPT_TB_50_MOVE_RULE,
  OPT_TB_PROBE_LIMIT,
  OPT_TB_USE_DTM,
  OPT_BOOK_FILE,
  OPT_BEST_BOOK_MOVE,
  OPT_BOOK_DEPTH,
  OPT_COUNT  // 22 rows
};

// Every module reads an option by its row when it needs it; nothing caches
// option values across searches. Defined with the table in ucioption.cpp.
int option_value(int idx);
const char *option_string_value(int idx);

// ---- The heavy settings ----

struct SettingsType {
  int32_t ttSize;      // megabytes
  int32_t numThreads;
  uint8_t clear;       // a clearing of the search tables is pending
};

// What is in force (all zero before the first application) and what was
// asked for; settings.h applies the one to the other.
extern SettingsType settings, delayedSettings;

// ---- Text forms ----

char *uci_square(char *buf, Square s);
const char *uci_move(char *buf, Move m, int chess960);
char *uci_value(char *buf, Value v);
