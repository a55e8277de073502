// Korvale: the UCI options table, the "setoption" command and the option
// lines of "uci".
//
// Every other module reads an option by its row when it needs it
// (option_value, option_string_value, declared with the row numbers in
// protocol.h); nothing caches option values across searches.
#pragma once

#include <cstdint>

#include "protocol.h"

enum : int32_t {
  OPT_TYPE_CHECK = 0,
  OPT_TYPE_SPIN = 1,
  OPT_TYPE_BUTTON = 2,
  OPT_TYPE_STRING = 3,
  OPT_TYPE_COMBO = 4,
  OPT_TYPE_DISABLED = 5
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

// Sets an option from text. Returns 1 if an option of that name exists,
// whether or not the value was accepted.
int option_set_by_name(const char *name, const char *value);

// The "setoption" command on its argument text ("name X [value Y]").
void setoption(const char *args);
