// The text forms of moves and scores, the position command with its game
// history, and the command loop driven through pipes as a GUI would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/engine_process.h"
#include "support/test_board.h"
#include "uci.h"
#include "ucioption.h"

using namespace korvale_test;

namespace {

// The command side's position: the options must exist for UCI_Chess960.
struct CommandBoard : TestBoard {
  CommandBoard() {
    static bool options = [] {
      options_init();
      return true;
    }();
    (void)options;
    set(StartFen);
  }
  void command(const std::string &args) {
    std::string copy = args;
    position(get(), copy.data());
  }
};

}  // namespace

TEST(Notation, ScoresAndMoves) {
  struct ValueCase {
    Value v;
    const char *text;
  } values[] = {{0, "cp 0"},         {213, "cp 100"},       {-213, "cp -100"},     {31753, "cp 14907"},
                {31754, "mate 123"}, {31999, "mate 1"},      {-32000, "mate 0"},    {-32000 + 2, "mate -1"}};
  char buf[32];
  for (const ValueCase &c : values) EXPECT_STREQ(uci_value(buf, c.v), c.text) << c.v;

  struct MoveCase {
    Move m;
    int chess960;
    const char *text;
  } moves[] = {
      {MOVE_NONE, 0, "(none)"},
      {MOVE_NULL, 0, "0000"},
      {make_move(SQ_E2, SQ_E4), 0, "e2e4"},
      {make_special(CASTLING, SQ_E1, SQ_H1), 0, "e1g1"},
      {make_special(CASTLING, SQ_E8, SQ_A8), 0, "e8c8"},
      {make_special(CASTLING, SQ_E1, SQ_H1), 1, "e1h1"},
      {make_promotion(SQ_B7, SQ_A8, KNIGHT), 0, "b7a8n"},
      {make_promotion(SQ_B2, SQ_B1, QUEEN), 0, "b2b1q"},
  };
  for (const MoveCase &c : moves) EXPECT_STREQ(uci_move(buf, c.m, c.chess960), c.text);
}

TEST(PositionCommand, MovesAndNotation) {
  CommandBoard b;
  b.command("startpos moves e2e4 e7e5");
  EXPECT_EQ(b->sideToMove, WHITE);
  EXPECT_EQ(b->gamePly, 2);
  EXPECT_EQ(b.fen(), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");

  // The list stops at the first move that is not legal.
  b.command("startpos moves e2e4 e7e5 e1e3 g1f3");
  EXPECT_EQ(b->gamePly, 2);

  b.command("fen k7/4P3/8/8/8/8/8/4K3 w - - 0 1 moves e7e8Q");
  EXPECT_EQ(b->board[SQ_E8], W_QUEEN);

  // Castling text: the king's step in standard chess, king takes rook in Chess960.
  b.command("fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1");
  EXPECT_EQ(b->board[SQ_E1], W_KING);
  b.command("fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1");
  EXPECT_EQ(b->board[SQ_G1], W_KING);
  setoption("name UCI_Chess960 value true");
  b.command("fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1");
  EXPECT_EQ(b->board[SQ_G1], W_KING);
  setoption("name UCI_Chess960 value false");

  // Neither "fen" nor "startpos": nothing changes.
  b.command("startpos moves d2d4");
  b.command("junk");
  EXPECT_EQ(b.fen(), "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1");
}

TEST(PositionCommand, UnsafePositionsKeepThePreviousOne) {
  CommandBoard b;
  b.command("startpos moves e2e4");
  std::string before = b.fen();
  for (const char *args : {"fen 8/8/8/8/8/8/8/4K3 w - - 0 1", "fen 4k2R/8/8/8/8/8/8/4K3 w - - 0 1",
                           "fen", "fen ", "fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"}) {
    b.command(args);
    EXPECT_EQ(b.fen(), before) << args;
  }
}

// Game history: the record stack is folded every 100 plies, and only
// positions that occurred twice keep their key for the repetition test.
TEST(PositionCommand, LongGamesAndRepetitionMarks) {
  CommandBoard b;
  b.command("startpos moves e2e4");
  EXPECT_EQ(b->rootKeyFlip, b->state->key);
  EXPECT_EQ(b->hasRepeated, 0);

  b.command("startpos moves g1f3 g8f6 f3g1 f6g8");
  EXPECT_EQ(b->rootKeyFlip, 0u);  // the root repeats the start position
  EXPECT_EQ(b->hasRepeated, 1);

  // 330 plies of knight shuffles after one pawn move each way.
  std::string moves = "startpos moves e2e4 e7e5";
  const char *cycle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (int i = 0; i < 330; i++) moves += std::string(" ") + cycle[i % 4];
  b.command(moves);
  EXPECT_EQ(b->gamePly, 332);
  EXPECT_GE(b->state - b->stack, 7);
  EXPECT_LT(b->state - b->stack, TestBoard::StackSize);
  EXPECT_EQ(b->state->reversiblePlies, 99);
  EXPECT_EQ(b->hasRepeated, 1);
  EXPECT_EQ(b->rootKeyFlip, 0u);  // 330 = 4 x 82 + 2: the root has been seen before
  // The position 4 plies back still holds its key: it occurred often.
  EXPECT_EQ((b->state - 4)->key, b->state->key);
  EXPECT_TRUE(is_draw(b.get()));
}

// ---- Through the binary ----

// The same session with both line ends: a line ending in CR LF is the same command.
TEST(Uci, ReplyLines) {
  for (const char *lineEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    engine.set_line_end(lineEnd);
    ASSERT_TRUE(engine.expect_exact("Korvale by Tabrion based on Ombrel"));
    engine.send("uci");
    auto lines = engine.lines_until("uciok");
    ASSERT_TRUE(lines);
    ASSERT_GE(lines->size(), 4u);
    EXPECT_EQ((*lines)[0], "id name Korvale");
    EXPECT_EQ((*lines)[1], "id author Selvanne");
    EXPECT_EQ((*lines)[2], "");

    engine.send("");
    EXPECT_TRUE(engine.expect_exact("Unknown command:  "));
    engine.send("  frobnicate the   board");
    EXPECT_TRUE(engine.expect_exact("Unknown command: frobnicate the   board"));

    engine.send("position startpos moves e2e4 e7e5");
    engine.send("d");
    EXPECT_TRUE(engine.expect_exact("Fen: rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"));
    EXPECT_TRUE(engine.expect("^Key: [0-9A-F]{16}$"));
    EXPECT_TRUE(engine.expect_exact("Checkers: "));

    engine.send("position startpos");
    engine.send("go perft 2");
    auto perft = engine.lines_until("h2h4: 20");
    ASSERT_TRUE(perft);
    EXPECT_EQ(perft->front(), "a2a3: 20");
    EXPECT_TRUE(engine.sync());
    engine.send("perft 3");
    EXPECT_TRUE(engine.expect_exact("g1h3: 400"));
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
  }
}

// A bench position file written on Windows, with CR LF line ends, searches the same tree as
// the same file with LF: the CR is not part of an option value nor of a line's last move.
TEST(Uci, BenchPositionFilesWithEitherLineEnd) {
  const char *lines[] = {"setoption name MultiPV value 2",
                         "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4"};
  std::string nodes[2];
  for (int crlf = 0; crlf < 2; crlf++) {
    char name[] = "/tmp/korvale-bench-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
      std::ofstream out(name, std::ios::binary);
      for (const char *line : lines) out << line << (crlf ? "\r\n" : "\n");
    }
    EngineProcess engine({"bench", "16", "1", "7", name});
    EXPECT_EQ(engine.wait_exit(milliseconds(60000)), 0);
    std::remove(name);
    const std::string &err = engine.stderr_text();
    size_t at = err.find("Nodes searched  : ");
    ASSERT_NE(at, std::string::npos) << err;
    nodes[crlf] = err.substr(at, err.find('\n', at) - at);
  }
  EXPECT_EQ(nodes[1], nodes[0]);
}

TEST(Uci, BadInputNeverBreaksTheEngine) {
  EngineProcess engine;
  ASSERT_TRUE(engine.started());
  engine.send("position fen 8/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_TRUE(engine.expect("^info string .*king"));
  engine.send("position fen 4k2R/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_TRUE(engine.expect("^info string .*check"));
  engine.send("position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8/8/8/8 w KQkq - 0 1");
  EXPECT_TRUE(engine.expect("^info string "));
  engine.send("position fen 4k3/8/8/8/8/8/8/4K2P w - - 0 1");
  EXPECT_TRUE(engine.expect("^info string .*rank"));
  engine.send("position fen " + std::string(5000, '8'));
  EXPECT_TRUE(engine.expect("^info string "));
  engine.send("position fen r3k2r/8/8/8/8/8/8/4K3 w KQkqABCDEFGH - 0 1");
  engine.send("position fen 4k3/8/8/8/8/8/8/4K3 w - z9 x y");
  engine.send(std::string(100000, 'x'));
  engine.send_raw(std::string("\x01\xff\x00\x7f junk\n", 11));
  engine.send("go perft");
  engine.send("perft -3");
  engine.send("position startpos moves " + std::string(20000, 'e'));
  engine.send("d");
  EXPECT_TRUE(engine.expect_exact("Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"));
  EXPECT_TRUE(engine.sync());
  engine.close_input();  // end of input counts as "quit"
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(Uci, ProgramArgumentsRunOneCommand) {
  EngineProcess engine({"perft", "1"});
  ASSERT_TRUE(engine.started());
  EXPECT_TRUE(engine.expect_exact("g1h3: 1"));
  EXPECT_EQ(engine.wait_exit(), 0);
}
