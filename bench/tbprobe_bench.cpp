// Tablebase probe speed: WDL and DTZ probes per second on loaded tables,
// over random legal positions of a few endings (the time to set up each
// position is measured apart and taken out).
//
// Usage: tbprobe_bench [tablebase directory] [probes per ending]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"
#include "support/test_board.h"
#include "tbprobe.h"

namespace {

using Board = korvale_test::DeepTestBoard;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : std::string(KORVALE_SHARED_DIR) + "/tablebases";
  int perEnding = argc > 2 ? std::atoi(argv[2]) : 20000;

  korvale_test::init_tables();
  TB_init(dir.c_str());
  if (TB_MaxCardinality == 0) {
    fprintf(stderr, "no tablebases in %s\n", dir.c_str());
    return 1;
  }

  const char *endings[] = {"KQvK", "KRvKP", "KPvKP", "KQvKR", "KRBvKR", "KQRvKR", "KRPvKR", "KRBNvK"};
  std::mt19937_64 rng(2024);
  Board b;
  printf("%-8s %12s %12s\n", "ending", "WDL/s", "DTZ/s");
  for (const char *e : endings) {
    std::vector<std::string> fens;
    for (int i = 0; i < 2000; i++) fens.push_back(korvale_test::random_fen(e, false, rng, b));

    // First pass loads the files; it is not timed.
    int success;
    for (const std::string &fen : fens) {
      b.set(fen);
      TB_probe_wdl(b.pos.get(), &success);
      TB_probe_dtz(b.pos.get(), &success);
    }

    // Setting up the positions alone, to take out of the probe times.
    long sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < perEnding; i++) {
      b.set(fens[size_t(i) % fens.size()]);
      sum += b.pos->sideToMove;
    }
    double setUp = seconds_since(start) / perEnding;

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < perEnding; i++) {
      b.set(fens[size_t(i) % fens.size()]);
      sum += TB_probe_wdl(b.pos.get(), &success);
    }
    double wdlRate = 1 / (seconds_since(start) / perEnding - setUp);

    int dtzProbes = perEnding / 4;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < dtzProbes; i++) {
      b.set(fens[size_t(i) % fens.size()]);
      sum += TB_probe_dtz(b.pos.get(), &success);
    }
    double dtzRate = 1 / (seconds_since(start) / dtzProbes - setUp);
    printf("%-8s %12.0f %12.0f   (checksum %ld)\n", e, wdlRate, dtzRate, sum);
  }
  TB_free();
  return 0;
}
