// korvale-tbgen: command-line front end of the table writer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "chess.h"
#include "output.h"
#include "plan.h"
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
    "Each file is written under a temporary name (NAME.rtbw.tmp) and renamed\n"
    "when whole, all files of an ending together; an ending whose files are\n"
    "already there and whole is kept, so an interrupted run resumes where it\n"
    "stopped when started again with the same arguments.\n"
    "\n"
    "Options:\n"
    "  --wdl, --dtz, --dtm   write only the named kinds (default: all three)\n"
    "  --out DIR             directory for the files (default: .)\n"
    "  --threads N           worker threads for the analysis, 1 to 64\n"
    "                        (default: 1)\n"
    "  --memory MB           memory the run may take, in megabytes; the\n"
    "                        writer tries fewer numberings side by side\n"
    "                        to stay within it (default: half the\n"
    "                        physical memory, or what is free if less)\n"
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
    "  --plan                print the order of the work and the memory\n"
    "                        planned at each ending, then stop; endings\n"
    "                        already complete are left out, as a run\n"
    "                        would keep them\n"
    "  --quiet               no progress lines\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 when every ending was written or kept, 1 when one could\n"
    "not be (the message says why), 2 for bad arguments.\n";

void complain(const std::string &what) { std::fprintf(stderr, "korvale-tbgen: %s\n", what.c_str()); }

// A whole decimal number in [lo, hi], nothing else.
bool parse_number(const char *text, long lo, long hi, long *out) {
  if (!*text) return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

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

struct Settings {
  tbgen::WriteOptions write;
  int threads = 1;
  bool quiet = false, kindGiven = false, withSmaller = false;
  bool everyNumbering = false;
  bool planOnly = false;
  uint64_t memoryMB = 0;  // 0: half the physical memory
  std::vector<std::string> names;
};

// The options, one line each: the name, whether it takes a value, and what
// it does with it (false: the value is refused, with the message it sets).
struct Option {
  const char *name;
  bool takesValue;
  std::function<bool(Settings &, const char *value, std::string *why)> apply;
};

bool select_kind(Settings &s, bool tbgen::WriteOptions::*kind) {
  if (!s.kindGiven) s.write.wdl = s.write.dtz = s.write.dtm = false, s.kindGiven = true;
  s.write.*kind = true;
  return true;
}

const Option Options[] = {
    {"--wdl", false, [](Settings &s, const char *, std::string *) { return select_kind(s, &tbgen::WriteOptions::wdl); }},
    {"--dtz", false, [](Settings &s, const char *, std::string *) { return select_kind(s, &tbgen::WriteOptions::dtz); }},
    {"--dtm", false, [](Settings &s, const char *, std::string *) { return select_kind(s, &tbgen::WriteOptions::dtm); }},
    {"--out", true,
     [](Settings &s, const char *v, std::string *why) {
       s.write.dir = v;
       *why = "--out wants a directory";
       return *v != 0;
     }},
    {"--threads", true,
     [](Settings &s, const char *v, std::string *why) {
       long n;
       *why = std::string("--threads wants a number from 1 to 64, not '") + v + "'";
       return parse_number(v, 1, 64, &n) && (s.threads = s.write.threads = int(n), true);
     }},
    {"--memory", true,
     [](Settings &s, const char *v, std::string *why) {
       long n;
       *why = std::string("--memory wants a number of megabytes from 1 to 16777216, not '") + v + "'";
       return parse_number(v, 1, 1L << 24, &n) && (s.memoryMB = uint64_t(n), true);
     }},
    {"--losses-only", false, [](Settings &s, const char *, std::string *) { return s.write.lossesOnly = true; }},
    {"--no-pairs", false, [](Settings &s, const char *, std::string *) { return !(s.write.pairs = false); }},
    {"--dtz-plies-from", true,
     [](Settings &s, const char *v, std::string *why) {
       long n;
       *why = std::string("--dtz-plies-from wants a number from 0 to 1000, not '") + v + "'";
       return parse_number(v, 0, 1000, &n) && (s.write.dtzPliesFrom = int(n), true);
     }},
    {"--dtz-side", true,
     [](Settings &s, const char *v, std::string *why) {
       std::string side = v;
       *why = "--dtz-side wants white, black or auto, not '" + side + "'";
       if (side != "white" && side != "black" && side != "auto") return false;
       s.write.dtzSide = side == "white" ? 0 : side == "black" ? 1 : -1;
       return true;
     }},
    {"--with-smaller", false, [](Settings &s, const char *, std::string *) { return s.withSmaller = true; }},
    // Not in the usage text, for tests: every numbering of the positions
    // that is tried for smaller files is written, numbering N into the
    // folder N under --out, so that each one can be read through the probes.
    {"--every-numbering", false, [](Settings &s, const char *, std::string *) { return s.everyNumbering = true; }},
    // Nor this, for tests: DTZ sub-tables of any size are filled as the
    // large ones of five-piece endings are.
    {"--large-fill", false, [](Settings &s, const char *, std::string *) { return s.write.largeFill = true; }},
    // Nor this, for tests: the numberings of every ending are ranked on
    // samples, as those of endings with large sub-tables are.
    {"--sample-all", false, [](Settings &s, const char *, std::string *) { return s.write.sampleAll = true; }},
    // Not in the usage text either: prints the order of the work and what
    // the cached tables are planned to hold, and solves nothing.
    {"--plan", false, [](Settings &s, const char *, std::string *) { return s.planOnly = true; }},
    {"--quiet", false, [](Settings &s, const char *, std::string *) { return s.quiet = true; }},
};

// Parses the arguments; returns -1 to go on, else the exit status.
int parse_arguments(int argc, char **argv, Settings &s) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    if (a == "all3" || a == "all4" || a == "all5") {
      for (auto &e : endings_of(a[3] - '0')) s.names.push_back(e);
      continue;
    }
    if (a.empty() || a[0] != '-') {
      s.names.push_back(a);
      continue;
    }
    const Option *opt = nullptr;
    for (const Option &o : Options)
      if (a == o.name) opt = &o;
    if (!opt) {
      std::fprintf(stderr, "korvale-tbgen: unknown option %s\n%s", a.c_str(), Usage);
      return 2;
    }
    if (opt->takesValue && i + 1 >= argc) {
      complain(a + " needs a value");
      return 2;
    }
    std::string why;
    if (!opt->apply(s, opt->takesValue ? argv[++i] : "", &why)) {
      complain(why);
      return 2;
    }
  }
  if (s.names.empty()) {
    std::fputs(Usage, stderr);
    return 2;
  }
  return -1;
}

// The output folder must exist and take new files.
std::string check_folder(const std::string &dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return "output folder " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "output folder " + dir + " is not a directory";
  if (access(dir.c_str(), W_OK | X_OK) != 0) return "output folder " + dir + " is not writable: " + std::strerror(errno);
  return "";
}

// Memory a run needs at least while it solves and writes an ending,
// roughly. The analysis keeps, per stored placement and side to move, the
// outcome and the zeroing distance (and, for DTM, the mate distance); the
// writer then holds two bytes per file entry of one stored side for the
// numbering being filled. Five pieces rank their numberings on samples
// and fill only the best, one at a time, each compressed before the next.
// Without pawns that is about 7 bytes per stored placement, and 6 more
// with DTM (KRBvKR WDL+DTZ peaks at about 0.75 GB, with DTM at 1.5 GB),
// the kings folded into 462 pairs; with pawns the plan's figure for the
// ending, which counts the solved positions and the writer's arrays.
uint64_t memory_needed(const tbgen::Material &m, bool dtm) {
  if (m.has_pawns()) return tbgen::work_bytes(m, dtm);
  return (uint64_t(462) << (6 * (m.count() - 2))) * (dtm ? 13 : 7);
}

uint64_t memory_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  while (in >> key >> kb) {
    if (key == "MemAvailable:") return kb * 1024;
    in.ignore(1 << 10, '\n');
  }
  return 0;  // unknown
}

// The machine's physical memory in bytes (0 when unknown).
uint64_t physical_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && size > 0) return uint64_t(pages) * uint64_t(size);
#endif
  return 0;
}

// What the writer's working arrays may take for the ending written: the
// run's memory (--memory, else half the physical memory, or less if less
// is available now) less what the solved tables hold, the one written and
// those cached for the endings still to come.
uint64_t writer_budget(const Settings &s, const tbgen::Solver &solver) {
  uint64_t total = s.memoryMB ? s.memoryMB << 20 : physical_memory() / 2;
  if (!s.memoryMB && memory_available()) total = total ? std::min(total, memory_available()) : memory_available();
  if (!total) return 0;  // no limit known
  const uint64_t held = solver.cached_bytes();
  return total > held ? total - held : 1;
}

// Progress lines on standard error: at most one a second per stage, and one
// when a stage ends.
class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet) {}
  void report(const std::string &ending, const std::string &stage, double fraction) {
    if (quiet_) return;
    auto now = std::chrono::steady_clock::now();
    if (ending != ending_ || stage != stage_) {
      ending_ = ending, stage_ = stage;
      stageStart_ = lastLine_ = now;
    }
    double elapsed = std::chrono::duration<double>(now - stageStart_).count();
    bool done = fraction >= 1;
    if (!done && std::chrono::duration<double>(now - lastLine_).count() < 1) return;
    lastLine_ = now;
    char left[32] = "?";
    if (done)
      std::snprintf(left, sizeof left, "0s");
    else if (fraction >= 0.01)
      std::snprintf(left, sizeof left, "%.0fs", elapsed / fraction * (1 - fraction));
    std::fprintf(stderr, "%-8s %-6s %3.0f%%  elapsed %.1fs  left %s\n", ending.c_str(), stage.c_str(),
                 100 * std::min(fraction, 1.0), elapsed, left);
    std::fflush(stderr);
  }

 private:
  bool quiet_;
  std::string ending_, stage_;
  std::chrono::steady_clock::time_point stageStart_, lastLine_;
};

// Ctrl-C or a termination request: the temporary files go, then the
// signal ends the process as it would have.
extern "C" void on_signal(int sig) {
  tbgen::discard_files_on_signal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

int main(int argc, char **argv) {
  Settings s;
  if (int status = parse_arguments(argc, argv, s); status >= 0) return status;

  tbgen::chess_init();
  tbgen::index_init();
  tbgen::Solver solver(s.threads, s.write.dtm);
  std::vector<tbgen::Material> todo;
  for (const std::string &nm : s.names) {
    tbgen::Material m;
    if (!tbgen::parse_material(nm, &m) || m.count() < 3 || m.count() > 5) {
      complain(nm + " is not an ending of 3 to 5 pieces");
      return 2;
    }
    std::vector<tbgen::Material> list = s.withSmaller ? solver.conversions(m) : std::vector<tbgen::Material>{m};
    for (const tbgen::Material &x : list) {
      tbgen::Material c = tbgen::canonical(x);
      bool dup = false;
      for (const auto &y : todo) dup |= y.pieces == c.pieces;
      if (!dup) todo.push_back(c);
    }
  }

  // Everything that would stop the run is looked at before any analysis.
  if (std::string err = check_folder(s.write.dir); !err.empty()) {
    complain(err);
    return 1;
  }
  std::vector<bool> complete(todo.size());
  std::string problems;
  for (size_t i = 0; i < todo.size(); i++) {
    bool whole = false;
    std::string err = s.everyNumbering ? "" : tbgen::check_outputs(todo[i], s.write, &whole);
    complete[i] = whole;
    if (err.empty()) continue;
    if (!problems.empty()) problems += '\n';
    problems += "korvale-tbgen: ";
    problems += err;
  }
  if (!problems.empty()) {
    std::fprintf(stderr, "%s\nkorvale-tbgen: nothing written\n", problems.c_str());
    return 1;
  }
  // Complete endings are kept as they are; the others go in the order that
  // holds the fewest tables at once.
  tbgen::Plan plan;
  {
    std::vector<tbgen::Material> kept, written;
    for (size_t i = 0; i < todo.size(); i++) (complete[i] ? kept : written).push_back(todo[i]);
    plan = tbgen::plan_work(written, s.write.dtm);
    todo = kept;
    for (const tbgen::Material &m : plan.order) todo.push_back(m);
    complete.assign(todo.size(), false);
    std::fill(complete.begin(), complete.begin() + long(kept.size()), true);
  }
  if (s.planOnly) {
    uint64_t top = 0;
    for (size_t i = 0; i < plan.order.size(); i++) {
      std::printf("%-8s %6llu MB, then cached:", plan.order[i].name().c_str(), (unsigned long long)(plan.peak[i] >> 20));
      for (const std::string &c : plan.cachedAfter[i]) std::printf(" %s", c.c_str());
      std::printf("\n");
      top = std::max(top, plan.peak[i]);
    }
    std::printf("planned peak %llu MB\n", (unsigned long long)(top >> 20));
    return 0;
  }

  const uint64_t available = memory_available();
  bool warned = false;
  for (size_t i = 0; i < todo.size() && !warned; i++) {
    uint64_t need = memory_needed(todo[i], s.write.dtm);
    if (!complete[i] && available && need > available) {
      std::fprintf(stderr, "korvale-tbgen: warning: %s needs about %llu MB, %llu MB are available\n",
                   todo[i].name().c_str(), (unsigned long long)(need >> 20), (unsigned long long)(available >> 20));
      warned = true;
    }
  }
  // Over many endings the tables cached for those to come add up.
  for (size_t k = 0; k < plan.order.size() && !warned; k++)
    if (available && plan.peak[k] > available) {
      std::fprintf(stderr,
                   "korvale-tbgen: warning: at %s the cached tables and the ending at work need about %llu MB, "
                   "%llu MB are available\n",
                   plan.order[k].name().c_str(), (unsigned long long)(plan.peak[k] >> 20),
                   (unsigned long long)(available >> 20));
      warned = true;
    }

#if defined(_WIN32)
  for (int sig : {SIGINT, SIGTERM}) std::signal(sig, on_signal);
#else
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
#endif

  Progress progress(s.quiet);
  solver.set_progress([&](const std::string &ending, const std::string &stage, double f) {
    progress.report(ending, stage, f);
  });
  for (size_t i = 0; i < todo.size(); i++) {
    const tbgen::Material &m = todo[i];
    const std::string name = m.name();
    if (complete[i]) {
      if (!s.quiet) std::printf("%-8s kept: its files are already complete\n", name.c_str());
      continue;
    }
    try {
      auto start = std::chrono::steady_clock::now();
      progress.report(name, "solve", 0);
      auto table = solver.solve(m, true);
      progress.report(name, "solve", 1);
      double solved = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::vector<tbgen::WrittenFile> files;
      tbgen::WriteOptions wopt = s.write;
      wopt.progress = [&](double f) { progress.report(name, "write", f); };
      wopt.memoryBudget = writer_budget(s, solver);
      std::string err;
      if (s.everyNumbering)
        for (int k = 0, count = tbgen::numberings(m); k < count && err.empty(); k++) {
          wopt.numbering = k;
          wopt.dir = s.write.dir + "/" + std::to_string(k);
          std::error_code ec;
          std::filesystem::create_directories(wopt.dir, ec);
          err = ec ? "cannot make " + wopt.dir + ": " + ec.message() : tbgen::write_tables(*table, wopt, &files);
        }
      else
        err = tbgen::write_tables(*table, wopt, &files);
      double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!err.empty()) {
        complain(name + ": " + err);
        complain(name + ": no file of this ending written");
        return 1;
      }
      solver.trim(name);
      std::vector<tbgen::Material> remaining;
      for (size_t j = i + 1; j < todo.size(); j++)
        if (!complete[j]) remaining.push_back(todo[j]);
      solver.release_unneeded(remaining);
      if (!s.quiet) {
        std::printf("%-8s solved in %.2fs, written in %.2fs:", name.c_str(), solved, total - solved);
        for (auto &f : files) std::printf(" %s (%llu bytes)", f.path.c_str(), (unsigned long long)f.bytes);
        std::printf("\n");
        std::fflush(stdout);
      }
    } catch (const std::bad_alloc &) {
      complain(name + ": out of memory (the analysis needs about " + std::to_string(memory_needed(m, s.write.dtm) >> 20) +
               " MB); no file of this ending written");
      return 1;
    }
  }
  return 0;
}
