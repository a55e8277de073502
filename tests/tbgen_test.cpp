// The table writer (korvale-tbgen): the files it writes are read through
// the engine's own probes. Small endings are generated at test time into
// temporary directories, once with value maps and pair substitution and
// once with losses-only DTM files and a plain prefix code; their WDL and
// DTZ values are compared with the shared tables for every legal position,
// and their DTM values with the published longest mates and with the
// children's values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "support/engine_process.h"
#include "tbprobe.h"
#include "uci.h"

namespace fs = std::filesystem;

namespace {

const std::string SharedTables = std::string(KORVALE_SHARED_DIR) + "/tablebases";
const char *const SmallEndings = "KQvK KRvK KBvK KNvK KPvK";

struct Board {
  std::vector<StackEntry> stack = std::vector<StackEntry>(400);
  std::vector<ExtMove> moves = std::vector<ExtMove>(20000);
  std::unique_ptr<Position> pos = std::make_unique<Position>();
  void set(const std::string &fen) {
    pos->state = &stack[100];
    stack[99].endMoves = moves.data();
    pos_set(pos.get(), fen.c_str(), 0);
  }
  Position *get() { return pos.get(); }
};

// Runs the writer; returns its exit status and what it printed.
int run_tbgen(const std::string &args, std::string *output = nullptr) {
  std::string cmd = std::string(KORVALE_TBGEN) + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string set_path(const std::string &path) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TB_init(path.c_str());
  testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

// The two fixture directories, written on first use (each test runs in a
// process of its own under ctest, so only what a test needs is made).
std::string fixtureDirs[2];

const std::string &fixture(int plain) {
  std::string &dir = fixtureDirs[plain];
  if (dir.empty()) {
    char tmpl[] = "/tmp/korvale-tbgen-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string out;
    std::string opts = plain ? "--losses-only --no-pairs" : "--threads 2";
    EXPECT_EQ(run_tbgen("--quiet " + opts + " --out " + dir + " " + SmallEndings, &out), 0) << out;
  }
  return dir;
}
// Value maps and pair substitution.
const std::string &maps_dir() { return fixture(0); }
// Losses-only DTM files and a plain prefix code.
const std::string &plain_dir() { return fixture(1); }

class TbgenEnvironment : public testing::Environment {
 public:
  void SetUp() override { engine_tables_init(); }
  void TearDown() override {
    TB_free();
    std::error_code ec;
    for (const std::string &dir : fixtureDirs)
      if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const testing::Environment *const env = testing::AddGlobalTestEnvironment(new TbgenEnvironment);

// FENs of every placement of an ending's pieces for both sides to move, up
// to the board's symmetries (white king on a1-d1-d4, or on files a-d with
// pawns), legal or not; with `keep`, only the placements (squares in the
// order of the name's letters) that it keeps.
std::vector<std::string> placements(const std::string &name,
                                    const std::function<bool(const std::vector<int> &)> &keep = nullptr) {
  std::vector<char> pcs;
  bool pawns = false;
  size_t v = name.find('v');
  for (size_t i = 0; i < name.size(); i++)
    if (i != v) pcs.push_back(i < v ? name[i] : char(name[i] - 'A' + 'a')), pawns |= name[i] == 'P';
  std::vector<std::string> out;
  std::vector<int> sq(pcs.size());
  auto rec = [&](auto &&self, size_t k, uint64_t used) -> void {
    if (k == pcs.size()) {
      if (keep && !keep(sq)) return;
      char board[64] = {};
      for (size_t i = 0; i < pcs.size(); i++) board[sq[i]] = pcs[i];
      std::string f;
      for (int r = 7; r >= 0; r--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
          char c = board[8 * r + file];
          if (!c) {
            empty++;
            continue;
          }
          if (empty) f += char('0' + empty), empty = 0;
          f += c;
        }
        if (empty) f += char('0' + empty);
        if (r) f += '/';
      }
      out.push_back(f + " w - - 0 1");
      out.push_back(f + " b - - 0 1");
      return;
    }
    for (int s = 0; s < 64; s++) {
      if (used >> s & 1) continue;
      if (k == 0 && (pawns ? (s & 7) > 3 : ((s & 7) > 3 || (s >> 3) > (s & 7)))) continue;
      if ((pcs[k] == 'P' || pcs[k] == 'p') && (s < 8 || s >= 56)) continue;
      sq[k] = s;
      self(self, k + 1, used | uint64_t(1) << s);
    }
  };
  rec(rec, 0, 0);
  return out;
}

bool legal(Position *pos) {
  Color us = side_to_move(pos);
  return !(attackers_to(pos, square_of(pos, Color(us ^ 1), KING)) & pieces_c(pos, us));
}

std::vector<std::string> legal_positions(const std::string &name,
                                         const std::function<bool(const std::vector<int> &)> &keep = nullptr) {
  std::vector<std::string> out;
  Board b;
  for (const std::string &fen : placements(name, keep)) {
    b.set(fen);
    if (legal(b.get())) out.push_back(fen);
  }
  return out;
}

struct Values {
  int wdl, dtz;
  Value dtm;  // 0 for draws
  bool operator==(const Values &o) const { return wdl == o.wdl && dtz == o.dtz && dtm == o.dtm; }
};

// Probes every position in the tables of `dir`; DTM, when asked, only for
// the lost positions: those are what a DTM file stores (a win's value comes
// from its children's), and their probe is cheap.
std::vector<Values> probe_all(const std::string &dir, const std::vector<std::string> &fens, bool dtm) {
  set_path(dir);
  std::vector<Values> out;
  Board b;
  for (const std::string &fen : fens) {
    b.set(fen);
    int ok = 0;
    Values v{TB_probe_wdl(b.get(), &ok), 0, 0};
    EXPECT_TRUE(ok) << fen;
    v.dtz = TB_probe_dtz(b.get(), &ok);
    EXPECT_TRUE(ok) << fen;
    if (dtm && v.wdl < 0) {
      v.dtm = TB_probe_dtm(b.get(), -2, &ok);
      EXPECT_TRUE(ok) << fen;
    }
    out.push_back(v);
  }
  return out;
}

// A mate score one ply further from the mate, from the other side.
Value from_child(Value child) { return child < 0 ? -child - 1 : child > 0 ? -child + 1 : 0; }

}  // namespace

TEST(TbgenCommandLine, HelpAndBadArguments) {
  std::string out;
  EXPECT_EQ(run_tbgen("--help", &out), 0);
  EXPECT_NE(out.find("Usage: korvale-tbgen"), std::string::npos);
  EXPECT_NE(out.find("--losses-only"), std::string::npos);
  struct Case {
    const char *args;
    const char *says;
  } cases[] = {
      {"", "Usage"},
      {"KXvK", "not an ending"},
      {"KQvKvK", "not an ending"},
      {"KQRBvKR", "not an ending of 3 to 5 pieces"},
      {"--threads 0 KQvK", "--threads"},
      {"--threads 4x KQvK", "--threads wants a number"},
      {"--threads", "--threads needs a value"},
      {"--dtz-plies-from zz KQvK", "--dtz-plies-from wants a number"},
      {"--dtz-side sideways KQvK", "--dtz-side wants white, black or auto"},
      {"--memory 0 KQvK", "--memory wants a number of megabytes"},
      {"--memory 2G KQvK", "--memory wants a number of megabytes"},
      {"--out", "--out needs a value"},
      {"--frobnicate KQvK", "unknown option"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run_tbgen(c.args, &out), 2) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
}

TEST(TbgenFiles, EngineRegistersEveryWrittenFileAsComplete) {
  for (const std::string &dir : {maps_dir(), plain_dir()}) {
    std::string info = set_path(dir);
    EXPECT_NE(info.find("Found 5 WDL, 5 DTM and 5 DTZ tablebase files."), std::string::npos) << info;
    EXPECT_EQ(TB_MaxCardinalityDTM, 3);
    for (const auto &f : fs::directory_iterator(dir)) EXPECT_EQ(fs::file_size(f) % 64, 16u) << f.path();
  }
  // The material name is normalised: the stronger side is named first.
  char t[] = "/tmp/korvale-tbgen-name-XXXXXX";
  std::string dir = mkdtemp(t);
  EXPECT_EQ(run_tbgen("--quiet --wdl --out " + dir + " kvkr"), 0);
  EXPECT_TRUE(fs::exists(dir + "/KRvK.rtbw"));
  EXPECT_FALSE(fs::exists(dir + "/KRvK.rtbz"));
  fs::remove_all(dir);
}

std::string scratch_dir() {
  char t[] = "/tmp/korvale-tbgen-run-XXXXXX";
  return mkdtemp(t);
}

// The files of a directory, by name.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &f : fs::directory_iterator(dir)) out.push_back(f.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A run that dies or fails while writing leaves no file under a name the
// engine reads, and the next run completes the job. The file-size limit
// makes the writes of the first ending fail: by default the process is
// killed at that write, as by a signal; with the limit's signal ignored the
// write itself fails, and the writer reports it.
TEST(TbgenFiles, InterruptedRunLeavesNoFileTheEngineTakes) {
  struct Case {
    const char *shell;  // run before the writer
    bool killed;
  } cases[] = {{"ulimit -f 4;", true}, {"trap '' XFSZ; ulimit -f 4;", false}};
  for (const Case &c : cases) {
    std::string dir = scratch_dir(), out;
    std::string cmd = std::string("sh -c \"") + c.shell + " exec " + KORVALE_TBGEN + " --quiet --out " + dir + " KQvK KRvK\"";
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    EXPECT_NE(status, 0) << c.shell;
    if (!c.killed) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << out;
      EXPECT_NE(out.find("cannot write"), std::string::npos) << out;
      EXPECT_TRUE(files_in(dir).empty()) << "temporary files are removed";
    }
    for (const std::string &f : files_in(dir)) EXPECT_EQ(f.substr(f.size() - 4), ".tmp") << c.shell << ": " << f;
    EXPECT_NE(set_path(dir).find("Found 0 WDL, 0 DTM and 0 DTZ"), std::string::npos) << c.shell;
    EXPECT_EQ(run_tbgen("--quiet --out " + dir + " KQvK KRvK", &out), 0) << out;
    EXPECT_NE(set_path(dir).find("Found 2 WDL, 2 DTM and 2 DTZ tablebase files."), std::string::npos);
    EXPECT_EQ(files_in(dir).size(), 6u) << "no temporary file is left";
    fs::remove_all(dir);
  }
}

// Over many endings each comes after those it converts into, whatever the
// order asked, and a five-piece table stays cached, with only the side to
// move still read, until its last reader is written (the plan solves
// nothing). KRPvKR reads the four pawnless tables its pawn promotes to,
// black to move.
TEST(TbgenCommandLine, PlanKeepsTablesUntilTheirLastReader) {
  std::string out;
  ASSERT_EQ(run_tbgen("--plan --wdl KRPvKR KRRvKR KQRvKR KRvKR KRBvKR KRNvKR", &out), 0) << out;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_EQ(lines[0].substr(0, 5), "KRvKR") << out;
  std::vector<std::string> cached;
  for (int i = 1; i <= 4; i++) {
    const std::string name = lines[i].substr(0, 6);
    EXPECT_NE(std::string("KRRvKR KQRvKR KRBvKR KRNvKR").find(name), std::string::npos) << out;
    cached.push_back(name + "(b)");
    for (const std::string &c : cached) EXPECT_NE(lines[i].find(c), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[5].substr(0, 6), "KRPvKR") << out;
  EXPECT_EQ(lines[5].substr(lines[5].find(':')), ":") << out;
  EXPECT_EQ(lines[6].substr(0, 13), "planned peak ") << out;
}

// The plan of a resumed run is the work still to do: endings whose files
// are whole are left out of it, as the run would keep them.
TEST(TbgenCommandLine, PlanLeavesOutCompleteEndings) {
  std::string dir = scratch_dir(), out;
  ASSERT_EQ(run_tbgen("--quiet --wdl --out " + dir + " KQvK", &out), 0) << out;
  ASSERT_EQ(run_tbgen("--plan --wdl --out " + dir + " KQvK KRvK", &out), 0) << out;
  EXPECT_EQ(out.find("KQvK"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 5), "KRvK ") << out;
  EXPECT_TRUE(fs::exists(dir + "/KQvK.rtbw")) << "the plan writes nothing";
  EXPECT_FALSE(fs::exists(dir + "/KRvK.rtbw")) << "the plan writes nothing";
  fs::remove_all(dir);
}

// A rerun keeps the endings whose files are whole and writes the others
// again; progress lines come on standard error unless --quiet.
TEST(TbgenFiles, RerunKeepsCompleteEndings) {
  std::string dir = scratch_dir(), out;
  ASSERT_EQ(run_tbgen("--out " + dir + " KQvK KRvK", &out), 0) << out;
  EXPECT_NE(out.find("KQvK     solve  100%"), std::string::npos) << out;
  EXPECT_NE(out.find("KRvK     write  100%"), std::string::npos) << out;
  auto stamp = [&](const std::string &f) { return fs::last_write_time(dir + "/" + f); };
  auto kept = stamp("KQvK.rtbz");
  std::string good;
  {
    std::ifstream in(dir + "/KRvK.rtbz", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // One byte changed in the middle: the engine would still take the file.
  std::string bad = good;
  bad[bad.size() / 2] ^= 1;
  std::ofstream(dir + "/KRvK.rtbz", std::ios::binary) << bad;
  ASSERT_EQ(run_tbgen("--out " + dir + " KQvK KRvK", &out), 0) << out;
  EXPECT_NE(out.find("KQvK     kept"), std::string::npos) << out;
  EXPECT_EQ(out.find("KRvK     kept"), std::string::npos) << out;
  EXPECT_EQ(stamp("KQvK.rtbz"), kept);
  std::ifstream in(dir + "/KRvK.rtbz", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), good);
  // Losses-only DTM files are another kind of file: KQvK is written anew.
  ASSERT_EQ(run_tbgen("--quiet --losses-only --out " + dir + " KQvK", &out), 0);
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_NE(stamp("KQvK.rtbz"), kept);
  fs::remove_all(dir);
}

// What stands at an output name is looked at before any analysis: a FIFO
// (which would block an open for writing) or a read-only file stops the
// run, and nothing of the ending is written.
// With little memory the writer tries the numberings one after the other
// instead of side by side, and takes the samples that rank them (as five
// pieces do, --sample-all) one at a time on all threads instead of several
// at once on one each; the files must not notice. KPvK has numberings that
// share their gathered values, two stored sides and four sub-tables.
TEST(TbgenFiles, MemoryBudgetChangesNoByte) {
  for (const std::string ranking : {"", "--sample-all "}) {
    SCOPED_TRACE(ranking);
    const std::string roomy = scratch_dir(), tight = scratch_dir();
    std::string out;
    ASSERT_EQ(run_tbgen("--quiet --threads 2 " + ranking + "--out " + roomy + " KPvK", &out), 0) << out;
    ASSERT_EQ(run_tbgen("--quiet --threads 2 --memory 1 " + ranking + "--out " + tight + " KPvK", &out), 0) << out;
    for (const char *suffix : {".rtbw", ".rtbz", ".rtbm"}) {
      std::ifstream a(roomy + "/KPvK" + suffix, std::ios::binary), b(tight + "/KPvK" + suffix, std::ios::binary);
      std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
      EXPECT_FALSE(x.empty()) << suffix;
      EXPECT_TRUE(x == y) << suffix;
    }
    fs::remove_all(roomy);
    fs::remove_all(tight);
  }
}

TEST(TbgenFiles, RefusesWhatStandsInTheWay) {
  struct Case {
    const char *obstacle;
    const char *says;
  } cases[] = {
      {"mkfifo KQvK.rtbz", "KQvK.rtbz exists and is not a regular file"},
      {"mkdir KQvK.rtbm", "KQvK.rtbm exists and is not a regular file"},
      {"echo old > KQvK.rtbm; chmod a-w KQvK.rtbm", "KQvK.rtbm exists and is read-only"},
      {"chmod a-w .", "not writable"},
  };
  for (const Case &c : cases) {
    std::string dir = scratch_dir(), out;
    ASSERT_EQ(std::system(("cd " + dir + " && " + c.obstacle).c_str()), 0);
    std::vector<std::string> before = files_in(dir);
    int status = run_tbgen("--quiet --out " + dir + " KQvK KRvK", &out);
    bool rootIgnoresModes = std::string(c.obstacle) == "chmod a-w ." && geteuid() == 0;
    if (!rootIgnoresModes) {
      EXPECT_EQ(status, 1) << c.obstacle;
      EXPECT_NE(out.find(c.says), std::string::npos) << c.obstacle << ": " << out;
      EXPECT_EQ(files_in(dir), before) << c.obstacle;
    }
    std::system(("chmod -R u+w " + dir).c_str());
    fs::remove_all(dir);
  }
}

// The positions `fens` get the same WDL and DTZ from the files in `dir` as
// from the outside generator's.
void expect_as_shared(const std::string &dir, const std::vector<std::string> &fens, const std::string &what) {
  std::vector<Values> want = probe_all(SharedTables, fens, false);
  std::vector<Values> got = probe_all(dir, fens, false);
  int shown = 0;
  long bad = 0;
  for (size_t i = 0; i < fens.size(); i++)
    if (!(want[i] == got[i])) {
      bad++;
      if (shown++ < 5)
        ADD_FAILURE() << fens[i] << ": shared " << want[i].wdl << "/" << want[i].dtz << ", written " << got[i].wdl
                      << "/" << got[i].dtz;
    }
  EXPECT_EQ(bad, 0) << what << " over " << fens.size() << " positions";
}

// Every legal position of the small endings gets the same WDL and DTZ from
// the written files as from the outside generator's.
TEST(TbgenShared, WdlAndDtzAgreeWithSharedTables) {
  if (!fs::exists(SharedTables + "/KQvK.rtbw")) GTEST_SKIP() << "no shared tablebases at " << SharedTables;
  for (const char *ending : {"KQvK", "KRvK", "KPvK"}) expect_as_shared(maps_dir(), legal_positions(ending), ending);
}

// When one side's pieces are their own mirror image in a long diagonal, two
// moves of the other side can lead to mirror images, one stored position:
// a move count that took it twice would keep a lost position from ever
// being found lost, one that merged distinct positions would find it lost
// too early. Here the white king stands on a1-h8 and the two rooks on it
// or on each other's mirror squares, the black king anywhere.
TEST(TbgenShared, PositionsSymmetricInADiagonalAgree) {
  if (!fs::exists(SharedTables + "/KRRvK.rtbw")) GTEST_SKIP() << "no shared tablebases at " << SharedTables;
  char tmpl[] = "/tmp/korvale-tbgen-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::string out;
  ASSERT_EQ(run_tbgen("--quiet --wdl --dtz --with-smaller --threads 2 --out " + dir + " KRRvK", &out), 0) << out;
  auto mirror = [](int s) { return 8 * (s & 7) + (s >> 3); };
  std::vector<std::string> fens = legal_positions("KRRvK", [&](const std::vector<int> &sq) {
    return mirror(sq[0]) == sq[0] && (mirror(sq[1]) == sq[2] || (mirror(sq[1]) == sq[1] && mirror(sq[2]) == sq[2]));
  });
  expect_as_shared(dir, fens, "KRRvK");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The two ways of writing (value maps with pair substitution, losses only
// with a plain prefix code) decode to the same values everywhere.
TEST(TbgenCompression, BothEncodingsDecodeAlike) {
  for (const char *ending : {"KRvK", "KPvK"}) {
    std::vector<std::string> fens = legal_positions(ending);
    std::vector<Values> a = probe_all(maps_dir(), fens, true);
    std::vector<Values> b = probe_all(plain_dir(), fens, true);
    long bad = 0;
    for (size_t i = 0; i < fens.size(); i++)
      if (!(a[i] == b[i]) && bad++ < 5)
        ADD_FAILURE() << fens[i] << ": " << a[i].wdl << "/" << a[i].dtz << "/" << a[i].dtm << " against "
                      << b[i].wdl << "/" << b[i].dtz << "/" << b[i].dtm;
    EXPECT_EQ(bad, 0) << ending;
  }
}

// Writes `ending` (WDL and DTZ, with `dtm` DTM too, white to move stored)
// into `usual` as usual and into `other` with the writer option `flag`,
// and expects one placement in `every` to read alike from both (with DTM,
// the lost positions' distances too).
void expect_written_alike(const char *ending, const std::string &flag, int every, const std::string &usual,
                          const std::string &other, bool dtm = false) {
  const std::string opts = std::string("--quiet --threads 2 --wdl --dtz ") + (dtm ? "--dtm " : "") +
                           "--dtz-side white --with-smaller " + ending;
  std::string out;
  ASSERT_EQ(run_tbgen("--out " + usual + " " + opts, &out), 0) << out;
  ASSERT_EQ(run_tbgen(flag + " --out " + other + " " + opts, &out), 0) << out;
  const std::vector<std::string> fens = legal_positions(ending, [every](const std::vector<int> &sq) {
    int h = 0;
    for (int s : sq) h = (8 * h + s) % every;
    return h == 0;
  });
  const std::vector<Values> want = probe_all(usual, fens, dtm), got = probe_all(other, fens, dtm);
  long bad = 0;
  for (size_t i = 0; i < fens.size(); i++)
    if (!(want[i] == got[i]) && bad++ < 3)
      ADD_FAILURE() << fens[i] << ": " << got[i].wdl << "/" << got[i].dtz << "/" << got[i].dtm << " with " << flag
                    << ", usually " << want[i].wdl << "/" << want[i].dtz << "/" << want[i].dtm;
  EXPECT_EQ(bad, 0) << "over " << fens.size() << " positions";
}

// The DTZ sub-tables of five-piece endings are too long to be filled both
// ways and compressed twice: each is filled one way, in place, by rows
// where few of its entries want a value and as usual elsewhere.
// --large-fill fills small endings so; they must read through the probes
// as when filled both ways (white to move stored in both, so that the
// choice of side cannot tell them apart). Mostly drawn KRvKR is filled by
// rows; of KPvK's sub-tables, those where the pawn is far advanced want
// values nearly everywhere and are filled as usual, the others by rows.
// One placement in 61 is probed.
TEST(TbgenCompression, LargeSubTableFillingsReadAlike) {
  for (const char *ending : {"KRvKR", "KPvK"}) {
    SCOPED_TRACE(ending);
    const std::string both = scratch_dir(), large = scratch_dir();
    expect_written_alike(ending, "--large-fill", 61, both, large);
    fs::remove_all(both);
    fs::remove_all(large);
  }
}

// Five-piece endings rank their numberings on samples of their parts and
// fill and compress only the best in full, one at a time; --sample-all
// writes small endings so. Whatever numbering wins, every value must read
// as when each numbering is filled in full: a sample standing in for a
// whole part, or a part filled from the wrong place, would not. Pawnless
// KRvKB (one sub-table a side, sampled in windows), KPvK (four sub-tables
// a side by the pawn's file, six in DTM by its rank, each small enough to
// be its own sample, each filled in full only for the numberings it
// ranks best); white to move stored, as above. One placement in 31 is
// probed.
TEST(TbgenCompression, SampledRankingReadsAlike) {
  struct Case {
    const char *ending;
    bool dtm;
  };
  for (const Case &c : {Case{"KRvKB", false}, Case{"KPvK", true}}) {
    const char *ending = c.ending;
    SCOPED_TRACE(ending);
    const std::string full = scratch_dir(), sampled = scratch_dir();
    expect_written_alike(ending, "--sample-all", 31, full, sampled, c.dtm);
    // The sample may rank another numbering first, but not a much worse one.
    for (const char *suffix : {".rtbw", ".rtbz", ".rtbm"}) {
      if (!c.dtm && std::string(suffix) == ".rtbm") continue;
      const std::string name = std::string("/") + ending + suffix;
      EXPECT_LE(fs::file_size(sampled + name), fs::file_size(full + name) * 23 / 20) << name;
    }
    fs::remove_all(full);
    fs::remove_all(sampled);
  }
}

TEST(TbgenDtm, LongestMatesAreThePublishedOnes) {
  struct Case {
    const char *ending;
    int moves;
  } cases[] = {{"KQvK", 10}, {"KRvK", 16}, {"KPvK", 28}};
  for (const Case &c : cases) {
    // The longest defence is mated after as many moves as the longest win
    // needs; both file layouts decode alike (tested above), so one will do.
    int longest = 0;
    for (const Values &v : probe_all(maps_dir(), legal_positions(c.ending), true))
      if (v.dtm < 0) longest = std::max(longest, (VALUE_MATE + v.dtm) / 2);
    EXPECT_EQ(longest, c.moves) << c.ending;
  }
}

TEST(TbgenDtm, KnownPositions) {
  struct Case {
    const char *fen;
    Value dtm;
  } cases[] = {
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", -VALUE_MATE},      // mated
      {"k7/7Q/1K6/8/8/8/8/8 w - - 0 1", VALUE_MATE - 1},    // Qb7 or Qa7 mates
      {"k7/8/1K6/8/8/8/8/7R b - - 0 1", -VALUE_MATE + 2},   // Kb8, forced, and Rh8 mates
      {"8/8/8/8/8/1k6/1P6/1K6 w - - 0 1", 0},               // the pawn cannot be defended: draw
  };
  for (const std::string &dir : {maps_dir(), plain_dir()}) {
    set_path(dir);
    Board b;
    for (const Case &c : cases) {
      b.set(c.fen);
      int ok = 0;
      int wdl = TB_probe_wdl(b.get(), &ok);
      ASSERT_TRUE(ok) << c.fen;
      Value v = 0;
      if (wdl) v = TB_probe_dtm(b.get(), wdl > 0 ? 2 : -2, &ok);
      EXPECT_TRUE(ok) << c.fen;
      EXPECT_EQ(v, c.dtm) << c.fen << " in " << dir;
    }
  }
}

// A win is one ply longer than the quickest loss among the replies, a loss
// as long as the slowest of the opponent's wins after it.
TEST(TbgenDtm, ValuesAgreeWithTheChildren) {
  std::mt19937 rng(20251220);
  for (const std::string &dir : {maps_dir(), plain_dir()}) {
    set_path(dir);
    Board b;
    for (const char *ending : {"KQvK", "KRvK", "KPvK"}) {
      std::vector<std::string> fens = legal_positions(ending);
      int checked = 0;
      for (int tries = 0; tries < 4000 && checked < 150; tries++) {
        const std::string &fen = fens[rng() % fens.size()];
        b.set(fen);
        Position *pos = b.get();
        int ok = 0;
        int wdl = TB_probe_wdl(pos, &ok);
        if (!wdl) continue;
        Value v = TB_probe_dtm(pos, wdl > 0 ? 2 : -2, &ok);
        ASSERT_TRUE(ok) << fen;
        ExtMove list[256];
        ExtMove *end = generate_legal(pos, list);
        Value best = end == list ? -VALUE_MATE : -VALUE_INFINITE;
        for (ExtMove *m = list; m < end; m++) {
          pos->state->endMoves = b.moves.data();
          do_move(pos, m->move, gives_check(pos, pos->state, m->move));
          int ok2 = 0, w = TB_probe_wdl(pos, &ok2);
          Value c = 0;
          if (ok2 && w) c = TB_probe_dtm(pos, w > 0 ? 2 : -2, &ok2);
          undo_move(pos, m->move);
          best = std::max(best, from_child(c));
        }
        EXPECT_EQ(v, best) << fen << " in " << dir;
        checked++;
      }
      EXPECT_EQ(checked, 150) << ending;
    }
  }
}

// The engine itself with the written tables: "d" shows the mate distance,
// the root is ranked by it, the search announces the true mate with a
// principal variation that ends in mate, and playing against itself it
// mates in exactly the announced number of moves.
TEST(TbgenEngine, AnnouncesAndPlaysTheTableMate) {
  const std::string fen = "8/8/8/3k4/8/8/8/R3K3 w - - 0 1";
  set_path(maps_dir());
  Board b;
  b.set(fen);
  int ok = 0;
  ASSERT_EQ(TB_probe_wdl(b.get(), &ok), 2);
  Value dtm = TB_probe_dtm(b.get(), 2, &ok);
  ASSERT_TRUE(ok);
  const int mateIn = (VALUE_MATE - dtm + 1) / 2;
  ASSERT_GT(mateIn, 5);

  korvale_test::EngineProcess engine;
  ASSERT_TRUE(engine.started());
  engine.send("uci");
  ASSERT_TRUE(engine.expect_exact("uciok"));
  engine.send("setoption name TabrionPath value " + maps_dir());
  engine.send("isready");
  ASSERT_TRUE(engine.expect_exact("readyok"));
  engine.send("position fen " + fen);
  engine.send("d");
  auto dtmLine = engine.expect_line([](const std::string &l) { return l.rfind("Tablebases DTM:", 0) == 0; });
  ASSERT_TRUE(dtmLine);
  EXPECT_NE(dtmLine->find("mate " + std::to_string(mateIn) + " "), std::string::npos) << *dtmLine;
  engine.send("go depth 4");
  auto lines = engine.lines_until("bestmove");
  ASSERT_TRUE(lines);
  std::string lastInfo;
  for (const std::string &l : *lines)
    if (l.rfind("info depth", 0) == 0) lastInfo = l;
  EXPECT_NE(lastInfo.find("score mate " + std::to_string(mateIn) + " "), std::string::npos) << lastInfo;
  // The principal variation is legal and ends in checkmate after 2N - 1 plies.
  size_t pv = lastInfo.find(" pv ");
  ASSERT_NE(pv, std::string::npos) << lastInfo;
  std::vector<std::string> pvMoves;
  for (size_t i = pv + 4; i < lastInfo.size();) {
    size_t j = lastInfo.find(' ', i);
    if (j == std::string::npos) j = lastInfo.size();
    pvMoves.push_back(lastInfo.substr(i, j - i));
    i = j + 1;
  }
  EXPECT_EQ(int(pvMoves.size()), 2 * mateIn - 1) << lastInfo;
  auto play = [&](const std::string &uci) {
    std::vector<char> text(uci.begin(), uci.end());
    text.push_back(0);
    Move m = uci_to_move(b.get(), text.data());
    if (!m) return false;
    b.get()->state->endMoves = b.moves.data();
    do_move(b.get(), m, gives_check(b.get(), b.get()->state, m));
    return true;
  };
  auto mated = [&]() {
    ExtMove list[256];
    return generate_legal(b.get(), list) == list && checkers(b.get());
  };
  for (const std::string &m : pvMoves) ASSERT_TRUE(play(m)) << m << " in " << lastInfo;
  EXPECT_TRUE(mated()) << lastInfo;

  // Self-play from the same position.
  b.set(fen);
  std::string moves;
  int plies = 0;
  while (!mated() && plies < 2 * mateIn + 4) {
    engine.send("position fen " + fen + (moves.empty() ? "" : " moves" + moves));
    engine.send("go depth 2");
    auto best = engine.expect_line([](const std::string &l) { return l.rfind("bestmove ", 0) == 0; });
    ASSERT_TRUE(best);
    std::string move = best->substr(9, best->find(' ', 9) - 9);
    ASSERT_TRUE(play(move)) << move;
    moves += " " + move;
    plies++;
  }
  EXPECT_TRUE(mated()) << moves;
  EXPECT_EQ(plies, 2 * mateIn - 1) << moves;
  engine.send("quit");
}

// Placements of an ending with three of its pieces on the long diagonal
// a1-h8 and the others off it, both sides to move, the legal ones. There
// the files' index numbers a position's symmetric images apart whenever
// its leading pieces are those three, whichever pieces lead: the writer
// has to store each image that a probe can read. (The other long diagonal
// is the mirror image of this one, probed through the same entries.)
std::vector<std::string> diagonal_positions(const std::string &name) {
  std::vector<char> pcs;
  size_t v = name.find('v');
  for (size_t i = 0; i < name.size(); i++)
    if (i != v) pcs.push_back(i < v ? name[i] : char(name[i] - 'A' + 'a'));
  const int n = int(pcs.size());
  std::vector<std::string> out;
  Board b;
  std::vector<int> sq(n);
  auto rec = [&](auto &&self, int k, int onDiagonal, uint64_t used) -> void {
    if (k == n) {
      std::string f;
      for (int r = 7; r >= 0; r--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
          auto at = std::find(sq.begin(), sq.end(), 8 * r + file);
          if (at == sq.end()) {
            empty++;
            continue;
          }
          if (empty) f += char('0' + empty), empty = 0;
          f += pcs[size_t(at - sq.begin())];
        }
        if (empty) f += char('0' + empty);
        if (r) f += '/';
      }
      for (const char *side : {" w - - 0 1", " b - - 0 1"}) {
        b.set(f + side);
        if (legal(b.get())) out.push_back(f + side);
      }
      return;
    }
    for (int s = 0; s < 64; s++) {
      if (used >> s & 1) continue;
      bool diagonal = s % 9 == 0;
      // Exactly three on the diagonal, the others off it.
      if (diagonal ? onDiagonal == 3 : n - k - 1 < 3 - onDiagonal) continue;
      sq[size_t(k)] = s;
      self(self, k + 1, onDiagonal + diagonal, used | uint64_t(1) << s);
    }
  };
  rec(rec, 0, 0, 0);
  return out;
}

// Each numbering of the positions that the writer tries for smaller files
// is written on its own (the DTZ files all keeping white to move, whose
// rounding the probes of the other side then share) and must read through
// the engine's probes as the first one, the usual numbering with the kings
// leading, does. KRvKR has four single pieces, so any three of them may
// lead the index, in any order of importance, folding the board by other
// pieces than the kings that the solver folds it by; rooks give wins and
// losses along the diagonal, where a skipped image reads a wrong value. In
// KRRvK the kings are the only single pieces, and the lone king may lead.
TEST(TbgenNumberings, EveryNumberingReadsAlike) {
  const std::string three = scratch_dir();
  std::string out;
  ASSERT_EQ(run_tbgen("--quiet --wdl --dtz --out " + three + " KRvK", &out), 0) << out;
  const struct {
    const char *ending;
    int numberings;
  } cases[] = {{"KRvKR", 24}, {"KRRvK", 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ending);
    const std::string dir = scratch_dir(), name = c.ending;
    const std::string opts = "--quiet --threads 2 --wdl --dtz --dtz-side white --every-numbering";
    ASSERT_EQ(run_tbgen(opts + " --out " + dir + " " + name, &out), 0) << out;
    const std::vector<std::string> fens = diagonal_positions(name);
    auto path = [&](int numbering) { return dir + "/" + std::to_string(numbering) + TB_PATH_SEPARATOR + three; };
    const std::vector<Values> want = probe_all(path(0), fens, false);
    int numberings = 1;
    for (; fs::exists(dir + "/" + std::to_string(numberings) + "/" + name + ".rtbz"); numberings++) {
      std::vector<Values> got = probe_all(path(numberings), fens, false);
      long bad = 0;
      for (size_t i = 0; i < fens.size(); i++)
        if (!(want[i] == got[i]) && bad++ < 3)
          ADD_FAILURE() << "numbering " << numberings << ", " << fens[i] << ": " << got[i].wdl << "/" << got[i].dtz
                        << ", usual " << want[i].wdl << "/" << want[i].dtz;
      EXPECT_EQ(bad, 0) << "numbering " << numberings << " over " << fens.size() << " positions";
    }
    EXPECT_EQ(numberings, c.numberings);
    fs::remove_all(dir);
  }
  fs::remove_all(three);
}
