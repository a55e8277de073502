// Korvale: the UCI options table, the "setoption" command and the option
// lines of "uci".
//
// Every other module reads an option by its index when it needs it
// (option_value, option_string_value); nothing caches option values across
// searches.
#pragma once

#include <cstdint>

enum : int32_t {
  OPT_TYPE_CHECK = 0,
  OPT_TYPE_SPIN = 1,
  OPT_TYPE_BUTTON = 2,
  OPT_TYPE_STRING = 3,
  OPT_TYPE_COMBO = 4,
  OPT_TYPE_DISABLED = 5
};

// Row numbers of the options table.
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

struct Option {
  const char *name;
  int32_t type;
  int32_t def, minVal, maxVal;
  const char *defString;  // string default; for a combo "Default var A var B ..."
  void (*onChange)(Option *opt);
  int32_t value;
  char *valString;  // owned copy; "<empty>" for an unset string option
};

// OPT_COUNT rows followed by a row whose name is null.
extern Option optionsMap[OPT_COUNT + 1];

void options_init();
void options_free();
void print_options();

int option_value(int idx);
const char *option_string_value(int idx);

// Sets an option from text. Returns 1 if an option of that name exists,
// whether or not the value was accepted.
int option_set_by_name(const char *name, const char *value);

// The "setoption" command on its argument text ("name X [value Y]").
void setoption(const char *args);
