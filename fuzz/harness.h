// The bodies of Korvale's fuzz targets. Each takes one input and either returns normally or
// aborts with a message naming the broken promise. libFuzzer drives them through the fuzz_*.cpp
// entry points; tests/fuzz_regression_test.cpp replays the saved inputs of fuzz/regressions/
// through the same functions, so every fault found once stays covered by the test suite.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "movegen.h"
#include "pawns.h"
#include "polybook.h"
#include "position.h"
#include "psqt.h"
#include "search.h"
#include "settings.h"
#include "tbprobe.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

namespace korvale_fuzz {

#define FUZZ_CHECK(cond, ...)                                   \
  do {                                                          \
    if (!(cond)) {                                              \
      fprintf(stderr, "fuzz check failed: %s: ", #cond);        \
      fprintf(stderr, __VA_ARGS__);                             \
      fprintf(stderr, "\n");                                    \
      abort();                                                  \
    }                                                           \
  } while (0)

// The start-up order of main, once per process.
inline void engine_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  engine_startup();
  process_delayed_settings();
}

// Sends the engine's standard output to /dev/null while it lives, so that a fuzz run is not
// slowed down by printing (and a test binary keeps its own output).
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;

 private:
  int saved_;
};

// The command side's position as the command loop lays it out: 215 records with the root at
// record 100, and a move list of 1000 entries.
struct GamePosition {
  Position pos{};
  std::vector<StackEntry> stack = std::vector<StackEntry>(UCI_STACK_SIZE);
  std::vector<ExtMove> moves = std::vector<ExtMove>(UCI_MOVE_LIST_SIZE);

  GamePosition() {
    pos.stack = stack.data();
    pos.moveList = moves.data();
    pos.state = pos.stack + UCI_STACK_ROOT;
    pos_set(&pos, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
    (pos.state - 1)->endMoves = pos.moveList;
  }

  // Runs the "position" command on a copy of the text (the command cuts it in place).
  void command(const std::string &args) {
    std::vector<char> text(args.begin(), args.end());
    text.push_back(0);
    position(&pos, text.data());
  }

  std::string fen() const {
    char buf[128];
    pos_fen(&pos, buf);
    return buf;
  }
};

// The board's own consistency: bitboards, board array, piece lists and key agree.
inline void check_board(const Position *pos, const char *where) {
  Bitboard all = 0;
  for (int pc = 0; pc < 16; pc++) {
    int n = pos->pieceListEnd[pc] - 16 * pc;
    FUZZ_CHECK(n >= 0 && n <= 15, "%s: piece list of code %d holds %d", where, pc, n);
  }
  for (Square s = SQ_A1; s <= SQ_H8; s++) {
    Piece pc = pos->board[s];
    bool occupied = (pieces(pos) & sq_bb(s)) != 0;
    FUZZ_CHECK(occupied == (pc != NO_PIECE), "%s: square %d board/bitboard disagree", where, int(s));
    if (pc == NO_PIECE) continue;
    all |= sq_bb(s);
    FUZZ_CHECK(pos->pieceSquares[pos->listIndex[s]] == s, "%s: piece list misses square %d", where, int(s));
    FUZZ_CHECK((pieces_cp(pos, color_of(pc), type_of_p(pc)) & sq_bb(s)) != 0, "%s: type bitboard misses %d",
               where, int(s));
  }
  FUZZ_CHECK(all == pieces(pos), "%s: occupancy disagrees with the board", where);
  FUZZ_CHECK((pieces_c(pos, WHITE) & pieces_c(pos, BLACK)) == 0, "%s: colours overlap", where);
  FUZZ_CHECK(piece_count(pos, make_piece(WHITE, KING)) == 1 && piece_count(pos, make_piece(BLACK, KING)) == 1,
             "%s: a searchable position needs one king per side", where);
}

// Counts the leaves below pos to the given depth, checking at every node that making and
// unmaking each legal move restores the board and its key, and that every move's text is read
// back as the same move.
inline uint64_t checked_perft(Position *pos, int depth) {
  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(pos, list);
  FUZZ_CHECK(end - list <= MAX_MOVES, "move list overflow");
  if (depth == 0) return 1;
  uint64_t nodes = 0;
  for (ExtMove *m = list; m < end; m++) {
    char text[8];
    const char *t = uci_move(text, m->move, pos->isChess960);
    char again[8];
    std::snprintf(again, sizeof again, "%s", t);
    FUZZ_CHECK(uci_to_move(pos, again) == m->move, "move text %s is not read back", t);

    Key before = pos->state->key;
    char fenBefore[128];
    pos_fen(pos, fenBefore);
    do_move(pos, m->move, gives_check(pos, pos->state, m->move));
    FUZZ_CHECK(!(attackers_to(pos, king_square(pos, opposite(pos->sideToMove))) & pieces_c(pos, pos->sideToMove)),
               "legal move %s leaves its king in check in %s", t, fenBefore);
    nodes += checked_perft(pos, depth - 1);
    undo_move(pos, m->move);
    char fenAfter[128];
    pos_fen(pos, fenAfter);
    FUZZ_CHECK(pos->state->key == before && !std::strcmp(fenBefore, fenAfter), "undo of %s changed %s into %s", t,
               fenBefore, fenAfter);
  }
  return nodes;
}

// After a "position" command: the position is sound, its FEN reads back to itself, and moves
// can be made and unmade.
inline void check_game_position(GamePosition &g, int depth) {
  check_board(&g.pos, "after position");
  FUZZ_CHECK(g.pos.state >= g.pos.stack + 7 && g.pos.state < g.pos.stack + UCI_STACK_SIZE - 1,
             "current record %d outside the history window", int(g.pos.state - g.pos.stack));
  std::string fen = g.fen();
  GamePosition again;
  again.command("fen " + fen);
  FUZZ_CHECK(again.fen() == fen, "FEN %s reads back as %s", fen.c_str(), again.fen().c_str());
  checked_perft(&g.pos, depth);
}

// ---- Targets ----

// The FEN reader behind "position fen": any text is either refused (the previous position
// stays) or gives a sound position.
inline int fen_one(const uint8_t *data, size_t size) {
  engine_setup();
  QuietStdout quiet;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  GamePosition g;
  g.command("fen " + text);
  check_game_position(g, 2);
  return 0;
}

// The whole argument text of "position": FEN or startpos, then a move list of any length.
inline int position_one(const uint8_t *data, size_t size) {
  engine_setup();
  QuietStdout quiet;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  GamePosition g;
  g.command(text);
  check_game_position(g, 1);
  return 0;
}

// Replaces every occurrence of `from` in text by `to`.
inline void replace_all(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A whole session of commands through the real command loop, read from memory as if it came on
// standard input. A "go" is followed by a "stop" unless its line ends in a blank (then the
// search runs on into the following commands, and the end of input stops it), so the session
// ends however deep the search was asked to go; commands whose run time the input alone
// decides (bench, perft, the perft of "go") are dropped, and so are heavy settings beyond a
// test machine's means and paths that name devices. The words @tables and @book stand for the
// real tables and book beside the project, which the fuzzer could not guess.
inline std::string sanitize_session(const std::string &input) {
  std::string out;
  size_t start = 0;
  while (start <= input.size()) {
    size_t nl = input.find('\n', start);
    if (nl == std::string::npos) nl = input.size();
    std::string line = input.substr(start, nl - start);
    start = nl + 1;
    line = line.substr(0, line.find('\0'));  // the engine reads a line up to its first NUL
#ifdef KORVALE_SHARED_DIR
    replace_all(line, "@tables", std::string(KORVALE_SHARED_DIR) + "/tablebases");
    replace_all(line, "@book", std::string(KORVALE_SHARED_DIR) + "/books/performance.bin");
#endif
    std::string lower;
    for (char c : line) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    size_t word = lower.find_first_not_of(" \t");
    std::string command = word == std::string::npos ? "" : lower.substr(word, lower.find_first_of(" \t", word) - word);
    if (command == "bench" || command == "perft" || command == "quit") continue;
    if (lower.find("perft") != std::string::npos) continue;
    if (lower.find("/dev") != std::string::npos || lower.find("/proc") != std::string::npos ||
        lower.find("/sys") != std::string::npos)
      continue;
    if (command == "setoption") {
      size_t v = lower.find("value");
      long value = v == std::string::npos ? 0 : std::atol(lower.c_str() + v + 5);
      if (lower.find("hash") != std::string::npos && lower.find("clear") == std::string::npos && value > 64)
        continue;
      if (lower.find("thread") != std::string::npos && value > 8) continue;
    }
    out += line + "\n";
    if (command == "go" && (line.empty() || line.back() != ' ')) out += "stop\n";
  }
  return out;
}

inline int session_one(const uint8_t *data, size_t size) {
  engine_setup();
  std::string session = sanitize_session(std::string(reinterpret_cast<const char *>(data), size));
  QuietStdout quiet;
  FILE *in = fmemopen(session.data(), session.size(), "r");
  if (!in) return 0;
  FILE *saved = stdin;
  stdin = in;
  char name[] = "korvale";
  char *argv[] = {name, nullptr};
  uci_loop(1, argv);
  stdin = saved;
  fclose(in);
  // The session may have left a pending table size or thread count; it must apply cleanly.
  process_delayed_settings();
  return 0;
}

// The "go" parser: one "go" line after a position, stopped at once.
inline int go_one(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
  if (text.find("perft") != std::string::npos) return 0;
  std::string session = "position startpos moves e2e4\ngo " + text + "\n";
  return session_one(reinterpret_cast<const uint8_t *>(session.data()), session.size());
}

// Writes data to a fresh file in a private temporary directory and returns its path.
inline std::string scratch_file(const std::string &name, const uint8_t *data, size_t size) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/korvale-fuzz-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  std::string path = dir + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    if (size) fwrite(data, 1, size, f);
    fclose(f);
  }
  return path;
}

// Positions in which the book is asked: the start, a few openings, and one far from any book.
inline const std::vector<std::string> &book_probe_lines() {
  static const std::vector<std::string> lines = {
      "startpos",
      "startpos moves e2e4",
      "startpos moves e2e4 e7e5",
      "startpos moves d2d4 d7d5 c2c4",
      "startpos moves e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4",
      "fen r3k2r/8/8/3pP3/8/8/8/R3K2R w KQkq d6 0 1",
      "fen 8/P6k/8/8/8/8/6Kp/8 w - - 0 1",
  };
  return lines;
}

// The book loader and prober. The input is taken twice: as a raw file, and as records whose
// keys are replaced by the keys of the probed positions (so the fuzzer reaches the move decoder
// without having to guess 64-bit keys). Every move the book gives must be legal.
inline int book_one(const uint8_t *data, size_t size) {
  engine_setup();
  QuietStdout quiet;
  std::vector<Key> keys;
  for (const auto &line : book_probe_lines()) {
    GamePosition g;
    g.command(line);
    keys.push_back(pb_key(&g.pos));
  }

  std::vector<uint8_t> keyed(data, data + size);
  for (size_t r = 0; r + 16 <= keyed.size(); r += 16) {
    Key k = keys[keyed[r] % keys.size()];
    for (int b = 0; b < 8; b++) keyed[r + size_t(b)] = uint8_t(k >> (56 - 8 * b));
  }
  // Sorted by key, as a book must be; a book out of order is the raw pass's business.
  std::vector<std::vector<uint8_t>> records;
  for (size_t r = 0; r + 16 <= keyed.size(); r += 16) records.emplace_back(keyed.begin() + long(r), keyed.begin() + long(r) + 16);
  std::stable_sort(records.begin(), records.end(),
                   [](const auto &a, const auto &b) { return std::memcmp(a.data(), b.data(), 8) < 0; });
  std::vector<uint8_t> sorted;
  for (const auto &r : records) sorted.insert(sorted.end(), r.begin(), r.end());
  for (size_t i = records.size() * 16; i < keyed.size(); i++) sorted.push_back(keyed[i]);

  std::vector<uint8_t> raw(data, data + size);
  for (const std::vector<uint8_t> *image : {&raw, &sorted}) {
    std::string path = scratch_file("book.bin", image->data(), image->size());
    pb_init(path.c_str());
    for (int best = 0; best <= 1; best++) {
      pb_set_best_book_move(best);
      for (const auto &line : book_probe_lines()) {
        GamePosition g;
        g.command(line);
        Move m = pb_probe(&g.pos);
        if (!m) continue;
        ExtMove list[MAX_MOVES];
        ExtMove *end = generate_legal(&g.pos, list);
        bool legal = false;
        for (ExtMove *e = list; e < end; e++) legal |= e->move == m;
        char text[8];
        FUZZ_CHECK(legal, "the book gave the illegal move %s (code %d) in %s", uci_move(text, m, 0), int(m),
                   line.c_str());
      }
    }
  }
  pb_set_best_book_move(1);
  pb_init("<empty>");
  return 0;
}

// Material configurations whose table files the tablebase target writes; the first input byte
// picks one.
struct TableCase {
  const char *name;
  const char *fens[4];
};
inline const std::vector<TableCase> &table_cases() {
  static const std::vector<TableCase> cases = {
      {"KQvK", {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "8/8/8/4k3/8/8/1Q6/K7 b - - 0 1", "k7/8/1Q6/8/8/8/8/7K w - - 0 1", "Q7/8/8/8/8/8/8/k6K b - - 0 1"}},
      {"KPvK", {"8/8/8/8/8/2k5/P7/K7 w - - 0 1", "8/4P3/8/4k3/8/8/8/K7 b - - 0 1", "k7/8/1P6/8/8/8/8/7K w - - 0 1", "8/8/8/8/8/8/6P1/k6K b - - 0 1"}},
      {"KRvKP", {"8/8/8/8/8/2k5/p7/KR6 w - - 0 1", "8/8/3p4/4k3/8/8/1R6/K7 b - - 0 1", "k7/8/1R6/8/8/6p1/8/7K w - - 0 1", "R7/8/8/8/8/2p5/8/k6K b - - 0 1"}},
      {"KBNvK", {"8/8/8/8/8/2k5/8/KBN5 w - - 0 1", "8/8/8/4k3/8/8/1B6/KN6 b - - 0 1", "k7/8/1B6/8/8/8/5N2/7K w - - 0 1", "B7/8/8/8/3N4/8/8/k6K b - - 0 1"}},
  };
  return cases;
}

// The table loader and decoder: the input (after its first byte) becomes a table file of the
// chosen material, WDL or DTZ by the first byte's top bit, and positions of that material are
// probed. Nothing may crash or read outside the file; the answers themselves are unchecked.
inline int table_one(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  engine_setup();
  QuietStdout quiet;
  const TableCase &tc = table_cases()[data[0] % table_cases().size()];
  bool dtz = data[0] & 0x80;
  std::string name = std::string(tc.name) + (dtz ? ".rtbz" : ".rtbw");
  std::string path = scratch_file(name, data + 1, size - 1);
  std::string dir = path.substr(0, path.rfind('/'));
  // A DTZ table is only used beside a WDL one: keep a copy of the same bytes as the WDL file.
  if (dtz) scratch_file(std::string(tc.name) + ".rtbw", data + 1, size - 1);
  TB_init(dir.c_str());
  for (const char *fen : tc.fens) {
    GamePosition g;
    g.command(std::string("fen ") + fen);
    int success = 0;
    int wdl = TB_probe_wdl(&g.pos, &success);
    success = 0;
    TB_probe_dtz(&g.pos, &success);
    if (success && wdl) TB_probe_dtm(&g.pos, wdl, &success);
  }
  TB_init("<empty>");
  unlink(path.c_str());
  if (dtz) unlink((dir + "/" + tc.name + ".rtbw").c_str());
  return 0;
}

}  // namespace korvale_fuzz
