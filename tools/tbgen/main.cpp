// korvale-tbgen: command-line front end of the table writer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chess.h"
#include "solve.h"
#include "tbindex.h"
#include "writer.h"

namespace {

const char Usage[] =
    "Usage: korvale-tbgen [options] ENDING...\n"
    "Computes endgame tables by retrograde analysis and writes them in the\n"
    "format the engine reads: NAME.rtbw (win/draw/loss), NAME.rtbz (distance\n"
    "to the next capture or pawn move) and NAME.rtbm (distance to mate).\n"
    "ENDING is a material name such as KQvK, KRvKP or KPvKP (either side may\n"
    "come first; files get the name the engine looks for), or one of the\n"
    "words all3, all4 and all5 for every ending of three, four or five pieces.\n"
    "\n"
    "Options:\n"
    "  --wdl, --dtz, --dtm   write only the named kinds (default: all three)\n"
    "  --out DIR             directory for the files (default: .)\n"
    "  --threads N           worker threads for the analysis (default: 1)\n"
    "  --losses-only         DTM files hold only the losses, without value\n"
    "                        maps (about half the size; the engine reads only\n"
    "                        losses). By default they hold wins and losses,\n"
    "                        each through its value map of distances in moves\n"
    "  --no-pairs            no pair substitution (plain prefix code)\n"
    "  --dtz-plies-from N    DTZ sub-tables whose longest win (or loss) has at\n"
    "                        least N plies store those distances in plies;\n"
    "                        others store moves, an even distance read one\n"
    "                        ply shorter (default: 100)\n"
    "  --dtz-side SIDE       side to move kept in DTZ files: white, black or\n"
    "                        auto, the one that compresses smaller (default)\n"
    "  --with-smaller        also write every smaller ending that the named\n"
    "                        ones convert into (the engine's probes need them)\n"
    "  --quiet               no progress lines\n"
    "  --help                this text\n";

std::vector<std::string> endings_of(int pieces) {
  const char *letters = "QRBNP";
  std::vector<std::string> r;
  if (pieces == 3)
    for (int x = 0; x < 5; x++) r.push_back(std::string("K") + letters[x] + "vK");
  if (pieces == 4) {
    for (int x = 0; x < 5; x++)
      for (int y = x; y < 5; y++) r.push_back(std::string("K") + letters[x] + "vK" + letters[y]);
    for (int x = 0; x < 5; x++)
      for (int y = x; y < 5; y++) r.push_back(std::string("K") + letters[x] + letters[y] + "vK");
  }
  if (pieces == 5)
    for (int x = 0; x < 5; x++)
      for (int y = x; y < 5; y++) {
        for (int z = 0; z < 5; z++) r.push_back(std::string("K") + letters[x] + letters[y] + "vK" + letters[z]);
        for (int z = y; z < 5; z++) r.push_back(std::string("K") + letters[x] + letters[y] + letters[z] + "vK");
      }
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  tbgen::WriteOptions wopt;
  int threads = 1;
  bool quiet = false, kindGiven = false, withSmaller = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (a == "--wdl" || a == "--dtz" || a == "--dtm") {
      if (!kindGiven) wopt.wdl = wopt.dtz = wopt.dtm = false, kindGiven = true;
      (a == "--wdl" ? wopt.wdl : a == "--dtz" ? wopt.dtz : wopt.dtm) = true;
    } else if (a == "--out" && i + 1 < argc) {
      wopt.dir = argv[++i];
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
      if (threads < 1 || threads > 64) {
        std::fprintf(stderr, "korvale-tbgen: --threads wants 1 to 64\n");
        return 2;
      }
    } else if (a == "--losses-only") {
      wopt.lossesOnly = true;
    } else if (a == "--no-pairs") {
      wopt.pairs = false;
    } else if (a == "--dtz-plies-from" && i + 1 < argc) {
      wopt.dtzPliesFrom = std::atoi(argv[++i]);
    } else if (a == "--dtz-side" && i + 1 < argc) {
      std::string side = argv[++i];
      wopt.dtzSide = side == "white" ? 0 : side == "black" ? 1 : -1;
    } else if (a == "--with-smaller") {
      withSmaller = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "all3" || a == "all4" || a == "all5") {
      for (auto &e : endings_of(a[3] - '0')) names.push_back(e);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "korvale-tbgen: unknown option %s\n%s", a.c_str(), Usage);
      return 2;
    } else {
      names.push_back(a);
    }
  }
  if (names.empty()) {
    std::fputs(Usage, stderr);
    return 2;
  }

  tbgen::chess_init();
  tbgen::index_init();
  tbgen::Solver solver(threads);
  std::vector<tbgen::Material> todo;
  for (const std::string &nm : names) {
    tbgen::Material m;
    if (!tbgen::parse_material(nm, &m) || m.count() < 3 || m.count() > 5) {
      std::fprintf(stderr, "korvale-tbgen: %s is not an ending of 3 to 5 pieces\n", nm.c_str());
      return 2;
    }
    std::vector<tbgen::Material> list = withSmaller ? solver.conversions(m) : std::vector<tbgen::Material>{m};
    for (const tbgen::Material &x : list) {
      tbgen::Material c = tbgen::canonical(x);
      bool dup = false;
      for (const auto &y : todo) dup |= y.pieces == c.pieces;
      if (!dup) todo.push_back(c);
    }
  }
  int failures = 0;
  for (const tbgen::Material &m : todo) {
    auto start = std::chrono::steady_clock::now();
    auto table = solver.solve(m, true);
    double solved = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<tbgen::WrittenFile> files;
    std::string err = tbgen::write_tables(*table, wopt, &files);
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!err.empty()) {
      std::fprintf(stderr, "korvale-tbgen: %s\n", err.c_str());
      failures++;
      continue;
    }
    solver.trim(table->mat.name());
    solver.release_unneeded(std::vector<tbgen::Material>(todo.begin() + (&m - todo.data()) + 1, todo.end()));
    if (!quiet) {
      std::printf("%-8s solved in %.2fs, written in %.2fs:", table->mat.name().c_str(), solved, total - solved);
      for (auto &f : files) std::printf(" %s (%llu bytes)", f.path.c_str(), (unsigned long long)f.bytes);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return failures ? 1 : 0;
}
