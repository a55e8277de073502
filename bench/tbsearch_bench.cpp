// Search speed with and without tablebases: the engine binary searches a
// few endgame positions for a fixed time, once without tables and once with
// them, and the last "info" line gives nodes per second and table hits.
//
// Usage: tbsearch_bench [milliseconds per search] [tablebase directory]
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "../tests/support/engine_process.h"

using korvale_test::EngineProcess;
using std::chrono::milliseconds;

namespace {

struct Result {
  long long nodes = 0, nps = 0, tbhits = 0;
  int depth = 0;
};

Result search(const std::string &path, const std::string &fen, int ms) {
  EngineProcess e;
  e.send("uci");
  e.expect_exact("uciok");
  if (!path.empty()) e.send("setoption name TabrionPath value " + path);
  e.sync();
  e.send("position fen " + fen);
  e.send("go movetime " + std::to_string(ms));
  auto lines = e.lines_until("bestmove", milliseconds(ms + 30000));
  Result r;
  if (!lines) return r;
  std::regex depth(" depth (\\d+)"), nodes(" nodes (\\d+)"), nps(" nps (\\d+)"), hits(" tbhits (\\d+)");
  for (const std::string &l : *lines) {
    std::smatch m;
    if (l.rfind("info", 0) != 0 || !std::regex_search(l, m, nodes)) continue;
    r.nodes = std::stoll(m[1]);
    if (std::regex_search(l, m, nps)) r.nps = std::stoll(m[1]);
    if (std::regex_search(l, m, hits)) r.tbhits = std::stoll(m[1]);
    if (std::regex_search(l, m, depth)) r.depth = std::stoi(m[1]);
  }
  e.send("quit");
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  int ms = argc > 1 ? std::atoi(argv[1]) : 3000;
  std::string dir = argc > 2 ? argv[2] : std::string(KORVALE_SHARED_DIR) + "/tablebases";

  struct Case {
    const char *name, *fen;
  } cases[] = {
      // Five pieces: the root is ranked by the tables, the search itself
      // then runs without probing.
      {"KRPvKR (5)", "8/2k5/8/8/8/3r4/3P4/2KR4 w - - 0 1"},
      {"KRBvKR (5)", "8/8/1k6/8/3K4/8/r7/2R1B3 w - - 0 1"},
      // Six pieces: every capture leads into the tables, which the search
      // probes below the root.
      {"KRPvKRP (6)", "6k1/7r/8/8/8/3p4/2P5/2K2R2 w - - 0 1"},
      {"KRBvKRP (6)", "8/8/1k6/8/3K4/p7/r7/2R1B3 w - - 0 1"},
  };
  printf("%-14s %-8s %6s %12s %10s %10s\n", "position", "tables", "depth", "nodes", "nps", "tbhits");
  for (const Case &c : cases)
    for (int withTables = 0; withTables < 2; withTables++) {
      Result r = search(withTables ? dir : "", c.fen, ms);
      printf("%-14s %-8s %6d %12lld %10lld %10lld\n", c.name, withTables ? "yes" : "no", r.depth, r.nodes, r.nps,
             r.tbhits);
      fflush(stdout);
    }
  return 0;
}
