// Korvale: the bench command and perft.
//
// bench searches (or counts by perft) a fixed list of positions, a file of
// positions or the current position with fixed limits and reports the node
// count and speed on standard error; with one thread the node count of a
// search is the same on every run and machine.
#include "benchmark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "misc.h"
#include "movegen.h"
#include "search.h"
#include "settings.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

// The built-in list: FENs, some with moves to play from them, and the
// options they are meant for.
const char *const BenchPositions[] = {
    "setoption name UCI_Chess960 value false",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14 moves d4e6",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14 moves g2g4",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1 moves g5g6 f3e3 g6g5 e3f3",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/2p4P/8/kr6/6R1/8/8/1K6 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
    "6k1/3b3r/1p1p4/p1n2p2/1PPNpP1q/P3Q1p1/1R1RB1P1/5K2 b - - 0 1",
    "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
    "8/8/8/8/8/6k1/6p1/6K1 w - -",
    "7k/7P/6K1/8/3B4/8/8/8 b - -",
    "setoption name UCI_Chess960 value true",
    "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1 moves g2g3 d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6",
    "setoption name UCI_Chess960 value false",
};
const int BenchPositionCount = int(sizeof(BenchPositions) / sizeof(BenchPositions[0]));

namespace {

constexpr int BENCH_STACK_SIZE = 217;
constexpr int BENCH_MOVE_LIST_SIZE = 10000;
// The position command leaves the current record at most at number 199 of
// the 217; a perft makes depth - 1 moves beyond it.
constexpr int MAX_PERFT_DEPTH = BENCH_STACK_SIZE - 200;

enum LimitType { LIMIT_DEPTH, LIMIT_TIME, LIMIT_NODES, LIMIT_MATE, LIMIT_PERFT };

// A position file is read into at most this many entries of at most this
// many characters each: an entry becomes a command of at most 127
// characters, so nothing a longer line holds is ever used, and a million
// entries would search for days. The rest of a longer line, and the lines
// past the last entry, are passed over (and reported).
constexpr int MAX_BENCH_ENTRIES = 100000;
constexpr size_t MAX_BENCH_LINE = 1024;

// Reads one line of f into buf (its first size - 1 characters, without the
// line end); false at the end of the file. *cut tells that the line was
// longer.
bool read_bench_line(FILE *f, char *buf, size_t size, bool *cut) {
  size_t n = 0;
  int c;
  bool any = false;
  *cut = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n')
      break;
    if (n + 1 < size)
      buf[n++] = char(c);
    else
      *cut = true;
  }
  // The line end is not part of the entry (an option value must not
  // carry it).
  while (n && buf[n - 1] == '\r') n--;
  buf[n] = 0;
  return any;
}

// Leaves below pos at depth d + 2 plies, added to count. The last ply is
// counted without making its moves, and without even writing them out.
uint64_t perft_helper(Position *pos, int d, uint64_t count) {
  ExtMove *list = (pos->state - 1)->endMoves;
  ExtMove *end = generate_legal(pos, list);
  pos->state->endMoves = end;
  for (ExtMove *m = list; m < end; m++) {
    do_move(pos, m->move, gives_check(pos, pos->state, m->move));
    if (d == 0)
      count += uint64_t(count_legal(pos));
    else
      count = perft_helper(pos, d - 1, count);
    undo_move(pos, m->move);
  }
  return count;
}

}  // namespace

uint64_t perft(Position *pos, int depth) {
  char buf[8];
  uint64_t total = 0;
  ExtMove *list = pos->moveList;
  ExtMove *end = generate_legal(pos, list);
  pos->state->endMoves = end;

  for (ExtMove *m = list; m < end; m++) {
    uint64_t n = 1;
    if (depth > 1) {
      do_move(pos, m->move, gives_check(pos, pos->state, m->move));
      if (depth == 2)
        n = uint64_t(count_legal(pos));
      else
        n = perft_helper(pos, depth - 3, 0);
      undo_move(pos, m->move);
    }
    total += n;
    printf("%s: %llu\n", uci_move(buf, m->move, pos->isChess960), (unsigned long long)n);
  }
  fflush(stdout);
  return total;
}

namespace {

// The steps of a benchmark, in the order benchmark() takes them.

struct BenchArgs {
  int ttSize;
  int threads;
  int64_t limit;
  const char *source;
  const char *limitType;
};

// Up to five blank-separated words: Hash, threads, limit, position source,
// limit type; numbers that are not numbers read as 0.
BenchArgs parse_bench_args(char *args) {
  const char *tokens[5] = {};
  char *save = nullptr;
  for (int i = 0; i < 5; i++) {
    char *t = strtok_r(i == 0 ? args : nullptr, " ", &save);
    if (!t) break;
    tokens[i] = t;
  }
  BenchArgs a;
  a.ttSize = tokens[0] ? atoi(tokens[0]) : 16;
  a.threads = tokens[1] ? atoi(tokens[1]) : 1;
  a.limit = tokens[2] ? strtoll(tokens[2], nullptr, 10) : 13;
  a.source = tokens[3] ? tokens[3] : "default";
  a.limitType = tokens[4] ? tokens[4] : "depth";
  return a;
}

// Hash and threads take effect at once (the options table keeps its
// values), with a cleared search.
void apply_bench_settings(const BenchArgs &a) {
  delayedSettings.ttSize = a.ttSize;
  delayedSettings.numThreads = a.threads;
  process_delayed_settings();
  search_clear();
}

// The limit of every search; anything but time, nodes and mate is a depth.
LimitType set_bench_limits(const BenchArgs &a) {
  LimitType type = LIMIT_DEPTH;
  if (!std::strcmp(a.limitType, "time")) {
    type = LIMIT_TIME;
    Limits.movetime = int32_t(a.limit);
  } else if (!std::strcmp(a.limitType, "nodes")) {
    type = LIMIT_NODES;
    Limits.nodes = a.limit;
  } else if (!std::strcmp(a.limitType, "mate")) {
    type = LIMIT_MATE;
    Limits.mate = int32_t(a.limit);
  } else {
    type = !std::strcmp(a.limitType, "perft") ? LIMIT_PERFT : LIMIT_DEPTH;
    Limits.depth = int32_t(a.limit);
  }
  return type;
}

// The list of entries: built in, one FEN of the current position, or the
// lines of a file. owned holds what was built here.
struct BenchEntries {
  const char *const *entries;
  int count;
  char **owned;
};

// False, after the message, when the position file cannot be read.
bool load_bench_entries(Position *current, const char *source, BenchEntries *list) {
  list->entries = BenchPositions;
  list->count = BenchPositionCount;
  list->owned = nullptr;
  char **owned = nullptr;
  int count = list->count;
  if (!std::strcmp(source, "current")) {
    owned = static_cast<char **>(malloc(sizeof(char *)));
    char *fen = owned ? static_cast<char *>(malloc(128)) : nullptr;
    if (!fen) {
      free(owned);
      fprintf(stderr, "Not enough memory for the position list\n");
      return false;
    }
    owned[0] = fen;
    pos_fen(current, owned[0]);
    count = 1;
  } else if (std::strcmp(source, "default")) {
    // Only a regular file: a FIFO would hang the engine, a device such as
    // /dev/zero would never end.
    int fd = open_file(source);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
      if (fd >= 0)
        close_file(fd);
      if (fd == OPEN_NOT_REGULAR)
        fprintf(stderr, "Unable to open file %s: not a regular file\n", source);
      else
        fprintf(stderr, "Unable to open file %s\n", source);
      return false;
    }
    count = 0;
    int room = 0;
    char line[MAX_BENCH_LINE];
    bool cut = false, anyCut = false;
    while (read_bench_line(f, line, sizeof line, &cut)) {
      if (count == MAX_BENCH_ENTRIES) {
        fprintf(stderr, "Position file %s: only its first %d lines are used\n", source, MAX_BENCH_ENTRIES);
        break;
      }
      anyCut |= cut;
      // Without memory for more, the bench runs the lines read so far.
      if (count == room) {
        char **grown = static_cast<char **>(realloc(owned, sizeof(char *) * size_t(room + 100)));
        if (grown) owned = grown, room += 100;
      }
      char *copy = count < room ? strdup(line) : nullptr;
      if (!copy) {
        fprintf(stderr, "Position file %s: not enough memory, only its first %d lines are used\n", source, count);
        break;
      }
      owned[count++] = copy;
    }
    if (anyCut)
      fprintf(stderr, "Position file %s: lines longer than %d characters are cut\n", source,
              int(MAX_BENCH_LINE - 1));
    fclose(f);
  }
  list->count = count;
  list->owned = owned;
  if (owned) list->entries = const_cast<const char **>(owned);
  return true;
}

// Searches (or counts by perft) every position of the list on the
// benchmark's own position, runs its option lines, and prints the summary.
void run_bench_entries(const BenchEntries &list, LimitType type) {
  const char *const *entries = list.entries;
  int count = list.count;

  int positions = 0;
  for (int i = 0; i < count; i++)
    if (std::strncmp(entries[i], "setoption", 9)) positions++;

  // The benchmark's own position and buffers.
  auto pos = std::make_unique<Position>();
  auto stack = std::make_unique<StackEntry[]>(BENCH_STACK_SIZE);
  auto moveList = std::make_unique<ExtMove[]>(BENCH_MOVE_LIST_SIZE);
  pos->stack = stack.get();
  pos->moveList = moveList.get();
  pos->state = pos->stack + 7;
  // A line of a position file that is no FEN is refused by the position
  // command, which then keeps the previous position: the first such line
  // must find a sound one, not an empty board.
  pos_set(pos.get(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", option_value(OPT_CHESS960));
  (pos->state - 1)->endMoves = pos->moveList;

  uint64_t nodes = 0;
  int64_t start = now_ms();
  int number = 0;

  for (int i = 0; i < count; i++) {
    if (!std::strncmp(entries[i], "setoption", 9)) {
      char text[118];
      std::strncpy(text, std::strlen(entries[i]) > 10 ? entries[i] + 10 : "", 117);
      text[117] = 0;
      setoption(text);
      continue;
    }

    char command[128];
    snprintf(command, sizeof(command), "fen %s", entries[i]);
    position(pos.get(), command);
    fprintf(stderr, "\nPosition: %d/%d\n", ++number, positions);

    if (type == LIMIT_PERFT) {
      int depth = Limits.depth < MAX_PERFT_DEPTH ? Limits.depth : MAX_PERFT_DEPTH;
      nodes += perft(pos.get(), depth);
    } else {
      Limits.startTime = now_ms();
      start_thinking(pos.get());
      thread_wait_until_sleeping(Threads.pos[0]);
      nodes += threads_nodes_searched();
    }
  }

  uint64_t elapsed = uint64_t(now_ms() - start) + 1;
  fprintf(stderr,
          "\n===========================\nTotal time (ms) : %llu\nNodes searched  : %llu\nNodes/second    : %llu\n",
          (unsigned long long)elapsed, (unsigned long long)nodes, (unsigned long long)(1000 * nodes / elapsed));
}

void free_bench_entries(BenchEntries *list) {
  if (list->owned) {
    for (int i = 0; i < list->count; i++) free(list->owned[i]);
    free(list->owned);
  }
}

}  // namespace

void benchmark(Position *current, char *args) {
  std::memset(static_cast<void *>(&Limits), 0, sizeof(Limits));

  BenchArgs a = parse_bench_args(args);
  apply_bench_settings(a);
  LimitType type = set_bench_limits(a);

  BenchEntries list;
  if (!load_bench_entries(current, a.source, &list))
    return;
  run_bench_entries(list, type);
  free_bench_entries(&list);
}
