// The search from "go" to "bestmove", driven through the engine binary the
// way a chess interface drives it: every "go" form, the shape of the
// "info" and "bestmove" lines, stopping and pondering, multi-PV, mates and
// tactics, the bench command and short games on the clock.
#include <gtest/gtest.h>

// libstdc++'s <regex> trips a false maybe-uninitialized warning in the
// sanitizer build's optimisation level.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "movegen.h"
#include "support/engine_process.h"
#include "support/own_tables.h"
#include "support/test_board.h"
#include "uci.h"

using namespace korvale_test;
using std::chrono::milliseconds;

namespace {

const std::regex InfoLine(
    R"(^info depth \d+ seldepth \d+ multipv \d+ score (cp -?\d+|mate -?\d+)( lowerbound| upperbound)? )"
    R"(nodes \d+ nps \d+( hashfull \d+)? tbhits \d+ time \d+ pv( [a-h][1-8][a-h][1-8][nbrq]?)+$)");
const std::regex CurrmoveLine(R"(^info depth \d+ currmove [a-h][1-8][a-h][1-8][nbrq]? currmovenumber \d+$)");
const std::regex BestmoveLine(
    R"(^bestmove ([a-h][1-8][a-h][1-8][nbrq]?|\(none\))( ponder [a-h][1-8][a-h][1-8][nbrq]?)?$)");

constexpr milliseconds Long(60000);

std::string field(const std::string &line, const std::string &key) {
  std::smatch m;
  std::regex re(" " + key + " (-?\\d+|\\S+ -?\\d+)");
  return std::regex_search(line, m, re) ? m[1].str() : std::string();
}

int depth_of(const std::string &info) { return std::stoi(field(info, "depth")); }

std::string bestmove_of(const std::string &line) {
  std::smatch m;
  std::regex_search(line, m, std::regex("^bestmove (\\S+)"));
  return m[1].str();
}

std::string first_pv_move(const std::string &info) {
  std::smatch m;
  std::regex_search(info, m, std::regex(" pv (\\S+)"));
  return m[1].str();
}

std::vector<std::string> info_lines(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const auto &l : lines)
    if (std::regex_search(l, InfoLine))
      out.push_back(l);
  return out;
}

// Every line a search printed is an info, currmove or bestmove line, and
// exactly the last one is "bestmove".
void expect_well_formed(const std::vector<std::string> &lines) {
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i + 1 < lines.size(); i++)
    EXPECT_TRUE(std::regex_search(lines[i], InfoLine) || std::regex_search(lines[i], CurrmoveLine) ||
                lines[i].rfind("info depth 0 score ", 0) == 0)
        << lines[i];
  EXPECT_TRUE(std::regex_search(lines.back(), BestmoveLine)) << lines.back();
}

struct Engine : EngineProcess {
  Engine() {
    send("uci");
    expect_exact("uciok");
  }
  std::vector<std::string> go(const std::string &position, const std::string &go, milliseconds timeout = Long) {
    send(position);
    send(go);
    auto lines = lines_until("bestmove", timeout);
    EXPECT_TRUE(lines.has_value()) << go << " gave no bestmove";
    return lines ? *lines : std::vector<std::string>{};
  }
  bool saw_bestmove_since(size_t from) const {
    const auto &t = transcript();
    for (size_t i = from; i < t.size(); i++)
      if (t[i].rfind("bestmove", 0) == 0)
        return true;
    return false;
  }
  // Lets the engine work for a while, reading what it prints.
  void idle(milliseconds ms) { expect_line([](const std::string &) { return false; }, ms); }
};

std::string searchmoves_junk(int n) {
  std::string s = "go depth 2 searchmoves";
  for (int i = 0; i < n; i++)
    s += i % 2 ? " e2e4" : " zz99";
  return s;
}

}  // namespace

TEST(Go, EveryFormEndsWithOneWellFormedBestmove) {
  struct Case {
    std::string position, go;
    std::set<std::string> allowedFirstMoves;  // empty: any
  } cases[] = {
      {"position startpos", "go depth 6", {}},
      {"position startpos", "go nodes 20000", {}},
      {"position startpos", "go movetime 300", {}},
      {"position startpos moves e2e4", "go wtime 2000 btime 2000 winc 20 binc 20", {}},
      {"position startpos moves e2e4 e7e5", "go wtime 600 btime 600 movestogo 1", {}},
      {"position startpos", "go depth 5 searchmoves e2e4 d2d4", {"e2e4", "d2d4"}},
      // A numeric keyword without its value reads as 0.
      {"position startpos", "go depth", {}},
      {"position startpos", "go wtime 500 btime", {}},
      // More search moves than a position can have are dropped, not overrun.
      {"position startpos", searchmoves_junk(400), {"e2e4"}},
  };
  Engine e;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.go);
    auto lines = e.go(c.position, c.go);
    expect_well_formed(lines);
    if (!c.allowedFirstMoves.empty()) {
      EXPECT_TRUE(c.allowedFirstMoves.count(bestmove_of(lines.back()))) << lines.back();
      for (const auto &info : info_lines(lines))
        EXPECT_TRUE(c.allowedFirstMoves.count(first_pv_move(info))) << info;
    }
    ASSERT_TRUE(e.sync());
  }
}

TEST(Go, DepthAndNodeLimits) {
  Engine e;
  // Depth 1 prints one line of depth 1.
  auto lines = e.go("position startpos", "go depth 1");
  auto infos = info_lines(lines);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(depth_of(infos[0]), 1);

  // Depth 7: one line per iteration, 1 to 7 in order.
  infos = info_lines(e.go("position startpos moves d2d4", "go depth 7"));
  ASSERT_EQ(infos.size(), 7u);
  for (int d = 1; d <= 7; d++)
    EXPECT_EQ(depth_of(infos[d - 1]), d);

  // A node limit is honoured to within one polling interval.
  infos = info_lines(e.go("position startpos", "go nodes 30000"));
  ASSERT_FALSE(infos.empty());
  long long nodes = std::stoll(field(infos.back(), "nodes"));
  EXPECT_GE(nodes, 30000);
  EXPECT_LT(nodes, 32000);
}

TEST(Go, NoLegalMove) {
  struct Case {
    const char *fen, *score;
  } cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},  // mated
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},    // stalemate
  };
  Engine e;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    auto lines = e.go(std::string("position fen ") + c.fen, "go depth 5");
    EXPECT_EQ(lines, (std::vector<std::string>{c.score, "bestmove (none)"}));
  }
}

TEST(Go, InfiniteAnswersIsreadyAndWaitsForStop) {
  Engine e;
  e.send("position startpos");
  size_t mark = e.transcript().size();
  e.send("go infinite");
  e.idle(milliseconds(200));
  // The command loop keeps reading while the search runs.
  ASSERT_TRUE(e.sync(milliseconds(2000)));
  e.idle(milliseconds(300));
  EXPECT_FALSE(e.saw_bestmove_since(mark));
  e.send("stop");
  auto lines = e.lines_until("bestmove", milliseconds(5000));
  ASSERT_TRUE(lines.has_value());
  expect_well_formed(*lines);

  // "stop" with nothing running prints nothing.
  mark = e.transcript().size();
  e.send("stop");
  ASSERT_TRUE(e.sync());
  EXPECT_EQ(e.transcript().size(), mark + 1);
}

// Replies of the command loop ("readyok", "Unknown command") while a search
// prints its info lines must come as lines of their own, never inside one of
// the search's lines. A mate in one iterates to the deepest ply within
// milliseconds and prints hundreds of lines, so the two streams meet.
TEST(Go, RepliesDuringASearchNeverSplitItsLines) {
  Engine e;
  constexpr int Asks = 200;
  for (int round = 0; round < 5; round++) {
    e.send("position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1");
    size_t mark = e.transcript().size();
    std::string burst = "go depth 240\n";
    for (int i = 0; i < Asks; i++)
      burst += i % 4 ? "isready\n" : "junk\n";
    e.send_raw(burst);
    ASSERT_TRUE(e.lines_until("bestmove", Long)) << "no bestmove";
    // Commands are answered in order: once this one is, so are all before it.
    e.send("end-of-burst");
    ASSERT_TRUE(e.expect_exact("Unknown command: end-of-burst ", milliseconds(10000)));
    int ready = 0, unknown = 0;
    for (size_t i = mark; i < e.transcript().size(); i++) {
      ready += e.transcript()[i] == "readyok";
      unknown += e.transcript()[i] == "Unknown command: junk ";
    }
    EXPECT_EQ(ready, Asks * 3 / 4);
    EXPECT_EQ(unknown, Asks / 4);
    const auto &t = e.transcript();
    for (size_t i = mark; i < t.size(); i++) {
      const std::string &l = t[i];
      if (l == "readyok" || (l.rfind("Unknown command: ", 0) == 0 && l.find("info ") == std::string::npos))
        continue;
      EXPECT_TRUE(std::regex_search(l, InfoLine) || std::regex_search(l, CurrmoveLine) ||
                  std::regex_search(l, BestmoveLine))
          << "a torn line: " << l;
    }
  }
}

// However soon the search is told to stop, by "stop" right behind the "go"
// or by a limit that is used up at once, it answers with a move it has
// searched: at least one line of depth 1 or more comes first, and the
// bestmove is the first move of the last line printed.
TEST(Go, EvenAnAtOnceStoppedSearchAnswersWithASearchedMove) {
  const char *goes[] = {"go infinite\nstop", "go ponder\nstop", "go movetime 1", "go nodes 1",
                        "go wtime 1 btime 1", "go wtime 1 btime 1 movestogo 1"};
  for (int threads : {1, 3})
    for (int multiPV : {1, 2}) {
      Engine e;
      e.send("setoption name Threads value " + std::to_string(threads));
      e.send("setoption name MultiPV value " + std::to_string(multiPV));
      for (const char *go : goes)
        for (int round = 0; round < 3; round++) {
          SCOPED_TRACE(std::string(go) + " Threads " + std::to_string(threads) + " MultiPV " +
                       std::to_string(multiPV));
          e.send("position startpos moves e2e4");
          e.send_raw(std::string(go) + "\n");
          auto lines = e.lines_until("bestmove", Long);
          ASSERT_TRUE(lines.has_value());
          expect_well_formed(*lines);
          std::vector<std::string> best;
          for (const auto &l : info_lines(*lines))
            if (field(l, "multipv") == "1")
              best.push_back(l);
          ASSERT_FALSE(best.empty()) << "bestmove without a searched line";
          EXPECT_GE(depth_of(best.back()), 1);
          EXPECT_EQ(bestmove_of(lines->back()), first_pv_move(best.back()));
        }
    }
}

TEST(Go, PonderhitBeforeAndAfterTheWorkIsDone) {
  Engine e;
  e.send("setoption name Ponder value true");

  // The ponder search has finished its two plies: "bestmove" waits for the
  // ponderhit and then comes at once.
  e.send("position startpos moves e2e4");
  size_t mark = e.transcript().size();
  e.send("go ponder depth 2");
  e.idle(milliseconds(400));
  EXPECT_FALSE(e.saw_bestmove_since(mark));
  e.send("ponderhit");
  auto lines = e.lines_until("bestmove", milliseconds(3000));
  ASSERT_TRUE(lines.has_value());
  expect_well_formed(*lines);

  // A ponder search never stops on time; after the ponderhit the move time
  // counts from the "go".
  mark = e.transcript().size();
  e.send("go ponder movetime 300");
  e.idle(milliseconds(700));
  EXPECT_FALSE(e.saw_bestmove_since(mark));
  e.send("ponderhit");
  lines = e.lines_until("bestmove", milliseconds(3000));
  ASSERT_TRUE(lines.has_value());
  expect_well_formed(*lines);

  // On the clock: pondering goes on past the budget until "stop".
  mark = e.transcript().size();
  e.send("go ponder wtime 1000 btime 1000");
  e.idle(milliseconds(1500));
  EXPECT_FALSE(e.saw_bestmove_since(mark));
  e.send("stop");
  lines = e.lines_until("bestmove", milliseconds(3000));
  ASSERT_TRUE(lines.has_value());
  expect_well_formed(*lines);
}

// In ponder and infinite mode the search may be over long before the
// interface says so, ended by whatever limit came with the "go": the
// bestmove still waits for "ponderhit" or "stop", and then comes at once.
TEST(Go, PonderAndInfiniteWaitWhateverLimitEndedTheSearch) {
  struct Case {
    const char *go;
    const char *release;
  } cases[] = {
      {"go ponder mate 1", "ponderhit"},      {"go infinite mate 1", "stop"},
      {"go infinite nodes 100", "stop"},      {"go infinite movetime 10", "stop"},
      {"go infinite depth 2", "stop"},        {"go ponder depth 2", "ponderhit"},
      {"go ponder nodes 100", "ponderhit"},   {"go ponder mate 1 movetime 10", "stop"},
  };
  for (int threads : {1, 2}) {
    Engine e;
    e.send("setoption name Threads value " + std::to_string(threads));
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.go) + " Threads " + std::to_string(threads));
      e.send("position fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1");
      size_t mark = e.transcript().size();
      e.send(c.go);
      e.idle(milliseconds(300));
      ASSERT_TRUE(e.sync(milliseconds(5000)));
      EXPECT_FALSE(e.saw_bestmove_since(mark));
      e.send(c.release);
      auto lines = e.lines_until("bestmove", milliseconds(10000));
      ASSERT_TRUE(lines.has_value());
      expect_well_formed(*lines);
      EXPECT_EQ(bestmove_of(lines->back()), "d1d8");
    }
  }
}

TEST(Go, MultiPVPrintsThreeLinesPerIteration) {
  Engine e;
  e.send("setoption name MultiPV value 3");
  auto infos = info_lines(e.go("position startpos", "go depth 6"));
  ASSERT_EQ(infos.size(), 18u);
  for (int d = 1; d <= 6; d++) {
    std::set<std::string> firstMoves;
    for (int k = 1; k <= 3; k++) {
      const std::string &line = infos[size_t(3 * (d - 1) + k - 1)];
      EXPECT_EQ(depth_of(line), d) << line;
      EXPECT_EQ(field(line, "multipv"), std::to_string(k)) << line;
      firstMoves.insert(first_pv_move(line));
    }
    EXPECT_EQ(firstMoves.size(), 3u) << "each line keeps its own move";
  }
}

TEST(Go, SingleLegalMoveIsPlayedAtOnce) {
  // The white king in the corner has one move, Kg1.
  Engine e;
  auto infos = info_lines(e.go("position fen 8/8/8/8/8/6k1/5r2/7K w - - 0 1", "go wtime 60000 btime 60000"));
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(depth_of(infos[0]), 1);
}

TEST(Search, FindsShortMatesWithinTheirDistance) {
  struct Case {
    const char *fen;
    int moves;
    std::set<std::string> solutions;  // empty: several first moves mate in time
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1, {"d1d8"}},
      {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", 1, {"h5f7"}},
      {"k7/8/2K5/8/8/8/8/1R6 w - - 0 1", 2, {"c6c7"}},
      {"7k/8/5K2/8/8/8/8/Q7 w - - 0 1", 2, {}},
      {"2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1", 2, {"g3g6"}},
      {"r1bq2rk/pp3pbp/2p1p1pQ/7P/3P4/2PB1N2/PP3PPR/2KR4 w - - 0 1", 2, {"h6h7"}},
      {"5k2/6pp/p1qN4/1p1p4/3P4/2PKP2Q/PP3r2/3R4 b - - 0 1", 2, {"c6c4"}},
  };
  // With several lines the mate limit looks at the best line (multipv 1),
  // not at the last one searched, which need not mate at all.
  for (int multiPV : {1, 3}) {
    Engine e;
    e.send("setoption name MultiPV value " + std::to_string(multiPV));
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.fen) + " MultiPV " + std::to_string(multiPV));
      auto lines = e.go(std::string("position fen ") + c.fen, "go mate " + std::to_string(c.moves));
      std::vector<std::string> best;
      for (const auto &l : info_lines(lines))
        if (field(l, "multipv") == "1")
          best.push_back(l);
      ASSERT_FALSE(best.empty());
      std::string score = field(best.back(), "score");
      ASSERT_EQ(score.rfind("mate ", 0), 0u) << best.back();
      int n = std::stoi(score.substr(5));
      EXPECT_GE(n, 1);
      EXPECT_LE(n, c.moves);
      if (!c.solutions.empty()) {
        EXPECT_TRUE(c.solutions.count(bestmove_of(lines.back()))) << lines.back();
      }
    }
  }
}

TEST(Search, WinsTacticalPositions) {
  struct Case {
    const char *fen, *best;
  } cases[] = {
      {"r3k3/8/8/1N6/8/8/8/4K3 w - - 0 1", "b5c7"},                   // knight forks king and rook
      {"4k3/8/8/8/8/2n5/8/R2QK3 b - - 0 1", "c3d1"},                  // the hanging queen
  };
  Engine e;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    auto lines = e.go(std::string("position fen ") + c.fen, "go depth 10");
    EXPECT_EQ(bestmove_of(lines.back()), c.best);
  }
}

TEST(Go, SeveralThreadsSearchTogether) {
  Engine e;
  e.send("setoption name Threads value 4");
  for (const char *go : {"go depth 10", "go movetime 500", "go nodes 50000"}) {
    SCOPED_TRACE(go);
    expect_well_formed(e.go("position startpos moves e2e4 c7c5", go));
  }
  // Infinite with helpers, stopped from the command side.
  e.send("go infinite");
  e.idle(milliseconds(300));
  e.send("stop");
  auto lines = e.lines_until("bestmove", milliseconds(5000));
  ASSERT_TRUE(lines.has_value());
  expect_well_formed(*lines);

  // In the sanitizer builds the engine reports races and faults here.
  e.send("quit");
  EXPECT_EQ(e.wait_exit(milliseconds(20000)), 0);
  for (const char *report : {"ThreadSanitizer", "AddressSanitizer", "runtime error"})
    EXPECT_EQ(e.stderr_text().find(report), std::string::npos) << e.stderr_text();
}

// With the shared tables, or without them the three-piece ones of the project's writer.
TEST(Search, RootInTheTablebases) {
  std::string dir = korvale_test::small_tables_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared tablebases and no korvale-tbgen to write them";

  struct Case {
    const char *fen;
    bool win;  // else a draw
  } cases[] = {
      {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", true},
      {"8/8/4k3/8/8/8/3KP3/8 w - - 0 1", false},
  };
  Engine e;
  e.send("setoption name TabrionPath value " + dir);
  ASSERT_TRUE(e.sync());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    auto lines = e.go(std::string("position fen ") + c.fen, "go depth 8");
    expect_well_formed(lines);
    auto infos = info_lines(lines);
    ASSERT_FALSE(infos.empty());
    std::string score = field(infos.back(), "score");
    if (c.win)
      EXPECT_TRUE(score.rfind("mate ", 0) == 0 || std::stoi(score.substr(3)) > 10000) << infos.back();
    else
      EXPECT_EQ(score, "cp 0") << infos.back();
    EXPECT_GT(std::stoll(field(infos.back(), "tbhits")), 0) << infos.back();
  }
}

// ---- The bench command ----

namespace {

struct BenchRun {
  int status = -1;
  std::string err;
  long long nodes = -1;
  int positions = 0;
};

BenchRun run_bench(const std::vector<std::string> &args, milliseconds timeout) {
  EngineProcess p(args);
  BenchRun r;
  auto st = p.wait_exit(timeout);
  r.status = st ? *st : -1;
  r.err = p.stderr_text();
  std::smatch m;
  if (std::regex_search(r.err, m, std::regex("Nodes searched  : (\\d+)\n")))
    r.nodes = std::stoll(m[1].str());
  for (size_t at = 0; (at = r.err.find("\nPosition: ", at)) != std::string::npos; at++)
    r.positions++;
  return r;
}

}  // namespace

TEST(Bench, OneThreadGivesTheSameNodeCountEveryRun) {
  BenchRun a = run_bench({"bench", "16", "1", "8"}, milliseconds(120000));
  BenchRun b = run_bench({"bench", "16", "1", "8"}, milliseconds(120000));
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.positions, 42);
  EXPECT_GT(a.nodes, 0);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_NE(a.err.find("\n===========================\nTotal time (ms) : "), std::string::npos);
  EXPECT_NE(a.err.find("\nNodes/second    : "), std::string::npos);
}

TEST(Bench, FourThreadsToDepthThirteen) {
  BenchRun r = run_bench({"bench", "16", "4", "13"}, milliseconds(600000));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.positions, 42);
  EXPECT_GT(r.nodes, 0);
}

TEST(Bench, NodesModeOnTheCurrentPositionAndMateModeOnAFile) {
  BenchRun nodes = run_bench({"bench", "16", "2", "10000", "current", "nodes"}, milliseconds(60000));
  EXPECT_EQ(nodes.status, 0);
  EXPECT_EQ(nodes.positions, 1);
  EXPECT_GE(nodes.nodes, 10000);

  // A position file: each line one entry. The mate limit ends each search
  // once the mate is found (a position without one would search on).
  std::string file = testing::TempDir() + "korvale_bench_mates.txt";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1\nk7/8/2K5/8/8/8/8/1R6 w - - 0 1\n", f);
  fclose(f);
  BenchRun mate = run_bench({"bench", "16", "1", "2", file, "mate"}, milliseconds(60000));
  EXPECT_EQ(mate.status, 0);
  EXPECT_EQ(mate.positions, 2);
  std::remove(file.c_str());

  BenchRun missing = run_bench({"bench", "16", "1", "2", file, "mate"}, milliseconds(60000));
  EXPECT_NE(missing.err.find("Unable to open file " + file + "\n"), std::string::npos);
  EXPECT_EQ(missing.nodes, -1);
}

// ---- Games on the clock ----

namespace {

// Plays one game of two engine processes on a clock of baseMs plus incMs a
// move; every move must be legal and come within the mover's clock.
void play_clock_game(int baseMs, int incMs, int maxPlies, bool whiteFirst) {
  Engine engines[2];
  for (auto &e : engines) {
    e.send("ucinewgame");
    ASSERT_TRUE(e.sync());
  }
  // The referee's board follows the game through the position command, as
  // the engine's own does.
  TestBoard board(StartFen);
  std::string moves;
  int clock[2] = {baseMs, baseMs};

  for (int ply = 0; ply < maxPlies; ply++) {
    std::string args = "startpos" + (moves.empty() ? std::string() : " moves" + moves);
    std::vector<char> buf(args.begin(), args.end());
    buf.push_back(0);
    position(board.get(), buf.data());

    ExtMove legal[MAX_MOVES];
    if (generate_legal(board.get(), legal) == legal || is_draw(board.get())) {
      printf("game over after %d plies:%s\n", ply, moves.c_str());  // mate, stalemate or a draw by rule
      return;
    }

    Color us = side_to_move(board.get());
    Engine &e = engines[(us == WHITE) == whiteFirst ? 0 : 1];
    e.send("position " + args);
    char go[128];
    snprintf(go, sizeof(go), "go wtime %d btime %d winc %d binc %d", clock[WHITE], clock[BLACK], incMs, incMs);
    auto start = Clock::now();
    e.send(go);
    auto line = e.expect("^bestmove ", milliseconds(clock[us] + 2000));
    int used = int(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
    ASSERT_TRUE(line.has_value()) << "no move at ply " << ply;
    ASSERT_LT(used, clock[us]) << "lost on time at ply " << ply;
    clock[us] += incMs - used;

    std::string text = bestmove_of(*line);
    ASSERT_NE(uci_to_move(board.get(), text.data()), MOVE_NONE) << "illegal move " << text << " at ply " << ply;
    moves += " " + text;
  }
}

}  // namespace

TEST(Games, FastGamesOnTheClockNeverLoseOnTimeNorPlayIllegalMoves) {
  play_clock_game(1000, 10, 160, true);
  play_clock_game(1000, 10, 160, false);
}
