// The engine with tablebases, played against itself through UCI: won
// endings are won within the fifty-move rule, drawn ones are not lost, and
// the output shows the tablebase values and hits.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"
#include "support/engine_process.h"
#include "support/test_board.h"
#include "tbprobe.h"
#include "uci.h"

using korvale_test::EngineProcess;
using std::chrono::milliseconds;

namespace {

const std::string TablebaseDir = std::string(KORVALE_SHARED_DIR) + "/tablebases";

struct Board : korvale_test::DeepTestBoard {
  // Plays a move; the record stack is reset now and then, keeping the
  // board, since these games are longer than the stack.
  void play(Move m) {
    pos->state->endMoves = (pos->state - 1)->endMoves;
    do_move(pos.get(), m, gives_check(pos.get(), pos->state, m));
    if (pos->state - stack.get() > 300) set(fen());
  }
  bool no_legal_move() {
    ExtMove *list = (pos->state - 1)->endMoves;
    return generate_legal(pos.get(), list) == list;
  }
};

class TbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    korvale_test::init_tables();
    if (std::filesystem::exists(TablebaseDir)) {
      testing::internal::CaptureStdout();
      TB_init(TablebaseDir.c_str());
      testing::internal::GetCapturedStdout();
    }
  }
  void TearDown() override { TB_free(); }
};

const testing::Environment *const tbEnv = testing::AddGlobalTestEnvironment(new TbEnvironment);

#define REQUIRE_TABLES()                                      \
  if (!std::filesystem::exists(TablebaseDir + "/KQvK.rtbw")) \
  GTEST_SKIP() << "no shared tablebases at " << TablebaseDir

// Starts the engine with the tables and one search thread.
std::unique_ptr<EngineProcess> start_engine() {
  auto e = std::make_unique<EngineProcess>();
  e->send("uci");
  e->expect_exact("uciok");
  e->send("setoption name TabrionPath value " + TablebaseDir);
  e->expect("^info string Found 41 WDL, 0 DTM and 41 DTZ tablebase files\\.$");
  EXPECT_TRUE(e->sync());
  return e;
}

struct Game {
  std::string result;  // "mate", "draw50", "stalemate", "unfinished"
  Color winner = WHITE;
  bool sawTbValue = false;
};

// The engine plays both sides from fen for at most maxPlies plies. check
// is called on the board after every move, with the side that moved.
Game play_out(EngineProcess &e, const std::string &fen, int maxPlies,
              const std::function<void(Board &, Color)> &check) {
  Game g;
  Board b;
  b.set(fen);
  std::string moves;
  e.send("ucinewgame");
  for (int ply = 0; ply < maxPlies; ply++) {
    e.send("position fen " + fen + (moves.empty() ? "" : " moves" + moves));
    e.send("go nodes 4000");
    auto lines = e.lines_until("bestmove", milliseconds(60000));
    if (!lines) {
      ADD_FAILURE() << "no bestmove after" << moves;
      g.result = "unfinished";
      return g;
    }
    for (const std::string &l : *lines) {
      if (l.find("score cp 14907") != std::string::npos || l.find("score cp -14907") != std::string::npos)
        g.sawTbValue = true;
    }
    char text[8];
    std::string best = lines->back().substr(9, lines->back().find(' ', 9) - 9);
    snprintf(text, sizeof text, "%s", best.c_str());
    Move m = uci_to_move(b.get(), text);
    if (!m) {
      ADD_FAILURE() << "illegal bestmove " << best << " after" << moves;
      g.result = "unfinished";
      return g;
    }
    Color mover = side_to_move(b.get());
    b.play(m);
    moves += " " + best;
    check(b, mover);
    if (b.no_legal_move()) {
      g.result = checkers(b.get()) ? "mate" : "stalemate";
      g.winner = mover;
      return g;
    }
    if (rule50_count(b.get()) >= 100) {
      g.result = "draw50";
      return g;
    }
  }
  g.result = "unfinished";
  return g;
}

}  // namespace

TEST(TbPlay, WinsWonEndingsWithinTheFiftyMoveRule) {
  REQUIRE_TABLES();
  struct Case {
    const char *name, *fen;
  } cases[] = {
      {"KQvK", "8/8/8/4k3/8/8/8/KQ6 w - - 0 1"},
      {"KRvK", "8/8/3k4/8/8/8/8/K6R w - - 0 1"},
      {"KBNvK", "8/8/8/4k3/8/8/8/KBN5 w - - 0 1"},
      {"KQRvKR", "8/8/7r/3k4/8/8/8/KQR5 w - - 0 1"},
  };
  auto e = start_engine();
  for (const Case &k : cases) {
    // The winner never lets the win slip: after its move the loser is
    // still lost within the rule.
    Game g = play_out(*e, k.fen, 250, [&](Board &b, Color mover) {
      if (mover != WHITE) return;
      int s;
      int wdl = TB_probe_wdl(b.get(), &s);
      if (!b.no_legal_move()) {
        EXPECT_EQ(wdl, -2) << k.name << " the win slipped";
      }
    });
    EXPECT_EQ(g.result, "mate") << k.name;
    EXPECT_EQ(g.winner, WHITE) << k.name;
    EXPECT_TRUE(g.sawTbValue) << k.name;
  }
}

TEST(TbPlay, NeverLosesADrawnEnding) {
  REQUIRE_TABLES();
  const char *fens[] = {
      "8/8/3k4/8/8/2r5/8/K3R3 w - - 0 1",     // KRvKR
      "8/8/2k5/8/6q1/8/8/KQ6 b - - 0 1",      // KQvKQ
      "8/8/1k6/8/3K4/8/r7/2R1B3 w - - 0 1",   // KRBvKR
      "8/2k5/8/8/8/3r4/3P4/2KR4 w - - 0 1",   // KRPvKR
  };
  auto e = start_engine();
  for (const char *fen : fens) {
    Game g = play_out(*e, fen, 40, [&](Board &b, Color) {
      int s;
      int wdl = TB_probe_wdl(b.get(), &s);
      EXPECT_NE(s, 0);
      // The side to move after a move must not have a real win.
      EXPECT_LT(wdl, 2) << fen << " blundered";
    });
    EXPECT_NE(g.result, "mate") << fen;
  }
}

TEST(TbPlay, InfoLinesShowTablebaseHits) {
  REQUIRE_TABLES();
  auto e = start_engine();
  // Six pieces: the root is not in the tables, the search probes below it.
  e->send("position fen 8/8/3k4/8/2p5/8/1PK5/6RR w - - 0 1");
  e->send("go depth 10");
  auto lines = e->lines_until("bestmove", milliseconds(60000));
  ASSERT_TRUE(lines);
  bool hits = false;
  std::regex someHits(" tbhits [1-9]");
  for (const std::string &l : *lines) hits |= std::regex_search(l, someHits);
  EXPECT_TRUE(hits);
}

TEST(TbPlay, BoardPrintoutShowsTheValues) {
  REQUIRE_TABLES();
  auto e = start_engine();
  e->send("position fen 8/8/8/4k3/8/8/8/KBN5 w - - 0 1");
  e->send("d");
  EXPECT_TRUE(e->expect_exact("Tablebases WDL:    2 (1)"));
  EXPECT_TRUE(e->expect_exact("Tablebases DTZ:   58 (1)"));
  EXPECT_TRUE(e->expect_exact("Tablebases DTM: cp 0 (0)"));
  // A drawn position has no DTM line.
  e->send("position fen 8/8/8/4k3/8/8/8/KB6 b - - 0 1");
  e->send("d");
  EXPECT_TRUE(e->expect_exact("Tablebases WDL:    0 (1)"));
  EXPECT_TRUE(e->expect_exact("Tablebases DTZ:    0 (1)"));
  // With castling rights the tables are not consulted.
  e->send("position fen 4k3/8/8/8/8/8/8/R3K3 w Q - 0 1");
  e->send("d");
  auto lines = e->lines_until("Checkers:", milliseconds(10000));
  ASSERT_TRUE(lines);
  e->send("isready");
  auto rest = e->lines_until("readyok", milliseconds(10000));
  ASSERT_TRUE(rest);
  for (const std::string &l : *rest) EXPECT_EQ(l.find("Tablebases"), std::string::npos) << l;
}
