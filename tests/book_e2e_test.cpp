// The opening book seen from a chess interface: "BookFile" loads a book,
// "go" answers from it at once without searching, "BestBookMove" and
// "BookDepth" steer the choice, the book gives up after five misses in a
// row until the next game, and a book move excluded by "searchmoves" is
// not played. Books that are missing, empty, truncated or full of garbage
// never crash the engine nor make it play an illegal move.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "polybook.h"
#include "position.h"
#include "psqt.h"
#include "support/book_files.h"
#include "support/engine_process.h"

namespace {

using korvale_test::EngineProcess;

const char *START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char *CLOCK = "go wtime 60000 btime 60000";

using korvale_test::book_move;
using korvale_test::have_shared_books;
using korvale_test::move_text;
using korvale_test::record_bytes;
using korvale_test::shared_book;

const auto *const boardTables = ::testing::AddGlobalTestEnvironment(new korvale_test::BoardTablesEnvironment);

// The legal moves, in coordinate notation, after the moves from the start
// position; and the Polyglot key reached there, for books made by a test.
struct Game {
  std::vector<StackEntry> stack = std::vector<StackEntry>(400);
  Position pos{};

  explicit Game(const std::string &moves) {
    pos.stack = stack.data();
    pos.state = &stack[8];
    pos_set(&pos, START_FEN, 0);
    std::istringstream in(moves);
    std::string text;
    while (in >> text) {
      ExtMove list[MAX_MOVES];
      ExtMove *end = generate_legal(&pos, list), *it = list;
      while (it < end && move_text(it->move) != text) it++;
      if (it == end) {
        ADD_FAILURE() << "not legal: " << text;
        return;
      }
      do_move(&pos, it->move, gives_check(&pos, pos.state, it->move));
    }
  }

  std::set<std::string> legal() {
    ExtMove list[MAX_MOVES];
    ExtMove *end = generate_legal(&pos, list);
    std::set<std::string> out;
    for (ExtMove *it = list; it < end; it++) out.insert(move_text(it->move));
    return out;
  }
};

class BookEngine : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(books.ok());
    ASSERT_TRUE(engine.started());
    ASSERT_TRUE(engine.send("uci"));
    ASSERT_TRUE(engine.expect_exact("uciok"));
  }
  void TearDown() override {
    engine.send("quit");
  }

  std::string write_file(const std::string &bytes) {
    return books.write("book" + std::to_string(books.files().size()) + ".bin", bytes);
  }

  // The opening book of these tests: ../shared's performance.bin when it is there, else one
  // written here with what they rely on: e2e4, d2d4 and c2c4 of one weight in the start
  // position (e2e4 first) and a move after 1.e4 e5.
  std::string opening_book() {
    if (have_shared_books()) return shared_book("performance.bin");
    Game start(""), open("e2e4 e7e5");
    std::vector<korvale_test::BookRecord> records = {{pb_key(&start.pos), book_move("e2e4"), 1},
                                                     {pb_key(&start.pos), book_move("d2d4"), 1},
                                                     {pb_key(&start.pos), book_move("c2c4"), 1},
                                                     {pb_key(&open.pos), book_move("g1f3"), 1}};
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.key < b.key; });
    std::string bytes;
    for (const auto &r : records) bytes += record_bytes(r);
    return write_file(bytes);
  }

  // Sets the book and returns the engine's "info string" answer.
  std::string set_book(const std::string &path) {
    engine.send("setoption name BookFile value " + path);
    auto line = engine.expect("^info string ");
    EXPECT_TRUE(engine.sync());
    return line.value_or("(no answer)");
  }

  // Searches the position after moves and returns the lines up to and
  // including "bestmove".
  std::vector<std::string> go(const std::string &moves, const std::string &command = CLOCK) {
    EXPECT_TRUE(engine.sync());
    engine.send("position startpos" + (moves.empty() ? "" : " moves " + moves));
    engine.send(command);
    auto lines = engine.lines_until("bestmove");
    EXPECT_TRUE(lines.has_value()) << "no bestmove after " << command;
    return lines.value_or(std::vector<std::string>{});
  }

  static std::string best_move(const std::vector<std::string> &lines) {
    if (lines.empty()) return "(none)";
    std::istringstream in(lines.back());
    std::string word, move;
    in >> word >> move;
    return move;
  }

  // A book answer is given without a search, so without any "info" line.
  static bool searched(const std::vector<std::string> &lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("info", 0) == 0; });
  }

  korvale_test::BookDir books{"korvale-book-e2e"};
  EngineProcess engine;
};

TEST_F(BookEngine, StartPositionIsAnsweredFromTheBookWithoutSearching) {
  const std::string book = opening_book();
  EXPECT_EQ(set_book(book), "info string Book loaded: " + book);

  // The start position's three moves all weigh the same: the first wins.
  auto lines = go("");
  EXPECT_FALSE(searched(lines)) << lines.front();
  EXPECT_EQ(best_move(lines), "e2e4");

  // And the book follows the game.
  lines = go("e2e4 e7e5");
  EXPECT_FALSE(searched(lines));
  EXPECT_TRUE(Game("e2e4 e7e5").legal().count(best_move(lines))) << best_move(lines);
}

TEST_F(BookEngine, RandomChoiceUsesEveryMoveOfTheStartPosition) {
  set_book(opening_book());
  engine.send("setoption name BestBookMove value false");

  // e2e4, d2d4 and c2c4 weigh one each: 150 draws give about 50 each,
  // with a standard deviation near 6.
  std::map<std::string, int> seen;
  for (int i = 0; i < 150; i++) {
    auto lines = go("");
    ASSERT_FALSE(searched(lines));
    seen[best_move(lines)]++;
  }
  EXPECT_EQ(seen.size(), 3u);
  for (const char *m : {"e2e4", "d2d4", "c2c4"}) EXPECT_GE(seen[m], 20) << m;
}

TEST_F(BookEngine, BookDepthOnePlaysOnlyTheFirstBookMove) {
  set_book(opening_book());
  for (int depth : {255, 1}) {
    engine.send("setoption name BookDepth value " + std::to_string(depth));
    engine.send("ucinewgame");
    EXPECT_FALSE(searched(go(""))) << "BookDepth " << depth;
    EXPECT_EQ(searched(go("e2e4 e7e5", "go depth 1")), depth == 1) << "BookDepth " << depth;
  }
}

TEST_F(BookEngine, FiveMissesSilenceTheBookUntilANewGame) {
  // The engine plays White. Line A leaves the book for five moves and
  // reaches a book position too late; line B does so after four.
  const std::string lineA = "a2a3 a7a6 h2h3 h7h6 b2b3 b7b6 g2g3 g7g6 c2c3 c7c6 f2f3 f7f6";
  const std::string lineB = "a2a4 a7a5 h2h4 h7h5 b2b3 b7b6 g2g3 g7g6 c2c3 c7c6";
  Game start(""), endA(lineA), endB(lineB);
  std::vector<std::pair<Key, std::string>> entries = {
      {pb_key(&start.pos), "e2e4"}, {pb_key(&endA.pos), "e2e4"}, {pb_key(&endB.pos), "e2e4"}};
  std::sort(entries.begin(), entries.end());
  std::string bytes;
  for (auto &[key, move] : entries) bytes += record_bytes(key, book_move(move), 1);
  set_book(write_file(bytes));

  struct Case {
    const std::string &line;
    bool lastFromBook;
  } cases[] = {{lineA, false}, {lineB, true}};
  for (const Case &c : cases) {
    engine.send("ucinewgame");
    EXPECT_FALSE(searched(go("")));
    std::istringstream in(c.line);
    std::string played, ours, theirs;
    std::vector<std::string> lines;
    while (in >> ours >> theirs) {
      played += (played.empty() ? "" : " ") + ours + " " + theirs;
      lines = go(played, "go depth 1");
    }
    EXPECT_EQ(!searched(lines), c.lastFromBook) << c.line;
    if (c.lastFromBook) {
      EXPECT_EQ(best_move(lines), "e2e4");
    }
  }

  // The start position begins a new game and the book answers again.
  EXPECT_FALSE(searched(go("")));
}

TEST_F(BookEngine, BookMoveExcludedBySearchmovesIsIgnored) {
  set_book(opening_book());
  auto lines = go("", "go depth 2 searchmoves d2d4 g1f3");
  EXPECT_TRUE(searched(lines));
  std::string m = best_move(lines);
  EXPECT_TRUE(m == "d2d4" || m == "g1f3") << m;
}

TEST_F(BookEngine, BadBooksNeverCrashTheEngineNorYieldIllegalMoves) {
  Game start("");
  Key key = pb_key(&start.pos);
  std::string good = record_bytes(key, book_move("g1f3"), 1);
  // Garbage for the start position: a pawn going three squares, the other
  // side's move, a promotion piece on a knight move, all bits set.
  std::string garbage = record_bytes(key, book_move("e2e5"), 50) + record_bytes(key, book_move("e7e5"), 40) +
                        record_bytes(key, uint16_t(book_move("b1c3") | 4 << 12), 30) +
                        record_bytes(key, 0xFFFF, 20) + record_bytes(key, 0, 10);

  std::string missing = books.path() + "/no-such-book.bin";
  EXPECT_EQ(set_book(missing), "info string Could not open " + missing);
  std::string empty = write_file("");
  EXPECT_EQ(set_book(empty), "info string Could not open " + empty);

  struct Case {
    const char *what;
    std::string bytes;
    const char *bookMove;  // what the book can give, or nullptr
  } cases[] = {
      {"shorter than one record", good.substr(0, 9), nullptr},
      {"a partial record after a whole one", good + good.substr(0, 11), "g1f3"},
      {"illegal and garbage moves", garbage, nullptr},
      {"unsorted random bytes", std::string(4000, '\xA5') + garbage + std::string(333, '\x5A'), nullptr},
  };
  std::set<std::string> legal = start.legal();
  for (const Case &c : cases) {
    set_book(write_file(c.bytes));
    for (const char *best : {"true", "false"}) {
      engine.send(std::string("setoption name BestBookMove value ") + best);
      auto lines = go("", "go depth 1");
      std::string m = best_move(lines);
      EXPECT_TRUE(legal.count(m)) << c.what << ": " << m;
      if (c.bookMove) {
        EXPECT_EQ(m, c.bookMove) << c.what;
        EXPECT_FALSE(searched(lines)) << c.what;
      }
    }
  }
  EXPECT_TRUE(engine.sync());
}

}  // namespace
