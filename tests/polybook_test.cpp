// The Polyglot opening book: position keys, the look-up in a sorted book,
// the choice between the heaviest and a weighted random move, the decoding
// of book moves, the per-game counters, draw avoidance, and books that are
// missing, truncated or damaged. Small books are written into a temporary
// folder by the tests themselves; the real books come from the shared
// folder beside the project.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "polybook.h"
#include "position.h"
#include "psqt.h"
#include "support/book_files.h"

namespace {

const char *START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

using korvale_test::book_move;
using korvale_test::have_shared_books;
using korvale_test::move_text;
using korvale_test::record_bytes;
using korvale_test::shared_book;
using korvale_test::square_text;

const auto *const boardTables = ::testing::AddGlobalTestEnvironment(new korvale_test::BoardTablesEnvironment);

// A position with room for a game history below it, the way the search
// keeps one, so that repetitions and the fifty-move rule can be seen.
struct Board {
  std::vector<StackEntry> stack = std::vector<StackEntry>(400);
  std::vector<ExtMove> moveList = std::vector<ExtMove>(4096);
  Position pos{};

  explicit Board(const char *fen = START_FEN, const std::string &moves = "") {
    pos.stack = stack.data();
    pos.moveList = moveList.data();
    pos.state = &stack[8];
    (pos.state - 1)->endMoves = pos.moveList;
    pos_set(&pos, fen, 0);
    play(moves);
  }

  // Plays moves in coordinate notation (castling as the king's two-square
  // step); each must be legal.
  void play(const std::string &moves) {
    std::istringstream in(moves);
    std::string text;
    while (in >> text) {
      Move m = find(text);
      ASSERT_NE(m, MOVE_NONE) << "not legal here: " << text;
      do_move(&pos, m, gives_check(&pos, pos.state, m));
    }
  }

  Move find(const std::string &text) {
    ExtMove list[MAX_MOVES];
    ExtMove *end = generate_legal(&pos, list);
    for (ExtMove *it = list; it < end; it++)
      if (move_text(it->move) == text) return it->move;
    return MOVE_NONE;
  }
};

// ---- An independent Polyglot key, straight from the FEN text ----

Key fen_key(const std::string &fen) {
  std::istringstream in(fen);
  std::string placement, side, castling, ep;
  in >> placement >> side >> castling >> ep;
  const std::string kinds = "pPnNbBrRqQkK";  // Polyglot's order of piece kinds
  char board[64] = {};
  Key key = 0;
  int rank = 7, file = 0;
  for (char c : placement) {
    if (c == '/') {
      rank--, file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
    } else {
      int sq = 8 * rank + file++;
      board[sq] = c;
      key ^= PG[64 * int(kinds.find(c)) + sq];
    }
  }
  const std::string rights = "KQkq";
  for (char c : castling)
    if (rights.find(c) != std::string::npos) key ^= PG[768 + rights.find(c)];
  // Polyglot counts the en passant file only when a pawn of the side to
  // move stands beside the pawn that has just advanced two squares.
  if (ep != "-") {
    int f = ep[0] - 'a';
    int pawnRank = side == "w" ? 4 : 3;
    char ours = side == "w" ? 'P' : 'p';
    bool beside = (f > 0 && board[8 * pawnRank + f - 1] == ours) ||
                  (f < 7 && board[8 * pawnRank + f + 1] == ours);
    if (beside) key ^= PG[772 + f];
  }
  if (side == "w") key ^= PG[780];
  return key;
}

TEST(PolyglotKey, PublishedValues) {
  struct Case {
    const char *moves;
    Key key;
  } cases[] = {
      {"", 0x463B96181691FC9CULL},
      {"e2e4", 0x823C9B50FD114196ULL},
      {"e2e4 d7d5", 0x0756B94461C50FB0ULL},
      {"e2e4 d7d5 e4e5", 0x662FAFB965DB29D4ULL},
      {"e2e4 d7d5 e4e5 f7f5", 0x22A48B5A8E47FF78ULL},  // the f-file counts: e5 can take
      {"e2e4 d7d5 e4e5 f7f5 e1e2", 0x652A607CA3F242C1ULL},
      {"e2e4 d7d5 e4e5 f7f5 e1e2 e8f7", 0x00FDD303C946BDD9ULL},
      {"a2a4 b7b5 h2h4 b5b4 c2c4", 0x3C8123EA7B067637ULL},  // b4 can take on c3
      {"a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3", 0x5C3F9B829B279560ULL},
  };
  for (const Case &c : cases) {
    Board b(START_FEN, c.moves);
    EXPECT_EQ(pb_key(&b.pos), c.key) << "after '" << c.moves << "'";
  }
  EXPECT_EQ(PG[780], 0xF8D626AAAF278509ULL);
}

TEST(PolyglotKey, MatchesKeyComputedFromFen) {
  const char *fens[] = {
      START_FEN,
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",  // nobody can take on e3
      "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3",  // exd6 possible
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
      "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 3",  // ...exd3 possible
      "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
      "r3k2r/8/8/8/8/8/8/R3K2R b Kq - 0 1",
      "r3k2r/8/8/8/8/8/8/R3K2R w Qk - 0 1",
      "r3k2r/8/8/8/8/8/8/R3K2R b - - 0 1",
      "4k3/1P6/8/8/8/8/6p1/4K3 w - - 0 1",
      "8/8/8/2k5/2pP4/8/8/3K4 b - d3 0 1",
      "rnbq1bnr/ppppkppp/8/4p3/4P3/8/PPPPKPPP/RNBQ1BNR w - - 2 3",
  };
  for (const char *fen : fens) {
    Board b(fen);
    EXPECT_EQ(pb_key(&b.pos), fen_key(fen)) << fen;
  }
}

TEST(PolyglotKey, FollowsCastlingAndEnPassantThroughMoves) {
  // Each line ends in the FEN the moves reach, so the key that do_move
  // keeps up to date is checked against one computed from scratch.
  struct Case {
    const char *fen, *moves, *reached;
  } cases[] = {
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", "e1g1",
       "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R4RK1 b kq - 1 1"},
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq - 0 1", "e8c8",
       "2kr3r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQ - 1 2"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h8", "r3k2R/8/8/8/8/8/8/R3K3 b Qq - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "a8a1", "4k2r/8/8/8/8/8/8/r3K2R w Kk - 0 2"},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", "e5f6",
       "rnbqkbnr/ppp1p1pp/5P2/3p4/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 3"},
      {"4k3/8/8/8/1p6/8/P1P5/4K3 w - - 0 1", "c2c4",
       "4k3/8/8/8/1pP5/8/P7/4K3 b - c3 0 1"},
      {"4k3/8/8/8/1p6/8/P1P5/4K3 w - - 0 1", "a2a4 b4a3",
       "4k3/8/8/8/8/p7/2P5/4K3 w - - 0 2"},
  };
  for (const Case &c : cases) {
    Board b(c.fen, c.moves);
    EXPECT_EQ(pb_key(&b.pos), fen_key(c.reached)) << c.fen << " then " << c.moves;
  }
}

// ---- Book files written by the tests ----

using Record = korvale_test::BookRecord;

class BookFiles : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(books.ok());
    pb_set_best_book_move(1);
    pb_set_book_depth(255);
  }
  void TearDown() override {
    pb_free();
    pb_set_best_book_move(1);
    pb_set_book_depth(255);
  }

  std::string write_file(const std::string &name, const std::string &bytes) {
    return books.write(name, bytes);
  }

  // Writes the records sorted by key (stably, so a key's moves keep their
  // order), with a few hundred unrelated records around them so that the
  // binary search has to work. Returns the load message.
  std::string load(std::vector<Record> records, const std::string &tail = "") {
    for (uint64_t i = 1; i <= 300; i++) records.push_back({i * 0x9E3779B97F4A7C15ULL, 0, 1});
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &a, const Record &b) { return a.key < b.key; });
    std::string bytes;
    for (const Record &r : records) bytes += record_bytes(r);
    return load_bytes(bytes + tail);
  }

  // Loads a book and starts a new game in it, as the engine's first
  // search after "ucinewgame" and "position startpos" would.
  std::string load_bytes(const std::string &bytes) {
    std::string path = write_file("book" + std::to_string(books.files().size()) + ".bin", bytes);
    testing::internal::CaptureStdout();
    pb_init(path.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    Board start;
    pb_probe(&start.pos);
    return printed;
  }

  static std::string text(Move m) { return m ? move_text(m) : "none"; }

  korvale_test::BookDir books;
};

TEST_F(BookFiles, BestMoveIsTheHeaviestAndTheFirstOnATie) {
  Key start = fen_key(START_FEN);
  // Twelve moves for one key: the run is longer than the search window.
  std::vector<Record> records;
  const char *quiet[] = {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4"};
  for (const char *m : quiet) records.push_back({start, book_move(m), 5});
  records.push_back({start, book_move("d2d4"), 30});
  records.push_back({start, book_move("g1f3"), 30});
  std::string printed = load(records);
  EXPECT_EQ(printed, "info string Book loaded: " + books.files().back() + "\n");

  Board b;
  EXPECT_EQ(text(pb_probe(&b.pos)), "d2d4");
}

TEST_F(BookFiles, RandomChoiceFollowsTheWeights) {
  Key start = fen_key(START_FEN);
  load({{start, book_move("e2e4"), 1}, {start, book_move("d2d4"), 3}, {start, book_move("c2c4"), 0}});
  pb_set_best_book_move(0);

  // Probing the same board again counts as a new game each time, so the
  // depth limit never interferes. 8000 draws: the share of e2e4 is 1/4
  // with a standard deviation of about 39 draws; the bounds are 7 of them.
  std::map<std::string, int> seen;
  Board b;
  for (int i = 0; i < 8000; i++) seen[text(pb_probe(&b.pos))]++;
  EXPECT_NEAR(seen["e2e4"], 2000, 270);
  EXPECT_NEAR(seen["d2d4"], 6000, 270);
  EXPECT_EQ(seen["c2c4"], 0) << "a move without weight has no share";
  EXPECT_EQ(seen["none"], 0);
}

TEST_F(BookFiles, LoneMoveWithoutWeightIsStillPlayed) {
  load({{fen_key(START_FEN), book_move("g1f3"), 0}});
  for (int best : {1, 0}) {
    pb_set_best_book_move(best);
    Board b;
    EXPECT_EQ(text(pb_probe(&b.pos)), "g1f3") << "BestBookMove " << best;
  }
}

TEST_F(BookFiles, DecodesCastlingPromotionAndEnPassant) {
  struct Case {
    const char *fen, *bookMove;
    Move expected;
  } cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1h1", make_special(CASTLING, SQ_E1, SQ_H1)},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1a1", make_special(CASTLING, SQ_E1, SQ_A1)},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8h8", make_special(CASTLING, SQ_E8, SQ_H8)},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8a8", make_special(CASTLING, SQ_E8, SQ_A8)},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", make_promotion(SQ_B7, SQ_B8, QUEEN)},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8n", make_promotion(SQ_B7, SQ_B8, KNIGHT)},
      {"4k3/8/8/8/8/8/6p1/4K2R b - - 0 1", "g2h1r", make_promotion(SQ_G2, SQ_H1, ROOK)},
      {"4k3/8/8/8/8/8/6p1/4K2R b - - 0 1", "g2g1b", make_promotion(SQ_G2, SQ_G1, BISHOP)},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", "e5f6",
       make_special(EN_PASSANT, SQ_E5, SQ_F6)},
      {"4k3/8/8/8/2pP4/8/8/4K3 b - d3 0 1", "c4d3", make_special(EN_PASSANT, SQ_C4, SQ_D3)},
  };
  for (const Case &c : cases) {
    Board b(c.fen);
    load({{fen_key(c.fen), book_move(c.bookMove), 1}});
    EXPECT_EQ(pb_probe(&b.pos), c.expected) << c.fen << " " << c.bookMove;
  }
}

TEST_F(BookFiles, MovesThatAreNotLegalAreNeverReturned) {
  struct Case {
    const char *fen;
    uint16_t move;
    const char *why;
  } cases[] = {
      {START_FEN, book_move("e2e5"), "a pawn cannot go three squares"},
      {START_FEN, book_move("e7e5"), "the wrong side's move"},
      {START_FEN, book_move("e1h1"), "castling through pieces"},
      {START_FEN, uint16_t(book_move("e2e4") | 4 << 12), "promotion bits on a pawn push"},
      {START_FEN, uint16_t(book_move("e2e4") | 7 << 12), "promotion piece out of range"},
      {START_FEN, 0, "an empty move"},
      {START_FEN, 0xFFFF, "all bits set"},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", book_move("b7b8"), "promotion without a piece"},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", uint16_t(book_move("b7b8") | 5 << 12), "promotion piece 5"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", book_move("a7a8q"), "promotion from an empty square"},
      {"r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", book_move("e1h1"), "castling out of check"},
      {"4k3/8/8/8/4r3/8/8/4K3 w - - 0 1", book_move("e1e2"), "into check"},
      {"4k3/8/8/8/2pP4/8/8/4K3 b - - 0 1", book_move("c4d3"), "en passant without the right"},
  };
  for (const Case &c : cases) {
    for (int best : {1, 0}) {
      pb_set_best_book_move(best);
      Board b(c.fen);
      load({{fen_key(c.fen), c.move, 1}});
      EXPECT_EQ(pb_probe(&b.pos), MOVE_NONE) << c.why;
    }
  }
}

TEST_F(BookFiles, BookDepthLimitsTheBookMovesOfAGame) {
  const char *line = "e2e4 e7e5 g1f3 b8c6";
  std::vector<Record> records;
  const char *prefixes[] = {"", "e2e4 e7e5", "e2e4 e7e5 g1f3 b8c6"};
  const char *replies[] = {"e2e4", "g1f3", "f1b5"};
  for (int i = 0; i < 3; i++) {
    Board b(START_FEN, prefixes[i]);
    records.push_back({pb_key(&b.pos), book_move(replies[i]), 1});
  }
  load(records);

  for (int depth : {255, 1, 2}) {
    pb_set_book_depth(depth);
    std::vector<std::string> played;
    Board b;
    played.push_back(text(pb_probe(&b.pos)));
    std::istringstream in(line);
    std::string ours, theirs;
    while (in >> ours >> theirs) {
      b.play(ours + " " + theirs);
      played.push_back(text(pb_probe(&b.pos)));
    }
    std::vector<std::string> expected = {"e2e4", "g1f3", "f1b5"};
    for (int i = depth; i < 3; i++) expected[i] = "none";
    EXPECT_EQ(played, expected) << "BookDepth " << depth;
  }
}

TEST_F(BookFiles, FiveMissesInARowSilenceTheBookUntilANewGame) {
  // A Ruy Lopez in which only the start and the position after 6.Re1 b5
  // are in the book; the positions in between are misses.
  const char *pairs[] = {"e2e4 e7e5", "g1f3 b8c6", "f1b5 a7a6", "b5a4 g8f6", "e1g1 f8e7", "f1e1 b7b5"};
  Board last(START_FEN, "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1 f8e7 f1e1 b7b5");
  load({{fen_key(START_FEN), book_move("e2e4"), 1}, {pb_key(&last.pos), book_move("a4b3"), 1}});

  struct Case {
    int unprobed;  // the pair after which the engine does not search, or -1
    const char *expected;
  } cases[] = {
      {-1, "none"},  // five misses: the position after 6...b5 is not looked up
      {2, "a4b3"},   // four misses only
  };
  for (const Case &c : cases) {
    Board b;
    EXPECT_EQ(text(pb_probe(&b.pos)), "e2e4");
    std::string result;
    for (int i = 0; i < 6; i++) {
      b.play(pairs[i]);
      if (i != c.unprobed) result = text(pb_probe(&b.pos));
    }
    EXPECT_EQ(result, c.expected) << "unprobed pair " << c.unprobed;

    // A new game switches the book on again.
    Board again;
    EXPECT_EQ(text(pb_probe(&again.pos)), "e2e4");
  }
}

TEST_F(BookFiles, AHitInBetweenRestartsTheMissCount) {
  // Four misses, a hit after 5...Be7, four misses, a hit after 10...Rb8.
  const char *pairs[] = {"b1c3 b8c6", "g1f3 g8f6", "e2e4 e7e5", "d2d3 d7d6", "f1e2 f8e7",
                         "c1g5 c8g4", "h2h3 h7h6", "a2a3 a7a6", "b2b3 b7b6", "a1b1 a8b8"};
  Board middle(START_FEN, "b1c3 b8c6 g1f3 g8f6 e2e4 e7e5 d2d3 d7d6 f1e2 f8e7");
  Board last(START_FEN);
  for (const char *m : pairs) last.play(m);
  load({{fen_key(START_FEN), book_move("e2e4"), 1},
        {pb_key(&middle.pos), book_move("e1h1"), 1},
        {pb_key(&last.pos), book_move("e1h1"), 1}});

  Board b;
  std::vector<std::string> seen = {text(pb_probe(&b.pos))};
  for (const char *m : pairs) {
    b.play(m);
    seen.push_back(text(pb_probe(&b.pos)));
  }
  std::vector<std::string> expected(11, "none");
  expected[0] = "e2e4", expected[5] = expected[10] = "e1g1";
  EXPECT_EQ(seen, expected);
}

TEST_F(BookFiles, AvoidsMovesThatKeepADrawnPosition) {
  // The fifty-move clock stands at 100: the position is drawn, and so is
  // every position after a king move; a pawn move resets the clock.
  const char *fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 100 80";
  struct Case {
    std::vector<std::pair<const char *, uint16_t>> moves;  // in book order
    const char *expected;
  } cases[] = {
      {{{"e1d1", 10}, {"e2e4", 5}}, "e2e4"},               // best is drawn, the second is not
      {{{"e2e3", 5}, {"e1f1", 10}}, "e2e3"},               // best is second: the first is tried
      {{{"e1d1", 10}, {"e1f1", 5}, {"e2e4", 1}}, "none"},  // only one alternative is tried
      {{{"e1d1", 10}}, "e1d1"},                            // a lone move is played anyway
  };
  Key key = fen_key(fen);
  for (const Case &c : cases) {
    std::vector<Record> records;
    for (auto [m, w] : c.moves) records.push_back({key, book_move(m), w});
    load(records);
    Board b(fen);
    EXPECT_EQ(text(pb_probe(&b.pos)), c.expected) << "first book move " << c.moves[0].first;
  }
}

TEST_F(BookFiles, AvoidsARepetition) {
  // After Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 the position after Ng1 would occur for
  // the second time; Nc3 leaves the cycle.
  Board b(START_FEN, "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8");
  ASSERT_TRUE(is_draw(&b.pos));
  load({{pb_key(&b.pos), book_move("g1f3"), 9}, {pb_key(&b.pos), book_move("b1c3"), 1}});
  EXPECT_EQ(text(pb_probe(&b.pos)), "b1c3");
}

TEST_F(BookFiles, BadBooksLoadNothingOrOnlyWholeRecords) {
  Board b;
  Key start = fen_key(START_FEN);
  std::string good = record_bytes({start, book_move("e2e4"), 1});
  std::string partial = record_bytes({start, book_move("d2d4"), 1}).substr(0, 13);

  std::string missing = books.path() + "/no-such-book.bin";
  testing::internal::CaptureStdout();
  pb_init(missing.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "info string Could not open " + missing + "\n");
  EXPECT_EQ(pb_probe(&b.pos), MOVE_NONE);

  std::string printed = load_bytes("");
  EXPECT_EQ(printed, "info string Could not open " + books.files().back() + "\n");
  EXPECT_EQ(pb_probe(&b.pos), MOVE_NONE);

  // Less than one record: a book without entries.
  EXPECT_NE(load_bytes(partial).find("info string Book loaded: "), std::string::npos);
  EXPECT_EQ(pb_probe(&b.pos), MOVE_NONE);

  // A trailing partial record is never read, even when its key matches.
  std::vector<Record> before = {{start - 1, book_move("g1f3"), 1}};
  EXPECT_NE(load(before, partial).find("info string Book loaded: "), std::string::npos);
  EXPECT_EQ(pb_probe(&b.pos), MOVE_NONE);

  load_bytes(good + partial);
  EXPECT_EQ(text(pb_probe(&b.pos)), "e2e4");

  // "<empty>" switches the book off; the image is only replaced by the
  // next book.
  pb_init("<empty>");
  EXPECT_EQ(pb_probe(&b.pos), MOVE_NONE);
}

TEST_F(BookFiles, GarbageAndUnsortedBooksNeverYieldAnIllegalMove) {
  // Records of pseudo-random bytes, some of them carrying the keys of the
  // positions probed; whatever comes back must be legal there.
  const char *fens[] = {START_FEN, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
                        "4k3/1P6/8/8/8/8/6p1/4K2R b - - 0 1",
                        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"};
  uint64_t s = 0x2545F4914F6CDD1DULL;
  auto next = [&s] {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return s * 2685821657736338717ULL;
  };
  std::string bytes;
  for (int i = 0; i < 4000; i++) {
    Record r{next(), uint16_t(next()), uint16_t(next())};
    if (i % 4 == 0) r.key = fen_key(fens[(i / 4) % 4]);
    bytes += record_bytes(r);
  }
  load_bytes(bytes + "junk");
  for (int best : {1, 0}) {
    pb_set_best_book_move(best);
    for (const char *fen : fens) {
      Board b(fen);
      for (int i = 0; i < 50; i++) {
        Move m = pb_probe(&b.pos);
        if (m) {
          EXPECT_NE(b.find(move_text(m)), MOVE_NONE) << fen << " " << move_text(m);
        }
      }
    }
  }
}

// ---- The real books ----

TEST_F(BookFiles, LaskerTrapIsPlayedMoveByMove) {
  if (!have_shared_books()) GTEST_SKIP() << "no shared books folder at " << KORVALE_SHARED_DIR;
  testing::internal::CaptureStdout();
  pb_init(shared_book("lasker-trap.bin").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "info string Book loaded: " + shared_book("lasker-trap.bin") + "\n");

  // The Albin Counter-Gambit trap, ending in the under-promotion that wins
  // White's queen: the book holds Black's moves only.
  const char *whiteMoves[] = {"d2d4", "c2c4", "d4e5", "e2e3", "c1d2", "d2b4", "e1e2"};
  const char *blackMoves[] = {"d7d5", "e7e5", "d5d4", "f8b4", "d4e3", "e3f2", "f2g1n"};
  Board b;
  for (int i = 0; i < 7; i++) {
    b.play(whiteMoves[i]);
    std::string m = text(pb_probe(&b.pos));
    ASSERT_EQ(m, blackMoves[i]) << "move " << i + 1;
    b.play(m);
  }
}

TEST_F(BookFiles, PerformanceBookStartPosition) {
  if (!have_shared_books()) GTEST_SKIP() << "no shared books folder at " << KORVALE_SHARED_DIR;
  std::string path = shared_book("performance.bin");

  // The start position's records, read straight from the file.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 92954u * 16);
  std::vector<std::pair<std::string, int>> moves;
  for (size_t i = 0; i < bytes.size(); i += 16) {
    auto byte = [&](size_t j) { return uint64_t(uint8_t(bytes[i + j])); };
    Key key = 0;
    for (int j = 0; j < 8; j++) key = key << 8 | byte(j);
    if (key != 0x463B96181691FC9CULL) continue;
    int move = int(byte(8) << 8 | byte(9)), weight = int(byte(10) << 8 | byte(11));
    moves.push_back({square_text((move >> 6) & 63) + square_text(move & 63), weight});
  }
  ASSERT_FALSE(moves.empty());
  auto best = moves.begin();
  for (auto it = moves.begin(); it != moves.end(); it++)
    if (it->second > best->second) best = it;

  testing::internal::CaptureStdout();
  pb_init(path.c_str());
  testing::internal::GetCapturedStdout();
  Board b;
  EXPECT_EQ(text(pb_probe(&b.pos)), best->first);

  // Weighted choice: every book move shows up about as often as its share.
  pb_set_best_book_move(0);
  int total = 0;
  for (auto &m : moves) total += m.second;
  const int draws = 6000;
  std::map<std::string, int> seen;
  for (int i = 0; i < draws; i++) seen[text(pb_probe(&b.pos))]++;
  for (auto &m : moves) {
    double expected = double(draws) * m.second / total;
    EXPECT_NEAR(seen[m.first], expected, 300) << m.first;
  }
  EXPECT_EQ(seen["none"], 0);
}

TEST_F(BookFiles, PerformanceBookMovesAreLegalAlongAGame) {
  if (!have_shared_books()) GTEST_SKIP() << "no shared books folder at " << KORVALE_SHARED_DIR;
  testing::internal::CaptureStdout();
  pb_init(shared_book("performance.bin").c_str());
  testing::internal::GetCapturedStdout();

  // Book against book: both sides play the heaviest move until the book
  // runs out; every move must be legal where it is played, and the book
  // must know well over a few moves of its main line.
  Board b;
  int plies = 0;
  for (; plies < 60; plies++) {
    Move m = pb_probe(&b.pos);
    if (!m) break;
    ASSERT_NE(b.find(move_text(m)), MOVE_NONE);
    b.play(move_text(m));
  }
  EXPECT_GE(plies, 10);
}

}  // namespace
