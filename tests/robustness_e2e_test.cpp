// Robustness, end to end, on the built engine:
// - bad input: what careless GUIs, broken scripts and damaged files give the engine, one table
//   of cases per kind of input (command lines, position, setoption, book and table files,
//   go, commands during a search, bench, program arguments, end of input); each case must get
//   its stated answer, and the engine must keep answering "isready", keep its position sound
//   and end cleanly on "quit";
// - a GUI-like session: every option set, a game on the clock with pondering, isready while
//   searching, quit during a search;
// - load: hundreds of go/stop cycles with random short delays and Threads and Hash changed
//   between searches, and 64 threads. The long versions live in bench/soak.sh.
// Cases that need the real tables and books of ../shared are left out when it is absent. Run
// on the sanitizer builds (make test-sanitize, make test-tsan) the same tests also catch memory
// errors, leaks and data races.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "movegen.h"
#include "support/engine_process.h"
#include "support/test_board.h"
#include "uci.h"

namespace {

using korvale_test::EngineProcess;
using korvale_test::TestBoard;
using std::chrono::milliseconds;

const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const std::string AfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

bool has_shared(const std::string &sub) {
  struct stat st;
  return stat((std::string(KORVALE_SHARED_DIR) + "/" + sub).c_str(), &st) == 0;
}

// A private scratch directory for damaged files, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/korvale-robust-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~ScratchDir() {
    for (const auto &f : files_) unlink(f.c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) rmdir(it->c_str());
    rmdir(path_.c_str());
  }
  const std::string &path() const { return path_; }
  std::string dir(const std::string &name) {
    std::string d = path_ + "/" + name;
    mkdir(d.c_str(), 0755);
    dirs_.push_back(d);
    return d;
  }
  std::string file(const std::string &name, const std::string &bytes) {
    std::string f = path_ + "/" + name;
    std::ofstream(f, std::ios::binary) << bytes;
    files_.push_back(f);
    return f;
  }
  // A named pipe with no writer: opening it for reading the usual way waits for ever.
  std::string fifo(const std::string &name) {
    std::string f = path_ + "/" + name;
    mkfifo(f.c_str(), 0644);
    files_.push_back(f);
    return f;
  }

 private:
  std::string path_;
  std::vector<std::string> files_, dirs_;
};

std::string read_file(const std::string &path, size_t limit = std::string::npos) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  return s.substr(0, limit);
}

// Reproducible junk: every byte value, line ends excepted.
std::string junk(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    char c = char(seed >> 24);
    s += c == '\n' ? '\r' : c;
  }
  return s;
}

// Asks "d" for the current FEN.
std::string current_fen(EngineProcess &e) {
  e.send("d");
  auto line = e.expect("^Fen: ");
  return line ? line->substr(5) : "(no answer)";
}

// Waits until standard error, from offset `from` on, holds text (standard error is a pipe of
// its own, so it may trail the answer on standard output a little).
bool stderr_shows(EngineProcess &e, const std::string &text, size_t from = 0) {
  for (int i = 0; i < 200; i++) {
    if (e.stderr_text().find(text, from) != std::string::npos) return true;
    e.expect_line([](const std::string &) { return false; }, milliseconds(10));
  }
  return false;
}

// "isready" while searches may be printing: waits for "readyok" and counts the "bestmove"
// lines that came before it.
bool sync_counting(EngineProcess &e, int &bestmoves, milliseconds timeout = milliseconds(20000)) {
  e.send("isready");
  return e
      .expect_line(
          [&](const std::string &l) {
            bestmoves += l.rfind("bestmove ", 0) == 0;
            return l == "readyok";
          },
          timeout)
      .has_value();
}

// The last lines the engine printed, for failure messages.
std::string recent(EngineProcess &e, size_t n = 12) {
  const auto &t = e.transcript();
  std::string out = "\n--- last lines from the engine:\n";
  for (size_t i = t.size() > n ? t.size() - n : 0; i < t.size(); i++) out += t[i].substr(0, 200) + "\n";
  return out + "--- standard error: " + e.stderr_text().substr(0, 2000);
}

// Ends the session and checks that it ended cleanly: exit status 0 and no sanitizer report.
void expect_clean_exit(EngineProcess &e) {
  e.send("quit");
  auto status = e.wait_exit(milliseconds(20000));
  ASSERT_TRUE(status.has_value()) << "the engine did not end after quit";
  EXPECT_EQ(*status, 0) << e.stderr_text();
  for (const char *report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "ThreadSanitizer"})
    EXPECT_EQ(e.stderr_text().find(report), std::string::npos) << e.stderr_text();
}

// ---- Lines the command loop cannot use ----

struct LineCase {
  const char *what;
  std::string line;      // sent as is, with a line end
  std::string expected;  // the exact line it must answer, or empty for no check
};

TEST(BadInput, CommandLinesAreAnsweredAndForgotten) {
  const std::string longWord(1 << 20, 'x');
  const LineCase cases[] = {
      {"empty line", "", "Unknown command:  "},
      {"blanks and tabs", " \t  \t", "Unknown command:  "},
      {"unknown command", "foo bar  baz", "Unknown command: foo bar  baz"},
      {"commands are case-sensitive", "ISREADY", "Unknown command: ISREADY "},
      {"CR LF ends a line as LF does", "isready\r", "readyok"},
      {"only the carriage return before the line feed goes", "isready\r\r", "Unknown command: isready\r "},
      {"leading blanks are skipped", "   \t foo", "Unknown command: foo "},
      {"a one-megabyte word", longWord, "Unknown command: " + longWord + " "},
      {"binary junk", junk(4096, 7), ""},
      {"a NUL ends the command", std::string("foo\0bar", 7), "Unknown command: foo "},
      {"stop with no search", "stop", ""},
      {"ponderhit with no search", "ponderhit", ""},
      {"ucinewgame twice", "ucinewgame", ""},
  };
  EngineProcess e;
  ASSERT_TRUE(e.sync());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(e.send(c.line));
    if (!c.expected.empty()) {
      EXPECT_TRUE(e.expect_exact(c.expected, milliseconds(20000))) << c.what;
    }
    ASSERT_TRUE(e.sync(milliseconds(20000))) << "no answer to isready after: " << c.what;
  }
  // Nothing above may have touched the position.
  EXPECT_EQ(current_fen(e), StartFen);
  expect_clean_exit(e);
}

// The end of input counts as "quit", wherever it comes: inside a line (the text read so far is
// the last command), or while a search runs (it is stopped and its bestmove printed).
TEST(BadInput, EndOfInput) {
  struct EofCase {
    const char *what;
    std::string bytes;     // sent as is, then the input is closed
    std::string expected;  // a line that must come before the engine ends
  };
  const EofCase cases[] = {
      {"inside a line", "isready", "readyok"},
      {"during an infinite search", "go infinite\n", "bestmove"},
      {"during a ponder search", "go ponder wtime 1000 btime 1000\n", "bestmove"},
      {"during a search with a clock", "go wtime 100000 btime 100000\n", "bestmove"},
      {"during an infinite search with many threads", "setoption name Threads value 8\ngo infinite\n", "bestmove"},
      {"right after a search of a mated side", "position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1\ngo infinite\n",
       "bestmove \\(none\\)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EngineProcess e;
    ASSERT_TRUE(e.sync());
    e.send_raw(c.bytes);
    e.close_input();
    EXPECT_TRUE(e.expect("^" + c.expected, milliseconds(20000))) << c.what << recent(e);
    auto status = e.wait_exit(milliseconds(20000));
    ASSERT_TRUE(status.has_value()) << c.what << ": did not end";
    EXPECT_EQ(*status, 0) << c.what << e.stderr_text();
  }
}

// ---- The position command ----

struct PositionCase {
  const char *what;
  std::string args;  // after "position "
  std::string fen;   // the FEN "d" shows afterwards; "*" = any sound position
};

TEST(BadInput, PositionCommandsKeepTheBoardSound) {
  std::string shuffle;  // 2000 plies of knights going out and back
  for (int i = 0; i < 500; i++) shuffle += " g1f3 g8f6 f3g1 f6g8";
  std::string longList = "startpos moves e2e4";  // then 300000 characters of rubbish
  for (int i = 0; i < 60000; i++) longList += " a9z0";

  const PositionCase cases[] = {
      {"no arguments", "", AfterE4},
      {"neither fen nor startpos", "foo bar", AfterE4},
      {"moves without a position", "moves e7e5", AfterE4},
      {"startpos and an empty move list", "startpos moves", StartFen},
      {"an illegal first move", "startpos moves e2e5 d2d4", StartFen},
      {"rubbish ends the list", "startpos moves e2e4 zzzz e7e5", AfterE4},
      {"a move too short", "startpos moves e2", StartFen},
      {"two moves run together", "startpos moves e2e4e7e5", StartFen},
      {"tabs between moves", "startpos moves\te2e4\t\te7e5\t",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"the null move", "startpos moves 0000 e2e4", StartFen},
      {"castling written king-takes-rook outside Chess960", "fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1",
       "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"},
      {"castling written as the king's step", "fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1",
       "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1"},
      {"a promotion without its piece", "fen 8/P6k/8/8/8/8/6K1/8 w - - 0 1 moves a7a8", "8/P6k/8/8/8/8/6K1/8 w - - 0 1"},
      {"a promotion in capitals", "fen 8/P6k/8/8/8/8/6K1/8 w - - 0 1 moves a7a8Q", "Q7/7k/8/8/8/8/6K1/8 b - - 0 1"},
      {"a promotion to a king", "fen 8/P6k/8/8/8/8/6K1/8 w - - 0 1 moves a7a8k", "8/P6k/8/8/8/8/6K1/8 w - - 0 1"},
      {"a promotion letter too many", "fen 8/P6k/8/8/8/8/6K1/8 w - - 0 1 moves a7a8qq", "8/P6k/8/8/8/8/6K1/8 w - - 0 1"},
      {"2000 plies of shuffling", "startpos moves" + shuffle, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - *"},
      {"a 300000-character move list", longList, AfterE4},
      // FENs that describe no position the engine can play from are refused and the previous
      // position stays.
      {"an empty FEN", "fen", AfterE4},
      {"a FEN of blanks", "fen    ", AfterE4},
      {"no kings", "fen 8/8/8/8/8/8/8/8 w - - 0 1", AfterE4},
      {"two white kings", "fen 4k3/8/8/8/8/8/8/3KK3 w - - 0 1", AfterE4},
      {"a rank of nine squares", "fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", AfterE4},
      {"nine ranks", "fen 4k3/8/8/8/8/8/8/8/4K3 w - - 0 1", AfterE4},
      {"slashes only", "fen //////////////// w - - 0 1", AfterE4},
      {"a placement running far past h8", "fen " + std::string(100, 'K') + " w - - 0 1", AfterE4},
      {"seventeen white pieces", "fen 4k3/8/8/8/8/PPPPPPPP/PPPPPPPP/RNBQKBNR w - - 0 1", AfterE4},
      {"a pawn on the last rank", "fen P3k3/8/8/8/8/8/8/4K3 w - - 0 1", AfterE4},
      {"the side not to move in check", "fen 4k3/8/8/8/8/8/4Q3/4K3 w - - 0 1", AfterE4},
      {"digits of zero", "fen 00000000/8/8/8/8/8/8/4K2k w - - 0 1", AfterE4},
      // Fields after the placement may be missing or odd; the board must stay sound.
      {"only the placement", "fen 4k3/8/8/8/8/8/8/4K3", "*"},
      {"no move counters", "fen 8/8/8/8/8/6k1/6p1/6K1 w - -", "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1"},
      {"castling rights without rooks", "fen 4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"castling file letters on empty squares", "fen 4k3/8/8/8/8/8/8/4K3 w ABGH - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"castling with the king off its square", "fen 4k3/8/8/8/8/8/8/RK5R w KQ - 0 1", "4k3/8/8/8/8/8/8/RK5R w - - 0 1"},
      {"an en-passant square off the board", "fen 4k3/8/8/8/8/8/8/4K3 w - z9 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"an en-passant square nobody can take", "fen 4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1"},
      {"counters that are not numbers", "fen 4k3/8/8/8/8/8/8/4K3 w - - x y", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"negative and huge counters", "fen 4k3/8/8/8/8/8/8/4K3 w - - -5 99999999999", "*"},
      {"a FEN longer than the buffer", "fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 " + std::string(300, '7'), "*"},
      {"binary junk as FEN", "fen " + junk(200, 11), "*"},
  };
  EngineProcess e;
  ASSERT_TRUE(e.sync());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(e.send("position startpos moves e2e4"));
    ASSERT_TRUE(e.send("position " + c.args));
    ASSERT_TRUE(e.sync(milliseconds(20000))) << "no answer to isready after: " << c.what;
    std::string fen = current_fen(e);
    if (c.fen == "*") {
      EXPECT_EQ(std::count(fen.begin(), fen.end(), '/'), 7) << c.what << ": " << fen;
    } else if (c.fen.back() == '*') {
      EXPECT_EQ(fen.rfind(c.fen.substr(0, c.fen.size() - 1), 0), 0u) << c.what << ": " << fen;
    } else {
      EXPECT_EQ(fen, c.fen) << c.what;
    }
    // Whatever was accepted must be a position whose moves can be listed.
    ASSERT_TRUE(e.send("perft 1"));
    ASSERT_TRUE(e.sync(milliseconds(20000))) << "perft 1 failed after: " << c.what;
  }
  expect_clean_exit(e);
}

// ---- Options ----

struct OptionCase {
  const char *what;
  std::string line;
  std::string errLine;  // a line it must write on standard error, or empty
};

TEST(BadInput, SetoptionRejectsWhatItCannotUse) {
  const OptionCase cases[] = {
      {"no such option", "setoption name Foo value 1", "No such option: Foo"},
      {"no arguments", "setoption", "No such option: "},
      {"name without a name", "setoption name", "No such option: "},
      {"value right after name", "setoption name value 5", "No such option: "},
      {"value before name: the name runs to the end", "setoption value 5 name Hash", ""},
      {"a name that only starts like an option", "setoption name Hashes value 8", "No such option: Hashes"},
      {"junk as the name", "setoption name " + junk(300, 3), ""},
      {"hash of zero", "setoption name Hash value 0", ""},
      {"hash above the range", "setoption name Hash value 4096", ""},
      {"hash negative", "setoption name Hash value -1", ""},
      {"hash that overflows", "setoption name Hash value 99999999999", ""},
      {"hash not a number", "setoption name Hash value lots", ""},
      {"hash with no value", "setoption name Hash value", ""},
      {"hash without the value keyword", "setoption name Hash", ""},
      {"threads of zero", "setoption name Threads value 0", ""},
      {"threads above the range", "setoption name Threads value 513", ""},
      {"threads not a number", "setoption name Threads value many", ""},
      {"MultiPV of zero", "setoption name MultiPV value 0", ""},
      {"contempt below the range", "setoption name Contempt value -101", ""},
      {"move overhead negative", "setoption name Move Overhead value -30", ""},
      {"slow mover of zero", "setoption name Slow Mover value 0", ""},
      {"book depth of zero", "setoption name BookDepth value 0", ""},
      {"probe limit above five", "setoption name TabrionProbeLimit value 7", ""},
      {"a check option given yes", "setoption name Ponder value yes", ""},
      {"a check option in capitals", "setoption name UCI_Chess960 value TRUE", ""},
      {"a button with a value", "setoption name Clear Hash value now", ""},
      {"a combo outside its choices", "setoption name Analysis Contempt value Sideways", ""},
      {"blanks everywhere", "setoption   name   MultiPV   value   2  ", ""},
      {"MultiPV back to one", "setoption name multipv value 1", ""},
  };
  // Every spin option with values beyond its range or that are no numbers; none may be taken.
  std::vector<OptionCase> spins(std::begin(cases), std::end(cases));
  for (const char *name : {"Contempt", "Threads", "Hash", "MultiPV", "Move Overhead", "Minimum Thinking Time",
                           "Slow Mover", "nodestime", "TabrionProbeDepth", "TabrionProbeLimit", "BookDepth"})
    for (const char *value : {"-2147483649", "2147483648", "99999999999999999999", "-", "abc", "0x7fffffff", "\t"})
      spins.push_back({name, std::string("setoption name ") + name + " value " + value, ""});

  EngineProcess e;
  ASSERT_TRUE(e.sync());
  for (const auto &c : spins) {
    SCOPED_TRACE(c.what);
    size_t errBefore = e.stderr_text().size();
    ASSERT_TRUE(e.send(c.line));
    // isready applies pending Hash and Threads values: none of the above may take effect.
    ASSERT_TRUE(e.sync(milliseconds(20000))) << "no answer to isready after: " << c.what;
    if (!c.errLine.empty()) {
      EXPECT_TRUE(stderr_shows(e, c.errLine + "\n", errBefore)) << c.what << ": " << e.stderr_text().substr(errBefore);
    }
  }
  // The check option given "TRUE" stayed off: the start position keeps its standard castling
  // letters; given "true" (the name in any case) it turns on.
  e.send("position startpos");
  EXPECT_EQ(current_fen(e), StartFen);
  e.send("setoption name uci_chess960 value true");
  e.send("position startpos");
  EXPECT_EQ(current_fen(e), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");
  e.send("setoption name UCI_Chess960 value false");
  // Nothing above took hold: a search on the clock still ends in time with a legal move.
  e.send("position startpos");
  e.send("go wtime 300 btime 300");
  EXPECT_TRUE(e.expect("^bestmove [a-h][1-8][a-h][1-8] ", milliseconds(20000))) << recent(e);
  expect_clean_exit(e);
}

// ---- Book and table files that are missing, empty, cut short or damaged ----

struct FileCase {
  std::string what;
  std::string line;      // a setoption line
  std::string expected;  // the info string it must print, or empty for none
};

std::vector<std::string> legal_moves(const std::string &fen, const std::vector<std::string> &moves = {});
bool contains(const std::vector<std::string> &v, const std::string &s);
std::string word_after(const std::string &line, const std::string &key);

// Runs the cases, each followed, on the start position and on positions of few pieces, by a
// "d" (which probes the tables) and a short search (which asks the book and ranks the root
// moves by the tables): every answer must be a legal move.
void run_file_cases(EngineProcess &e, const std::vector<FileCase> &cases) {
  korvale_test::init_tables();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(e.send(c.line));
    if (!c.expected.empty()) {
      EXPECT_TRUE(e.expect_exact(c.expected, milliseconds(20000))) << c.what;
    }
    for (const std::string &fen : {StartFen, std::string("8/8/8/8/8/2k5/8/KQ6 w - - 0 1"),
                                  std::string("8/8/8/8/8/2k5/p7/KR6 b - - 0 1"),
                                  std::string("8/8/8/4k3/8/8/1P6/K7 w - - 0 1"),
                                  std::string("8/8/4k3/8/2p5/8/1R1r1P2/K7 w - - 0 1")}) {
      e.send("position fen " + fen);
      EXPECT_EQ(current_fen(e), fen) << c.what;
      e.send("go depth 6");
      auto line = e.expect("^bestmove ", milliseconds(30000));
      ASSERT_TRUE(line) << c.what << " in " << fen << recent(e);
      EXPECT_TRUE(contains(legal_moves(fen), word_after(*line, "bestmove"))) << c.what << ": " << *line;
    }
    ASSERT_TRUE(e.sync(milliseconds(20000))) << "no answer to isready after: " << c.what;
  }
}

TEST(BadInput, BookFilesOfEveryKindOfDamage) {
  ScratchDir scratch;
  std::string empty = scratch.file("empty.bin", "");
  std::string partial = scratch.file("partial.bin", junk(15, 5));
  std::string corrupt = scratch.file("corrupt.bin", junk(16 * 257, 9));
  std::string pipe = scratch.fifo("pipe.bin");
  // Records of junk followed by a hole to past 4 GiB (a sparse file): read as 32 bits, its size
  // would be that of the records alone.
  std::string huge = scratch.file("huge.bin", junk(16 * 257, 9));
  EXPECT_EQ(truncate(huge.c_str(), off_t((uint64_t(1) << 32) + 16 * 257)), 0);
  std::vector<FileCase> cases = {
      {"a book past 4 GiB", "setoption name BookFile value " + huge, "info string Book larger than 4 GiB, refused: " + huge},
      {"a named pipe", "setoption name BookFile value " + pipe, "info string Not a regular file: " + pipe},
      {"a device", "setoption name BookFile value /dev/zero", "info string Not a regular file: /dev/zero"},
      {"a file that does not exist", "setoption name BookFile value /nonexistent/book.bin",
       "info string Could not open /nonexistent/book.bin"},
      {"an empty file", "setoption name BookFile value " + empty, "info string Could not open " + empty},
      {"a directory", "setoption name BookFile value " + scratch.path(), "info string Could not open " + scratch.path()},
      {"less than one record", "setoption name BookFile value " + partial, "info string Book loaded: " + partial},
      {"records of junk", "setoption name BookFile value " + corrupt, "info string Book loaded: " + corrupt},
      {"no book again", "setoption name BookFile value", ""},
  };
  if (has_shared("books/performance.bin")) {
    std::string real = std::string(KORVALE_SHARED_DIR) + "/books/performance.bin";
    std::string cut = scratch.file("cut.bin", read_file(real, 16 * 1000 + 9));
    cases.insert(cases.begin() + 4, {"a real book cut inside a record", "setoption name BookFile value " + cut,
                                     "info string Book loaded: " + cut});
    cases.push_back({"a real book", "setoption name BookFile value " + real, "info string Book loaded: " + real});
  }
  EngineProcess e;
  ASSERT_TRUE(e.sync());
  run_file_cases(e, cases);

  // A book whose moves for the start position are illegal (a pawn three squares ahead, a
  // promotion of a pawn on the second rank): they are never played. Its only move after 1.e4,
  // of weight 0, is.
  auto record = [](uint64_t key, uint16_t move, uint16_t weight) {
    std::string r;
    for (int b = 7; b >= 0; b--) r += char(key >> (8 * b));
    r += char(move >> 8), r += char(move), r += char(weight >> 8), r += char(weight);
    return r + std::string(4, '\0');
  };
  const uint64_t start = 0x463B96181691FC9CULL, afterE4 = 0x823C9B50FD114196ULL;
  std::string bad = scratch.file("illegal.bin", record(start, 12 << 6 | 36, 100) + record(start, 4 << 12 | 8 << 6 | 16, 50) +
                                                    record(afterE4, 52 << 6 | 36, 0));
  e.send("setoption name BookFile value " + bad);
  EXPECT_TRUE(e.expect_exact("info string Book loaded: " + bad));
  e.send("ucinewgame");
  e.send("position startpos");
  e.send("go depth 4");
  auto first = e.expect("^bestmove ", milliseconds(30000));
  ASSERT_TRUE(first);
  EXPECT_TRUE(contains(legal_moves(StartFen), word_after(*first, "bestmove"))) << *first;
  e.send("position startpos moves e2e4");
  e.send("go depth 4");
  auto reply = e.expect("^bestmove ", milliseconds(30000));
  ASSERT_TRUE(reply);
  EXPECT_EQ(word_after(*reply, "bestmove"), "e7e5") << *reply;
  expect_clean_exit(e);
}

TEST(BadInput, TablePathsAndDamagedTables) {
  ScratchDir scratch;
  const std::string none = "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files.";
  std::string odd = scratch.dir("odd");
  scratch.file("odd/KQvK.rtbw", junk(100, 1));  // 100 is not 16 modulo 64
  std::string junkDir = scratch.dir("junk");
  scratch.file("junk/KQvK.rtbw", junk(272, 2));
  scratch.file("junk/KQvK.rtbz", junk(80, 3));
  scratch.file("junk/KRvKP.rtbw", junk(1040, 4));
  scratch.file("junk/KPvK.rtbw", std::string(80, '\0'));
  scratch.file("junk/KPvK.rtbz", std::string(80, '\xff'));
  // Names of tables that are no regular files: reported, passed over, and the same name in the
  // next directory of the path is still found.
  std::string pipes = scratch.dir("pipes");
  std::string pipeTable = scratch.fifo("pipes/KQvK.rtbw");
  scratch.fifo("pipes/KRvKP.rtbz");
  std::string dirTable = scratch.dir("pipes/KPvK.rtbw");
  // A table that passes the size test modulo 4 GiB, and a path whose first 4095 characters
  // name an existing directory: neither may be taken for what it is not.
  std::string hugeDir = scratch.dir("huge");
  std::string huge = scratch.file("huge/KQvK.rtbw", junk(272, 2));
  EXPECT_EQ(truncate(huge.c_str(), off_t((uint64_t(1) << 32) + 272)), 0);
  std::string tooLong = scratch.path() + std::string(5000, '/');
  std::vector<FileCase> cases = {
      {"a table past 4 GiB", "setoption name TabrionPath value " + hugeDir,
       "info string Tablebase file larger than 4 GiB, ignored: KQvK.rtbw"},
      {"a path longer than the system takes", "setoption name TabrionPath value " + tooLong,
       "info string Tablebase directory path too long, ignored: " + tooLong.substr(0, 64) + "..."},
      {"a named pipe as a table", "setoption name TabrionPath value " + pipes,
       "info string Not a regular file, ignored: " + pipeTable},
      {"named pipes before a directory of junk", "setoption name TabrionPath value " + pipes + ":" + junkDir,
       "info string Found 3 WDL, 0 DTM and 2 DTZ tablebase files."},
      {"a directory that does not exist", "setoption name TabrionPath value /nonexistent/tables", none},
      {"separators only", "setoption name TabrionPath value :::", none},
      {"a file instead of a directory", "setoption name TabrionPath value /etc/passwd", none},
      {"a very long path", "setoption name TabrionPath value /" + std::string(5000, 'd'), none},
      {"many directories", "setoption name TabrionPath value " + [] {
         std::string p;
         for (int i = 0; i < 500; i++) p += "/nonexistent/" + std::to_string(i) + ":";
         return p;
       }(), none},
      {"a table of the wrong size", "setoption name TabrionPath value " + odd,
       "info string Incomplete tablebase file KQvK.rtbw"},
      {"tables of junk", "setoption name TabrionPath value " + junkDir,
       "info string Found 3 WDL, 0 DTM and 2 DTZ tablebase files."},
      {"no tables again", "setoption name TabrionPath value <empty>", ""},
  };
  if (has_shared("tablebases/KQvK.rtbw")) {
    std::string real = std::string(KORVALE_SHARED_DIR) + "/tablebases";
    std::string cut = scratch.dir("cut");
    // Real tables cut to a length that passes the size test: the decoder must notice.
    for (const char *name : {"KQvK.rtbw", "KQvK.rtbz", "KRvKP.rtbw", "KRvKP.rtbz", "KPvK.rtbw", "KPvK.rtbz"}) {
      std::string bytes = read_file(real + "/" + name);
      scratch.file(std::string("cut/") + name, bytes.substr(0, bytes.size() / 2 / 64 * 64 + 16));
    }
    cases.insert(cases.end() - 1, {"real tables cut short", "setoption name TabrionPath value " + cut,
                                   "info string Found 3 WDL, 0 DTM and 3 DTZ tablebase files."});
    cases.insert(cases.end() - 1, {"a missing directory before the real one",
                                   "setoption name TabrionPath value /nonexistent:" + real + ":", ""});
  }
  EngineProcess e;
  ASSERT_TRUE(e.sync());
  run_file_cases(e, cases);
  EXPECT_TRUE(stderr_shows(e, "Incomplete tablebase file KQvK.rtbw\n")) << e.stderr_text();
  expect_clean_exit(e);
}

// ---- bench and program arguments ----

TEST(BadInput, BenchArgumentsAndPositionFiles) {
  ScratchDir scratch;
  std::string file = scratch.file("positions.txt",
                                  "\n"
                                  "not a position\n" +
                                      junk(300, 21) +
                                      "\n"
                                      "setoption name MultiPV value 2\n"
                                      "setoption name Hash value 99999\n"
                                      "8/8/8/8/8/8/8/8 w - - 0 1\n"
                                      "4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1 e8d8 zzzz\n"
                                      "setoption name MultiPV value 1\n"
                                      "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1\n"
                                      "8/8/8/8/8/6k1/6p1/6K1 w - -");
  // A position with a move list that goes on and on, and a line of junk without end: both are
  // cut, the position is still searched.
  std::string longLines = scratch.file(
      "long.txt", "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1" + std::string(5000, ' ') + "\n" + std::string(300000, 'x'));
  // More entries than a bench takes, each a quiet option line, so that the case costs little.
  std::string manyLines = [&] {
    std::string lines;
    for (int i = 0; i < 100005; i++) lines += "setoption name Ponder value false\n";
    return scratch.file("many.txt", lines);
  }();
  // A mate search ends only when it finds the mate: these positions have one.
  std::string mates = scratch.file("mates.txt", "7k/5Q2/6K1/8/8/8/8/8 w - - 0 1\n6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1\n");
  struct BenchCase {
    const char *what;
    std::string args;
    const char *errText;  // what standard error must show
  };
  const BenchCase cases[] = {
      {"a file of junk, blank lines, options and odd positions", "16 1 2 " + file, "Nodes searched"},
      {"a file that does not exist", "16 1 2 /nonexistent/positions", "Unable to open file /nonexistent/positions"},
      {"a directory as the file", "16 1 2 " + scratch.path(), "not a regular file"},
      {"a named pipe as the file", "16 1 2 " + scratch.fifo("positions.fifo"), "not a regular file"},
      {"an endless device as the file", "16 1 2 /dev/zero", "not a regular file"},
      {"lines too long to be positions", "16 1 1 " + longLines, "lines longer than 1023 characters are cut"},
      {"more lines than a bench takes", "16 1 0 " + manyLines + " perft", "only its first 100000 lines are used"},
      {"no threads", "16 0 2 current", "Nodes searched"},
      {"more threads than the pool can hold", "16 100000 1 current", "Nodes searched"},
      {"no hash", "0 1 2 current", "Nodes searched"},
      {"numbers that are not numbers", "lots many deep current", "Nodes searched"},
      {"a negative node limit", "16 1 -5 current nodes", "Nodes searched"},
      {"a mate limit on a file of mates in one", "16 1 1 " + mates + " mate", "Nodes searched"},
      {"a time limit of one millisecond", "16 1 1 current time", "Nodes searched"},
      {"perft of depth zero", "16 1 0 current perft", "Nodes searched"},
      {"perft deeper than asked for", "16 1 -1 current perft", "Nodes searched"},
      {"an unknown limit type", "16 1 2 current sideways", "Nodes searched"},
      {"more than five arguments", "16 1 2 current depth and more", "Nodes searched"},
  };
  EngineProcess e;
  ASSERT_TRUE(e.sync());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = e.stderr_text().size();
    e.send("bench " + c.args);
    ASSERT_TRUE(e.sync(milliseconds(60000))) << c.what << recent(e);
    EXPECT_TRUE(stderr_shows(e, c.errText, from)) << c.what << recent(e);
  }
  e.send("setoption name Threads value 1");
  e.send("setoption name Hash value 16");
  e.send("position startpos");
  e.send("go depth 5");
  EXPECT_TRUE(e.expect("^bestmove ", milliseconds(30000)));
  expect_clean_exit(e);
}

TEST(BadInput, ProgramArguments) {
  struct ArgsCase {
    const char *what;
    std::vector<std::string> args;
    std::string expected;  // a line it must print
  };
  const ArgsCase cases[] = {
      {"one empty argument", {""}, "Unknown command:  "},
      {"a 100000-character argument", {std::string(100000, 'y')}, "Unknown command: " + std::string(100000, 'y') + " "},
      {"many arguments", std::vector<std::string>(3000, "x"), ""},
      {"a search", {"go", "depth", "3"}, ""},
      {"a search without limits", {"go"}, ""},
      {"a search of a mated side", {"position", "fen", "7k/6Q1/6K1/8/8/8/8/8", "b", "-", "-", "0", "1"}, ""},
      {"a perft", {"perft", "2"}, ""},
      {"quit", {"quit"}, ""},
      {"stop with nothing to stop", {"stop"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EngineProcess e(c.args);
    if (!c.expected.empty()) {
      EXPECT_TRUE(e.expect_exact(c.expected, milliseconds(20000))) << c.what;
    }
    if (c.args[0] == "go") {
      EXPECT_TRUE(e.expect("^bestmove ", milliseconds(30000))) << c.what;
    }
    auto status = e.wait_exit(milliseconds(30000));
    ASSERT_TRUE(status.has_value()) << c.what << ": did not end";
    EXPECT_EQ(*status, 0) << c.what << e.stderr_text();
    for (const char *report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
      EXPECT_EQ(e.stderr_text().find(report), std::string::npos) << e.stderr_text();
  }
}

// ---- Searches ----

// The legal moves (coordinate text) after playing `moves` from `fen`.
std::vector<std::string> legal_moves(const std::string &fen, const std::vector<std::string> &moves) {
  TestBoard b(fen);
  for (const auto &text : moves) {
    std::vector<char> t(text.begin(), text.end());
    t.push_back(0);
    Move m = uci_to_move(b.pos.get(), t.data());
    if (!m) return {};
    // Starting again from the FEN keeps the record stack short whatever the game's length.
    do_move(b.pos.get(), m, gives_check(b.pos.get(), b.pos->state, m));
    b.set(b.fen());
  }
  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(b.pos.get(), list);
  std::vector<std::string> out;
  char buf[8];
  for (ExtMove *m = list; m < end; m++) out.push_back(uci_move(buf, m->move, 0));
  return out;
}

bool contains(const std::vector<std::string> &v, const std::string &s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::string word_after(const std::string &line, const std::string &key) {
  size_t k = line.find(key + " ");
  if (k == std::string::npos) return "";
  size_t start = k + key.size() + 1;
  return line.substr(start, line.find(' ', start) - start);
}

enum class Ends { ByItself, OnStop, NoSearch };

struct GoCase {
  const char *what;
  std::string fen;
  std::string go;  // after "go "
  Ends ends;
  std::string bestmove;  // the move it must give, or empty for any legal one
};

TEST(BadInput, GoWithValuesOutOfRangeMissingOrNotNumbers) {
  korvale_test::init_tables();
  const std::string mated = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1";
  const std::string stalemated = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
  std::string manyMoves, allMoves;
  for (int i = 0; i < 300; i++) manyMoves += " e2e4";
  for (int i = 0; i < 15; i++)
    for (const auto &m : legal_moves(StartFen)) allMoves += " " + m;
  std::string junkTokens;
  for (int i = 0; i < 20000; i++) junkTokens += " x" + std::to_string(i);

  const GoCase cases[] = {
      {"no limits at all", StartFen, "", Ends::ByItself, ""},
      {"depth without a value", StartFen, "depth", Ends::ByItself, ""},
      {"depth negative", StartFen, "depth -5", Ends::ByItself, ""},
      {"depth not a number", StartFen, "depth abc", Ends::ByItself, ""},
      {"depth given twice", StartFen, "depth 1 depth 2", Ends::ByItself, ""},
      {"depth beyond any search", StartFen, "depth 2147483647", Ends::OnStop, ""},
      {"nodes without a value", StartFen, "nodes", Ends::ByItself, ""},
      {"nodes negative", StartFen, "nodes -1", Ends::ByItself, ""},
      {"nodes that overflow", StartFen, "nodes 99999999999", Ends::OnStop, ""},
      {"movetime negative", StartFen, "movetime -1", Ends::ByItself, ""},
      {"movetime not a number", StartFen, "movetime soon", Ends::ByItself, ""},
      {"movetime of one", StartFen, "movetime 1", Ends::ByItself, ""},
      {"clocks without values", StartFen, "wtime btime winc binc", Ends::ByItself, ""},
      {"negative clocks", StartFen, "wtime -1000 btime -1000", Ends::ByItself, ""},
      {"clocks that are not numbers", StartFen, "wtime abc btime abc winc abc binc abc", Ends::ByItself, ""},
      {"clocks beyond 32 bits", StartFen, "wtime 99999999999 btime -99999999999", Ends::OnStop, ""},
      {"mate not a number", StartFen, "mate soon", Ends::ByItself, ""},
      {"a keyword as the value of another", StartFen, "depth wtime 100 btime 100", Ends::ByItself, ""},
      {"no time left", StartFen, "wtime 0 btime 0", Ends::ByItself, ""},
      {"largest clocks and increments", StartFen, "wtime 2147483647 btime 2147483647 winc 2147483647 binc 2147483647",
       Ends::OnStop, ""},
      {"a small clock with the largest increment", StartFen, "wtime 100 winc 2147483647 btime 100 binc 2147483647",
       Ends::ByItself, ""},
      {"the most negative increment", StartFen, "wtime 100 winc -2147483648 btime 100 binc -2147483648", Ends::ByItself,
       ""},
      {"movestogo of zero", StartFen, "wtime 100 btime 100 movestogo 0", Ends::ByItself, ""},
      {"movestogo negative", StartFen, "wtime 100 btime 100 movestogo -1", Ends::ByItself, ""},
      {"movestogo most negative", StartFen, "wtime 100 btime 100 movestogo -2147483648", Ends::ByItself, ""},
      {"movestogo largest", StartFen, "wtime 100 btime 100 movestogo 2147483647", Ends::ByItself, ""},
      {"movestogo without a value", StartFen, "wtime 100 btime 100 movestogo", Ends::ByItself, ""},
      {"mate of zero", StartFen, "mate 0", Ends::ByItself, ""},
      {"mate negative", StartFen, "mate -3", Ends::OnStop, ""},
      {"mate without a value", StartFen, "mate", Ends::ByItself, ""},
      {"an empty searchmoves list", StartFen, "searchmoves", Ends::ByItself, ""},
      {"searchmoves naming no legal move", StartFen, "searchmoves zzzz e2e5", Ends::ByItself, "(none)"},
      {"300 search moves", StartFen, "searchmoves" + manyMoves, Ends::ByItself, "e2e4"},
      {"every legal move fifteen times over", StartFen, "searchmoves" + allMoves, Ends::ByItself, ""},
      {"keywords after searchmoves are moves", StartFen, "searchmoves e2e5 d2d4 depth 3", Ends::ByItself, "d2d4"},
      {"infinite with one search move", StartFen, "infinite searchmoves a2a3", Ends::OnStop, "a2a3"},
      {"infinite given twice", StartFen, "infinite infinite", Ends::OnStop, ""},
      {"ponder without clocks", StartFen, "ponder", Ends::OnStop, ""},
      {"20000 unknown tokens", StartFen, "wtime 100 btime 100" + junkTokens, Ends::ByItself, ""},
      {"binary junk", StartFen, junk(2000, 13), Ends::ByItself, ""},
      {"perft without a depth", StartFen, "perft", Ends::NoSearch, ""},
      {"perft negative", StartFen, "perft -2", Ends::NoSearch, ""},
      {"checkmated", mated, "depth 5", Ends::ByItself, "(none)"},
      {"checkmated, searching forever", mated, "infinite", Ends::OnStop, "(none)"},
      {"stalemated", stalemated, "wtime 100 btime 100", Ends::ByItself, "(none)"},
  };
  EngineProcess e;
  ASSERT_TRUE(e.sync());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(e.send("position fen " + c.fen));
    ASSERT_TRUE(e.send("go " + c.go));
    if (c.ends == Ends::NoSearch) {
      ASSERT_TRUE(e.sync(milliseconds(20000))) << c.what;
      continue;
    }
    if (c.ends == Ends::OnStop) {
      // Proves the search is under way and answers while it runs, then stops it.
      ASSERT_TRUE(e.sync(milliseconds(20000))) << c.what;
      e.send("stop");
    }
    auto line = e.expect("^bestmove ", milliseconds(30000));
    ASSERT_TRUE(line) << c.what << ": no bestmove";
    std::string move = word_after(*line, "bestmove");
    if (!c.bestmove.empty())
      EXPECT_EQ(move, c.bestmove) << c.what;
    else
      EXPECT_TRUE(contains(legal_moves(c.fen), move)) << c.what << ": " << *line;
    ASSERT_TRUE(e.sync(milliseconds(20000))) << c.what;
  }
  // After all that, an ordinary search still works.
  e.send("position startpos moves e2e4");
  e.send("go depth 6");
  auto line = e.expect("^bestmove ", milliseconds(30000));
  ASSERT_TRUE(line);
  EXPECT_TRUE(contains(legal_moves(AfterE4), word_after(*line, "bestmove"))) << *line;
  expect_clean_exit(e);
}

// Commands a careless GUI sends while a search runs: none may block the command loop, lose the
// "bestmove" or change the tables under the searching threads.
TEST(BadInput, CommandsDuringASearch) {
  const std::string tables = has_shared("tablebases") ? std::string(KORVALE_SHARED_DIR) + "/tablebases" : "/nonexistent";
  // A position whose search probes the tables on every capture into five pieces.
  const std::string probing = "position fen 8/8/4k3/8/2p5/8/1R1r1P2/K7 w - - 0 1";
  const std::string opening = "position startpos moves e2e4";
  std::vector<std::string> reloads;
  for (int i = 0; i < 20; i++) reloads.push_back("setoption name TabrionPath value " + tables);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {opening, {"ucinewgame"}},
      {opening, {"setoption name Clear Hash"}},
      {opening, {"setoption name Hash value 8", "isready"}},
      {opening, {"setoption name Threads value 3", "isready"}},
      {opening, {"setoption name MultiPV value 3"}},
      {opening, {"position startpos moves d2d4", "d"}},
      {opening, {"go depth 3"}},
      {opening, {"go infinite"}},
      {opening, {"perft 2"}},
      {opening, {"bench 16 1 2 current"}},
      {opening, {"setoption name BookFile value /nonexistent.bin"}},
      {"position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", {"go depth 1"}},
      {probing, {"setoption name TabrionPath value " + tables}},
      {probing, reloads},
      {probing, {"setoption name TabrionPath value <empty>"}},
  };
  EngineProcess e;
  e.send("setoption name Threads value 2");
  e.send("setoption name TabrionPath value " + tables);
  ASSERT_TRUE(e.sync());
  for (const auto &[setup, lines] : cases) {
    SCOPED_TRACE(lines[0]);
    e.send(setup);
    e.send("go infinite");
    int gos = 1;
    for (const auto &l : lines) {
      e.send(l);
      gos += l.rfind("go ", 0) == 0;
      gos += l.rfind("bench", 0) == 0;  // one search of the current position
    }
    int seen = 0;
    ASSERT_TRUE(sync_counting(e, seen)) << lines[0] << " blocked the command loop" << recent(e);
    e.send("stop");
    for (; seen < gos; seen++) ASSERT_TRUE(e.expect("^bestmove ", milliseconds(20000))) << lines[0] << recent(e);
    // And no more than one per search.
    ASSERT_TRUE(sync_counting(e, seen));
    EXPECT_EQ(seen, gos) << lines[0] << recent(e);
    ASSERT_TRUE(e.sync(milliseconds(20000)));
  }
  e.send("setoption name Threads value 1");
  e.send("setoption name MultiPV value 1");
  e.send("position startpos");
  e.send("go depth 5");
  EXPECT_TRUE(e.expect("^bestmove ", milliseconds(30000)));
  expect_clean_exit(e);
}

// ---- The traffic of a GUI or tournament manager ----

// Every option line "uci" printed, set to a value of its kind; the string options get the
// shared tables and book when they are there.
std::vector<std::string> set_every_option(const std::vector<std::string> &uciLines) {
  std::vector<std::string> out;
  for (const auto &l : uciLines) {
    if (l.rfind("option name ", 0) != 0) continue;
    size_t typePos = l.find(" type ");
    std::string name = l.substr(12, typePos - 12);
    std::string type = word_after(l, "type");
    std::string value = word_after(l, "default");
    if (name == "Threads") value = "2";
    if (name == "Hash") value = "32";
    if (name == "Ponder") value = "true";
    if (name == "TabrionPath" && has_shared("tablebases")) value = std::string(KORVALE_SHARED_DIR) + "/tablebases";
    if (name == "BookFile" && has_shared("books/performance.bin"))
      value = std::string(KORVALE_SHARED_DIR) + "/books/performance.bin";
    if (type == "combo") value = "Off";
    out.push_back(type == "button" ? "setoption name " + name : "setoption name " + name + " value " + value);
  }
  return out;
}

TEST(GuiSession, AGameWithClocksPonderingAndQuitDuringASearch) {
  korvale_test::init_tables();
  EngineProcess e;
  e.send("uci");
  auto uci = e.lines_until("uciok");
  ASSERT_TRUE(uci);
  auto options = set_every_option(*uci);
  EXPECT_GE(options.size(), 20u);
  for (const auto &l : options) e.send(l);
  ASSERT_TRUE(e.sync(milliseconds(30000)));
  e.send("ucinewgame");
  ASSERT_TRUE(e.sync(milliseconds(30000)));

  std::vector<std::string> moves;
  uint32_t seed = 12345;
  int clock = 4000, turns = 0, ponderhits = 0, pondermisses = 0;
  // Against random replies the engine may mate early; only a game cut short otherwise fails.
  bool gameOver = false;
  auto position = [&] {
    std::string p = "position startpos";
    if (!moves.empty()) p += " moves";
    for (const auto &m : moves) p += " " + m;
    return p;
  };
  auto go = [&](const std::string &extra) {
    return "go " + extra + "wtime " + std::to_string(clock) + " btime " + std::to_string(clock) +
           " winc 20 binc 20";
  };
  // Waits for the bestmove of the running search and checks it is legal.
  auto bestmove = [&](std::string *ponder) -> std::string {
    auto line = e.expect("^bestmove ", milliseconds(clock + 5000));
    if (!line) return "";
    std::string move = word_after(*line, "bestmove");
    if (ponder) *ponder = word_after(*line, "ponder");
    return move;
  };

  std::string pending;  // our move whose ponder search runs
  std::string predicted;
  for (; turns < 40; turns++) {
    auto legal = legal_moves(StartFen, moves);
    if (legal.empty()) { gameOver = true; break; }
    std::string move, ponder;
    if (!pending.empty()) {
      // The opponent answers: the predicted move (ponderhit) every other time, another
      // legal move (stop, then a new search) otherwise.
      seed = seed * 1664525u + 1013904223u;
      if (seed % 2) {
        e.send("ponderhit");
        ponderhits++;
        moves.push_back(predicted);
      } else {
        e.send("stop");
        ASSERT_FALSE(bestmove(nullptr).empty()) << "no bestmove after stopping a ponder search";
        auto replies = legal_moves(StartFen, moves);
        ASSERT_FALSE(replies.empty());
        moves.push_back(replies[(seed >> 8) % replies.size()]);
        pondermisses++;
        if (legal_moves(StartFen, moves).empty()) { gameOver = true; break; }
        e.send(position());
        e.send(go(""));
      }
    } else {
      e.send(position());
      e.send(go(""));
    }
    // A GUI may ask at any moment whether the engine is alive; the answer may come before or
    // after the bestmove.
    std::string best;
    e.send("isready");
    bool ready = false;
    auto last = e.expect_line(
        [&](const std::string &l) {
          if (l.rfind("bestmove ", 0) == 0) best = l;
          ready |= l == "readyok";
          return ready && !best.empty();
        },
        milliseconds(clock + 5000));
    ASSERT_TRUE(last) << "turn " << turns << (ready ? ": no bestmove" : ": no readyok") << recent(e);
    move = word_after(best, "bestmove");
    ponder = word_after(best, "ponder");
    ASSERT_FALSE(move.empty()) << "lost bestmove at turn " << turns << " after " << position() << recent(e);
    ASSERT_TRUE(contains(legal_moves(StartFen, moves), move)) << move << " after " << position();
    moves.push_back(move);
    pending.clear();
    auto replies = legal_moves(StartFen, moves);
    if (replies.empty()) { gameOver = true; break; }
    if (!ponder.empty() && contains(replies, ponder)) {
      // Ponder on the expected reply: the position grows by our move and the reply.
      moves.push_back(ponder);
      if (legal_moves(StartFen, moves).empty()) { gameOver = true; break; }
      e.send(position());
      e.send(go("ponder "));
      moves.pop_back();
      pending = move;
      predicted = ponder;
    } else {
      seed = seed * 1664525u + 1013904223u;
      moves.push_back(replies[(seed >> 8) % replies.size()]);
    }
  }
  if (!pending.empty()) {
    e.send("stop");
    EXPECT_FALSE(bestmove(nullptr).empty());
  }
  EXPECT_TRUE(gameOver || turns >= 10) << "the game stopped after " << turns << " turns";
  RecordProperty("ponderhits", ponderhits);
  RecordProperty("pondermisses", pondermisses);

  // The board the engine holds agrees with the game played.
  e.send(position());
  std::string fen = current_fen(e);
  TestBoard expected(StartFen);
  for (const auto &m : moves) {
    std::vector<char> t(m.begin(), m.end());
    t.push_back(0);
    Move mv = uci_to_move(expected.pos.get(), t.data());
    ASSERT_TRUE(mv);
    do_move(expected.pos.get(), mv, gives_check(expected.pos.get(), expected.pos->state, mv));
    expected.set(expected.fen());
  }
  EXPECT_EQ(fen.substr(0, fen.find(' ')), expected.fen().substr(0, expected.fen().find(' ')));

  // "quit" in the middle of a search: the search is stopped, its bestmove printed, and the
  // engine ends cleanly.
  e.send("position startpos moves e2e4 e7e5");
  e.send("go infinite");
  ASSERT_TRUE(e.expect("^info depth", milliseconds(20000))) << recent(e);
  e.send("quit");
  EXPECT_TRUE(e.expect("^bestmove ", milliseconds(20000)));
  auto status = e.wait_exit(milliseconds(20000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << e.stderr_text();
}

// ---- Load ----

TEST(Load, GoStopCyclesWithSettingsChangedBetween) {
  korvale_test::init_tables();
  const std::vector<std::string> fens = {
      StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11", "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1",
      "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"};
  const std::vector<std::string> gos = {"infinite", "wtime 30 btime 30", "depth 4", "movetime 3", "nodes 3000",
                                        "ponder wtime 50 btime 50", "mate 2"};
  EngineProcess e;
  ASSERT_TRUE(e.sync());
  uint32_t seed = 99;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int cycles = 0, bestmoves = 0;
  for (; cycles < 400; cycles++) {
    if (cycles % 50 == 0) {
      e.send("setoption name Threads value " + std::to_string(1 + rnd(4)));
      e.send("setoption name Hash value " + std::to_string(1 << rnd(7)));
      e.send("isready");
      ASSERT_TRUE(e.expect_exact("readyok", milliseconds(30000))) << "cycle " << cycles;
    }
    const std::string &fen = fens[rnd(uint32_t(fens.size()))];
    const std::string &go = gos[rnd(uint32_t(gos.size()))];
    e.send("position fen " + fen);
    e.send("go " + go);
    usleep(useconds_t(rnd(4000)));
    if (go.rfind("ponder", 0) == 0 && rnd(2)) e.send("ponderhit");
    e.send("stop");
    auto line = e.expect("^bestmove ", milliseconds(30000));
    ASSERT_TRUE(line) << "lost bestmove in cycle " << cycles << " (" << go << ")";
    bestmoves++;
    std::string move = word_after(*line, "bestmove");
    auto legal = legal_moves(fen);
    if (legal.empty())
      EXPECT_EQ(move, "(none)");
    else
      EXPECT_TRUE(contains(legal, move)) << move << " in " << fen;
  }
  // Exactly one bestmove per search: none left over.
  ASSERT_TRUE(e.sync(milliseconds(30000)));
  EXPECT_EQ(e.stdout_text().find("bestmove", e.stdout_text().rfind("readyok")), std::string::npos);
  EXPECT_EQ(bestmoves, cycles);
  expect_clean_exit(e);
}

TEST(Load, SixtyFourThreadsOnAFewCores) {
  EngineProcess e;
  e.send("setoption name Threads value 64");
  e.send("setoption name Hash value 64");
  ASSERT_TRUE(e.sync(milliseconds(60000)));
  for (const char *go : {"movetime 300", "depth 8", "wtime 500 btime 500", "infinite"}) {
    SCOPED_TRACE(go);
    e.send("position startpos moves e2e4 c7c5");
    e.send(std::string("go ") + go);
    if (std::string(go) == "infinite") {
      ASSERT_TRUE(e.expect("^info depth 3 ", milliseconds(60000)));
      e.send("stop");
    }
    auto line = e.expect("^bestmove ", milliseconds(60000));
    ASSERT_TRUE(line) << go;
  }
  // Down to one thread and up again between searches.
  for (int threads : {1, 64, 2}) {
    e.send("setoption name Threads value " + std::to_string(threads));
    e.send("go depth 5");
    ASSERT_TRUE(e.expect("^bestmove ", milliseconds(60000))) << threads << " threads";
  }
  expect_clean_exit(e);
}

}  // namespace
