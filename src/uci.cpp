// Korvale: the UCI command loop, the position command with its game
// history, and the text forms of squares, moves and scores.
#include "uci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "benchmark.h"
#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "misc.h"
#include "movegen.h"
#include "pawns.h"
#include "polybook.h"
#include "psqt.h"
#include "search.h"
#include "settings.h"
#include "tbprobe.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

namespace {

constexpr const char *StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr int FEN_BUFFER = 128;
constexpr int HISTORY_FOLD = 100;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Tokens separated by blanks and tabs; the text is cut in place.
char *next_token(char **cursor) {
  char *p = *cursor;
  while (is_blank(*p)) p++;
  if (!*p) return nullptr;
  char *start = p;
  while (*p && !is_blank(*p)) p++;
  if (*p) *p++ = 0;
  *cursor = p;
  return start;
}

}  // namespace

// ---- Moves from text ----

Move uci_to_move(const Position *pos, char *str) {
  if (std::strlen(str) == 5 && str[4] >= 'A' && str[4] <= 'Z') str[4] = char(str[4] - 'A' + 'a');

  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(pos, list);
  char buf[8];
  for (ExtMove *m = list; m < end; m++)
    if (!std::strcmp(str, uci_move(buf, m->move, pos->isChess960))) return m->move;
  return MOVE_NONE;
}

// ---- The position command ----

void position(Position *pos, char *args) {
  char fen[FEN_BUFFER];
  char *moves = std::strstr(args, "moves");
  if (moves) {
    if (moves > args) moves[-1] = 0;
    moves += 5;
  }

  if (!std::strncmp(args, "fen", 3)) {
    const char *text = std::strlen(args) >= 4 ? args + 4 : "";
    std::strncpy(fen, text, FEN_BUFFER - 1);
    fen[FEN_BUFFER - 1] = 0;
  } else if (!std::strncmp(args, "startpos", 8))
    std::strcpy(fen, StartFEN);
  else
    return;

  int chess960 = option_value(OPT_CHESS960);

  // A position the search cannot handle safely is refused whole, and the
  // previous position stays.
  if (const char *reason = fen_unsafe_reason(fen, chess960)) {
    pthread_mutex_lock(&ioMutex);
    printf("info string Invalid position: %s\n", reason);
    fflush(stdout);
    pthread_mutex_unlock(&ioMutex);
    return;
  }

  StackEntry *root = pos->stack + UCI_STACK_ROOT;
  pos->state = root;
  pos_set(pos, fen, chess960);

  if (moves) {
    int sinceFold = 0;
    for (char *token; (token = next_token(&moves));) {
      Move m = uci_to_move(pos, token);
      if (!m) break;
      do_move(pos, m, gives_check(pos, pos->state, m));
      pos->gamePly++;

      // Keep the stack bounded: the current record moves 100 places back,
      // and the 99 records after it still hold the previous positions.
      if (++sinceFold == HISTORY_FOLD) {
        sinceFold = 0;
        stack_copy_leading(pos->state - HISTORY_FOLD, pos->state);
        pos->state -= HISTORY_FOLD;
        pos_set_check_info(pos);
      }
    }

    StackEntry *st = pos->state;
    if (st->reversiblePlies > 99) st->reversiblePlies = 99;
    int needed = st->reversiblePlies > 7 ? st->reversiblePlies : 7;
    int n = int(st - root);
    // Bring the history left behind by the last fold directly below the
    // current record.
    if (n < needed)
      for (int i = UCI_STACK_ROOT + n - needed; i < UCI_STACK_ROOT; i++)
        stack_copy_leading(pos->stack + i, pos->stack + i + HISTORY_FOLD);
  }

  StackEntry *st = pos->state;
  Key rootKey = st->key;
  pos->rootKeyFlip = rootKey;
  (st - 1)->endMoves = pos->moveList;

  // Only positions that occurred twice keep their key: a position seen
  // once before the search must not count as a repetition.
  int plies = st->reversiblePlies;
  for (int k = 0; k <= plies; k++) {
    StackEntry *r = st - k;
    bool repeats = false;
    for (int l = k + 4; l <= plies && !repeats; l += 2) repeats = (st - l)->key == r->key;
    if (repeats)
      pos->hasRepeated = 1;
    else
      r->key = 0;
  }
  pos->rootKeyFlip = rootKey ^ st->key;
  st->key = rootKey;
}

// ---- The command loop ----

namespace {

void stop_search() {
  if (!Signals.searching.load()) return;
  Signals.stop.store(STOP_COMMAND, std::memory_order_seq_cst);
  pthread_mutex_lock(&Signals.lock);
  if (Signals.sleeping) thread_wake_up(Threads.pos[0], THREAD_RESUME);
  Signals.sleeping = 0;
  pthread_mutex_unlock(&Signals.lock);
}

}  // namespace

// A new search, a bench or a perft while a search is still in flight (a GUI
// that sends "go" without "stop", or a ponder or infinite search whose work
// is done and which now waits for "stop"): that search is stopped and waited
// for first. Waiting without stopping would hang the command loop on a
// search that only "stop" can end, and the new limits must not be written
// while the old search still reads them.
void finish_search() {
  if (!Signals.searching.load()) return;
  stop_search();
  thread_wait_until_sleeping(Threads.pos[0]);
}

namespace {

void ponderhit() {
  // The search threads read the flag while they run.
  std::atomic_ref<int32_t>(Limits.ponder).store(0, std::memory_order_relaxed);
  if (Signals.stopOnPonderhit.load(std::memory_order_seq_cst)) Signals.stop.store(STOP_COMMAND, std::memory_order_seq_cst);
  pthread_mutex_lock(&Signals.lock);
  if (Signals.sleeping) {
    Signals.stop.store(STOP_COMMAND, std::memory_order_seq_cst);
    thread_wake_up(Threads.pos[0], THREAD_RESUME);
    Signals.sleeping = 0;
  }
  pthread_mutex_unlock(&Signals.lock);
}

// "d": the board's own part, then what the tables say about it. The tables
// are probed before the output lock is taken: loading a table file takes
// the tablebase lock, and no code holds two locks at once.
void print_position(Position *pos) {
  TBReport tables = TB_report(pos);
  pthread_mutex_lock(&ioMutex);
  pos_print(pos);
  TB_print_report(tables);
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

void run_perft(Position *pos, const char *depthText) {
  char text[64];
  snprintf(text, sizeof(text), "%d %d %d current perft", option_value(OPT_HASH), option_value(OPT_THREADS),
           depthText ? atoi(depthText) : 0);
  benchmark(pos, text);
}

// Reads the number after a keyword; a keyword at the end of the line reads 0.
int next_int(char **cursor) {
  char *token = next_token(cursor);
  return token ? atoi(token) : 0;
}

void go(Position *pos, char *args) {
  finish_search();
  process_delayed_settings();
  std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));
  Limits.startTime = now_ms();

  for (char *token; (token = next_token(&args));) {
    if (!std::strcmp(token, "searchmoves")) {
      // Every remaining token is a move; an unknown one stays as MOVE_NONE,
      // which matches no root move. The excess over the list size is dropped.
      for (char *m; (m = next_token(&args));)
        if (Limits.num_searchmoves < MAX_MOVES) Limits.searchmoves[Limits.num_searchmoves++] = uci_to_move(pos, m);
    } else if (!std::strcmp(token, "wtime"))
      Limits.time[WHITE] = next_int(&args);
    else if (!std::strcmp(token, "btime"))
      Limits.time[BLACK] = next_int(&args);
    else if (!std::strcmp(token, "winc"))
      Limits.inc[WHITE] = next_int(&args);
    else if (!std::strcmp(token, "binc"))
      Limits.inc[BLACK] = next_int(&args);
    else if (!std::strcmp(token, "movestogo"))
      Limits.movestogo = next_int(&args);
    else if (!std::strcmp(token, "depth"))
      Limits.depth = next_int(&args);
    else if (!std::strcmp(token, "movetime"))
      Limits.movetime = next_int(&args);
    else if (!std::strcmp(token, "mate"))
      Limits.mate = next_int(&args);
    else if (!std::strcmp(token, "nodes"))
      Limits.nodes = int64_t(next_int(&args));
    else if (!std::strcmp(token, "infinite"))
      Limits.infinite = 1;
    else if (!std::strcmp(token, "ponder"))
      Limits.ponder = 1;
    else if (!std::strcmp(token, "perft")) {
      run_perft(pos, next_token(&args));
      return;
    }
  }
  start_thinking(pos);
}

// ---- The command table ----

void print_id_and_options(Position *, char *) {
  pthread_mutex_lock(&ioMutex);
  printf("id name ");
  print_engine_info(1);
  printf("\n");
  print_options();
  printf("uciok\n");
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

void isready(Position *, char *) {
  process_delayed_settings();
  // A running search prints its info lines piece by piece under ioMutex:
  // without it this reply could land inside one of them.
  pthread_mutex_lock(&ioMutex);
  printf("readyok\n");
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

void unknown_command(const char *command, const char *args) {
  pthread_mutex_lock(&ioMutex);
  printf("Unknown command: %s %s\n", command, args);
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

// A command word and what it does with the command side's position and the
// rest of the line. The word is compared exactly (case-sensitive); "quit"
// stops a search like "stop" and then also ends the loop.
struct Command {
  const char *name;
  void (*run)(Position *pos, char *args);
};

constexpr Command Commands[] = {
    {"quit", [](Position *, char *) { stop_search(); }},
    {"stop", [](Position *, char *) { stop_search(); }},
    {"ponderhit", [](Position *, char *) { ponderhit(); }},
    {"uci", print_id_and_options},
    {"ucinewgame", [](Position *, char *) { process_delayed_settings(); search_clear(); }},
    {"isready", isready},
    {"go", go},
    {"position", position},
    {"setoption", [](Position *, char *args) { setoption(args); }},
    {"bench", [](Position *pos, char *args) { finish_search(); benchmark(pos, args); }},
    {"d", [](Position *pos, char *) { print_position(pos); }},
    {"perft", [](Position *pos, char *args) { finish_search(); run_perft(pos, args); }},
};

const Command *find_command(const char *word) {
  for (const Command &c : Commands)
    if (!std::strcmp(word, c.name)) return &c;
  return nullptr;
}

}  // namespace

void uci_loop(int argc, char **argv) {
  pthread_mutex_init(&Signals.lock, nullptr);
  Signals.searching = 0;
  Signals.sleeping = 0;

  auto pos = std::make_unique<Position>();
  auto stack = std::make_unique<StackEntry[]>(UCI_STACK_SIZE);
  auto moveList = std::make_unique<ExtMove[]>(UCI_MOVE_LIST_SIZE);
  pos->stack = stack.get();
  pos->moveList = moveList.get();
  pos->state = pos->stack + UCI_STACK_ROOT;
  pos_set(pos.get(), StartFEN, 0);
  (pos->state - 1)->endMoves = pos->moveList;
  pos->rootKeyFlip = pos->state->key;

  char *line = nullptr;
  size_t capacity = 0;

  if (argc > 1) {
    capacity = 1;
    for (int i = 1; i < argc; i++) capacity += std::strlen(argv[i]) + 1;
    if (capacity < 1024) capacity = 1024;
    line = static_cast<char *>(malloc(capacity));
    line[0] = 0;
    for (int i = 1; i < argc; i++) {
      std::strcat(line, argv[i]);
      std::strcat(line, " ");
    }
  } else {
    capacity = 1024;
    line = static_cast<char *>(malloc(capacity));
  }

  while (true) {
    if (argc == 1 && uci_getline(&line, &capacity, stdin) == 0) std::strcpy(line, "quit");

    size_t len = std::strlen(line);
    // A GUI on Windows may end its lines with CR LF: the same command.
    if (len && line[len - 1] == '\n') line[--len] = 0;
    if (len && line[len - 1] == '\r') line[--len] = 0;

    char *command = line;
    while (is_blank(*command)) command++;
    char *args = command;
    while (*args && !is_blank(*args)) args++;
    if (*args) {
      *args++ = 0;
      while (is_blank(*args)) args++;
    }

    if (const Command *c = find_command(command))
      c->run(pos.get(), args);
    else
      unknown_command(command, args);

    if (argc > 1 || !std::strcmp(command, "quit")) break;
  }

  if (Signals.searching.load()) thread_wait_until_sleeping(Threads.pos[0]);
  free(line);
  pthread_mutex_destroy(&Signals.lock);
}

// ---- Start-up and shut-down ----

// Every global table is written here, before the first search thread
// exists, and stays read-only afterwards.
void engine_tables_init() {
  psqt_init();
  bitboards_init();
  zob_init();
  bitbases_init();
  search_init();
  pawn_init();
  endgames_init();
}

void engine_startup() {
  engine_tables_init();
  threads_init();
  options_init();
  // No transposition table exists yet: this only marks a clearing as
  // pending for the first "isready", "ucinewgame", "go" or "bench".
  search_clear();
}

void engine_shutdown() {
  threads_exit();
  TB_free();
  options_free();
  tt_free();
  pb_free();
}
