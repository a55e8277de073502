// Korvale: the options table and "setoption".
#include "ucioption.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "polybook.h"
#include "search.h"
#include "settings.h"
#include "tbprobe.h"
#include "thread.h"
#include "uci.h"

namespace {

const char *const optTypeStr[] = {"check", "spin", "button", "string", "combo"};

// The text of a string option that holds nothing; the tablebase and book
// loaders read it as "no file".
const char EMPTY_TEXT[] = "<empty>";

// Hash and Threads are heavy: they only become pending here and are
// applied by process_delayed_settings when no search runs.
void on_threads(Option *opt) { delayedSettings.numThreads = opt->value; }
void on_hash_size(Option *opt) { delayedSettings.ttSize = opt->value; }

// Without a table there is nothing to clear yet (the first allocation
// clears everything anyway). During a search the clearing waits for the
// next "isready", "ucinewgame", "go" or "bench".
void on_clear_hash(Option *) {
  if (!settings.ttSize)
    return;
  if (threads_searching())
    delayedSettings.clear = 1;
  else
    search_clear();
}

// Tablebases and the book are (re)loaded at once. A running search reads
// them without locks, so one still in flight (a GUI that sets them during a
// search) is stopped first: replacing them under it would free what it reads.
void on_tb_path(Option *opt) {
  finish_search();
  TB_init(opt->valString);
}
void on_book_file(Option *opt) {
  finish_search();
  pb_init(opt->valString);
}
void on_best_book_move(Option *opt) { pb_set_best_book_move(opt->value); }
void on_book_depth(Option *opt) { pb_set_book_depth(opt->value); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (ascii_lower(*a) != ascii_lower(*b))
      return false;
  return *a == *b;
}

char *copy_text(const char *s, bool lowerCase) {
  size_t len = strlen(s);
  char *copy = static_cast<char *>(malloc(len + 1));
  for (size_t i = 0; i <= len; i++)
    copy[i] = lowerCase ? ascii_lower(s[i]) : s[i];
  return copy;
}

// A combo's first word (its default choice), in lower case.
char *combo_default(const char *defString) {
  const char *end = strstr(defString, " var");
  size_t len = end ? size_t(end - defString) : strlen(defString);
  char *copy = static_cast<char *>(malloc(len + 1));
  for (size_t i = 0; i < len; i++)
    copy[i] = ascii_lower(defString[i]);
  copy[len] = 0;
  return copy;
}

}  // namespace

// clang-format off
Option optionsMap[OPT_COUNT + 1] = {
  {"Contempt",              OPT_TYPE_SPIN,   24, -100, 100,   nullptr, nullptr, 0, nullptr},
  {"Analysis Contempt",     OPT_TYPE_COMBO,  0, 0, 0,         "Off var Off var White var Black", nullptr, 0, nullptr},
  {"Threads",               OPT_TYPE_SPIN,   1, 1, 512, nullptr, on_threads, 0, nullptr},
  {"Hash",                  OPT_TYPE_SPIN,   16, 1, 2048,     nullptr, on_hash_size, 0, nullptr},
  {"Clear Hash",            OPT_TYPE_BUTTON, 0, 0, 0,         nullptr, on_clear_hash, 0, nullptr},
  {"Ponder",                OPT_TYPE_CHECK,  0, 0, 0,         nullptr, nullptr, 0, nullptr},
  {"MultiPV",               OPT_TYPE_SPIN,   1, 1, 500,       nullptr, nullptr, 0, nullptr},
  {"Skill Level",           OPT_TYPE_SPIN,   20, 0, 20,       nullptr, nullptr, 0, nullptr},
  {"Move Overhead",         OPT_TYPE_SPIN,   30, 0, 5000,     nullptr, nullptr, 0, nullptr},
  {"Minimum Thinking Time", OPT_TYPE_SPIN,   20, 0, 5000,     nullptr, nullptr, 0, nullptr},
  {"Slow Mover",            OPT_TYPE_SPIN,   84, 10, 1000,    nullptr, nullptr, 0, nullptr},
  {"nodestime",             OPT_TYPE_SPIN,   0, 0, 10000,     nullptr, nullptr, 0, nullptr},
  {"UCI_AnalyseMode",       OPT_TYPE_CHECK,  0, 0, 0,         nullptr, nullptr, 0, nullptr},
  {"UCI_Chess960",          OPT_TYPE_CHECK,  0, 0, 0,         nullptr, nullptr, 0, nullptr},
  {"TabrionPath",           OPT_TYPE_STRING, 0, 0, 0,         EMPTY_TEXT, on_tb_path, 0, nullptr},
  {"TabrionProbeDepth",     OPT_TYPE_SPIN,   1, 1, 100,       nullptr, nullptr, 0, nullptr},
  {"Tabrion50MoveRule",     OPT_TYPE_CHECK,  1, 0, 0,         nullptr, nullptr, 0, nullptr},
  {"TabrionProbeLimit",     OPT_TYPE_SPIN,   7, 0, 7,         nullptr, nullptr, 0, nullptr},
  {"TabrionUseDTM",         OPT_TYPE_CHECK,  1, 0, 0,         nullptr, nullptr, 0, nullptr},
  {"BookFile",              OPT_TYPE_STRING, 0, 0, 0,         EMPTY_TEXT, on_book_file, 0, nullptr},
  {"BestBookMove",          OPT_TYPE_CHECK,  1, 0, 0,         nullptr, on_best_book_move, 0, nullptr},
  {"BookDepth",             OPT_TYPE_SPIN,   255, 1, 255,     nullptr, on_book_depth, 0, nullptr},
  {nullptr,                 0,               0, 0, 0,         nullptr, nullptr, 0, nullptr}
};
// clang-format on

void options_init() {
  // Skill Level is not offered, and the tablebase code probes at most five
  // pieces.
  optionsMap[OPT_SKILL_LEVEL].type = OPT_TYPE_DISABLED;
  optionsMap[OPT_TB_PROBE_LIMIT].def = 5;
  optionsMap[OPT_TB_PROBE_LIMIT].maxVal = 5;

  for (Option *opt = optionsMap; opt->name; opt++) {
    switch (opt->type) {
    case OPT_TYPE_CHECK:
    case OPT_TYPE_SPIN:
      opt->value = opt->def;
      break;
    case OPT_TYPE_STRING:
      opt->valString = copy_text(opt->defString, false);
      break;
    case OPT_TYPE_COMBO:
      opt->valString = combo_default(opt->defString);
      break;
    default:  // buttons hold nothing, disabled rows are left alone
      break;
    }
  }

  // Every callback runs once with the default, so the pending settings,
  // the tablebases and the book start from a known state.
  for (Option *opt = optionsMap; opt->name; opt++)
    if (opt->type != OPT_TYPE_DISABLED && opt->onChange)
      opt->onChange(opt);
}

void options_free() {
  for (Option *opt = optionsMap; opt->name; opt++) {
    free(opt->valString);
    opt->valString = nullptr;
  }
}

// One "option name ..." line per offered option, always with the default.
void print_options() {
  for (const Option *opt = optionsMap; opt->name; opt++) {
    if (opt->type == OPT_TYPE_DISABLED)
      continue;
    printf("option name %s type %s", opt->name, optTypeStr[opt->type]);
    switch (opt->type) {
    case OPT_TYPE_CHECK:
      printf(" default %s", opt->def ? "true" : "false");
      break;
    case OPT_TYPE_SPIN:
      printf(" default %d min %d max %d", opt->def, opt->minVal, opt->maxVal);
      break;
    case OPT_TYPE_STRING:
    case OPT_TYPE_COMBO:
      printf(" default %s", opt->defString);
      break;
    default:
      break;
    }
    printf("\n");
  }
  fflush(stdout);
}

// Search threads read values while the command side may set them (a GUI
// can send "setoption" during a search): both go through relaxed atomic
// accesses, so a reader sees the old or the new value.
int option_value(int idx) {
  return std::atomic_ref<int32_t>(optionsMap[idx].value).load(std::memory_order_relaxed);
}

namespace {

void store_value(Option *opt, int32_t v) {
  std::atomic_ref<int32_t>(opt->value).store(v, std::memory_order_relaxed);
}

}  // namespace

const char *option_string_value(int idx) { return optionsMap[idx].valString; }

int option_set_by_name(const char *name, const char *value) {
  Option *opt = optionsMap;
  while (opt->name && (opt->type == OPT_TYPE_DISABLED || !equal_ignoring_case(opt->name, name)))
    opt++;
  if (!opt->name)
    return 0;

  switch (opt->type) {
  case OPT_TYPE_CHECK:
    if (strcmp(value, "true") == 0)
      store_value(opt, 1);
    else if (strcmp(value, "false") == 0)
      store_value(opt, 0);
    else
      return 1;
    break;
  case OPT_TYPE_SPIN: {
    // A number outside the range is ignored, not clamped.
    long v = strtol(value, nullptr, 10);
    if (v < opt->minVal || v > opt->maxVal)
      return 1;
    store_value(opt, int32_t(v));
    break;
  }
  case OPT_TYPE_STRING:
  case OPT_TYPE_COMBO:
    free(opt->valString);
    opt->valString = copy_text(value, opt->type == OPT_TYPE_COMBO);
    break;
  default:  // a button only runs its callback
    break;
  }

  if (opt->onChange)
    opt->onChange(opt);
  return 1;
}

// "setoption name <name> [value <value>]": the name may contain blanks and
// runs up to the word "value"; a missing or empty value reads "<empty>".
void setoption(const char *args) {
  const char *nameStart = strstr(args, "name");
  const char *nameEnd;
  const char *value = EMPTY_TEXT;

  if (!nameStart)
    nameStart = nameEnd = args + strlen(args);
  else {
    nameStart += 4;
    while (is_blank(*nameStart))
      nameStart++;
    const char *valueWord = strstr(nameStart, "value");
    if (valueWord) {
      nameEnd = valueWord;
      value = valueWord + 5;
      while (is_blank(*value))
        value++;
      if (!*value)
        value = EMPTY_TEXT;
    } else
      nameEnd = nameStart + strlen(nameStart);
    // Blanks before "value" or at the end of the line belong to no name.
    while (nameEnd > nameStart && is_blank(nameEnd[-1]))
      nameEnd--;
  }

  size_t len = size_t(nameEnd - nameStart);
  char *name = static_cast<char *>(malloc(len + 1));
  memcpy(name, nameStart, len);
  name[len] = 0;

  if (!option_set_by_name(name, value))
    fprintf(stderr, "No such option: %s\n", name);
  free(name);
}
