// Distance-to-mate tables: probes, root ranking and mate lines, on tables
// written at test time by the project's table writer (no DTM files are
// shipped with the shared tables).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "uci.h"

namespace fs = std::filesystem;

namespace {

using Board = korvale_test::DeepTestBoard;

const char *const Endings[] = {"KQvK", "KRvK", "KBvK", "KNvK", "KPvK"};

// Two directories of tables written once for the whole program: DTM files
// with value maps, and DTM files that keep only the losses.
struct GeneratedTables {
  std::string withMaps, lossesOnly, skipReason;
};

GeneratedTables *tables = nullptr;

std::string set_path(const std::string &path) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TB_init(path.c_str());
  testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

class DtmEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    korvale_test::init_tables();
    tables = new GeneratedTables;
#ifndef KORVALE_TBGEN
    tables->skipReason = "the table writer is not built";
#else
    if (!fs::exists(KORVALE_TBGEN)) {
      tables->skipReason = "no table writer at " KORVALE_TBGEN;
      return;
    }
    char tmpl[] = "/tmp/korvale-dtm-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    tables->withMaps = (root / "maps").string();
    tables->lossesOnly = (root / "losses").string();
    fs::create_directories(tables->withMaps);
    fs::create_directories(tables->lossesOnly);
    std::string names;
    for (const char *e : Endings) names += std::string(" ") + e;
    std::string cmd = std::string(KORVALE_TBGEN) + " --quiet --out " + tables->withMaps + names + " > /dev/null";
    std::string cmd2 = std::string(KORVALE_TBGEN) + " --quiet --losses-only --out " + tables->lossesOnly + names +
                       " > /dev/null";
    if (std::system(cmd.c_str()) != 0 || std::system(cmd2.c_str()) != 0)
      tables->skipReason = "the table writer failed";
#endif
  }
  void TearDown() override {
    TB_free();
    if (!tables->withMaps.empty()) fs::remove_all(fs::path(tables->withMaps).parent_path());
    delete tables;
  }
};

const testing::Environment *const dtmEnv = testing::AddGlobalTestEnvironment(new DtmEnvironment);

#define REQUIRE_DTM_TABLES() \
  if (!tables->skipReason.empty()) GTEST_SKIP() << tables->skipReason

using korvale_test::random_fen;

inline void play(Position *pos, Move m) { do_move(pos, m, gives_check(pos, pos->state, m)); }

// The DTM of a position from the tables, given its WDL value.
Value dtm_of(Position *pos, int *success) {
  int wdl = TB_probe_wdl(pos, success);
  if (!*success || wdl == 0) return 0;
  return TB_probe_dtm(pos, wdl, success);
}

std::unique_ptr<RootMoves> root_moves(Board &b) {
  auto rm = std::make_unique<RootMoves>();
  ExtMove *list = b.moves.get() + 10000;
  ExtMove *end = generate_legal(b.get(), list);
  rm->size = 0;
  for (ExtMove *m = list; m < end; m++) rm->move[rm->size++].pv[0] = m->move;
  return rm;
}

}  // namespace

TEST(TbDtm, RegistryCountsTheDtmFiles) {
  REQUIRE_DTM_TABLES();
  EXPECT_EQ(set_path(tables->withMaps), "info string Found 5 WDL, 5 DTM and 5 DTZ tablebase files.\n");
  EXPECT_EQ(TB_MaxCardinalityDTM, 3);
  set_path("<empty>");
  EXPECT_EQ(TB_MaxCardinalityDTM, 0);
}

TEST(TbDtm, MateScoresAgreeWithTheChildren) {
  REQUIRE_DTM_TABLES();
  set_path(tables->withMaps);
  std::mt19937_64 rng(11);
  Board b;
  for (const char *material : {"KQvK", "KRvK", "KPvK"}) {
    int checked = 0;
    for (int i = 0; i < 600; i++) {
      std::string fen = random_fen(material, i & 1, rng, b);
      Position *pos = b.get();
      int s;
      int wdl = TB_probe_wdl(pos, &s);
      ASSERT_NE(s, 0) << fen;
      if (wdl == 0) continue;
      Value v = TB_probe_dtm(pos, wdl, &s);
      ASSERT_NE(s, 0) << fen;
      checked++;

      // A win is a mate in an odd number of plies, a loss in an even one.
      int plies = wdl > 0 ? VALUE_MATE - v : VALUE_MATE + v;
      EXPECT_TRUE(plies >= 0 && plies < 2 * MAX_PLY) << fen << " " << v;
      EXPECT_EQ(plies % 2, wdl > 0 ? 1 : 0) << fen << " " << v;
      if (wdl > 0) continue;

      // The losing side holds out as long as any move lets it.
      ExtMove *list = (pos->state - 1)->endMoves;
      ExtMove *end = generate_legal(pos, list);
      pos->state->endMoves = end;
      Value best = end == list ? -VALUE_MATE : -VALUE_INFINITE;
      for (ExtMove *m = list; m < end; m++) {
        play(pos, m->move);
        int cs;
        Value c = dtm_of(pos, &cs);
        undo_move(pos, m->move);
        ASSERT_NE(cs, 0) << fen;
        best = std::max(best, Value(1 - c));
      }
      EXPECT_EQ(v, best) << fen;
    }
    EXPECT_GT(checked, 200) << material;
  }
}

// A DTM file of another ending under a valid name is refused as damaged,
// and takes the WDL and DTZ files beside it with it no more than any other
// damaged file does.
TEST(TbDtm, AFileOfAnotherEndingIsCorrupted) {
  REQUIRE_DTM_TABLES();
  const std::string real = std::string(KORVALE_SHARED_DIR) + "/tablebases";
  if (!fs::exists(real + "/KQvKQ.rtbw")) GTEST_SKIP() << "no tablebases at " << real;
  struct Case {
    const char *source, *name;
  } cases[] = {{"KQvK", "KQvKQ"}, {"KRvK", "KRvKR"}, {"KQvK", "KRvK"}};
  std::mt19937_64 rng(3);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source) + ".rtbm as " + c.name + ".rtbm");
    char tmpl[] = "/tmp/korvale-dtm-mix-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::copy_file(tables->withMaps + "/" + c.source + ".rtbm", dir / (std::string(c.name) + ".rtbm"));
    bool shared = std::string(c.name).size() > 4;
    for (const char *suffix : {".rtbw", ".rtbz"})
      fs::copy_file((shared ? real : tables->withMaps) + "/" + c.name + suffix, dir / (std::string(c.name) + suffix));
    set_path(dir.string());
    Board b;
    int dtmOk = 0, wdlOk = 0, decided = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 200 && decided < 20; i++) {
      random_fen(c.name, i & 1, rng, b);
      int s;
      int wdl = TB_probe_wdl(b.get(), &s);
      wdlOk += s;
      if (!s || !wdl) continue;
      decided++;
      TB_probe_dtm(b.get(), wdl, &s);
      dtmOk += s;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
    EXPECT_GT(decided, 0);
    EXPECT_EQ(dtmOk, 0);
    EXPECT_GT(wdlOk, 0);
    fs::remove_all(dir);
  }
}

TEST(TbDtm, LossesOnlyFilesGiveTheSameScores) {
  REQUIRE_DTM_TABLES();
  std::mt19937_64 rng(12);
  Board b;
  std::vector<std::string> fens;
  for (const char *material : {"KQvK", "KRvK", "KPvK"})
    for (int i = 0; i < 200; i++) fens.push_back(random_fen(material, i & 1, rng, b));
  std::vector<Value> expected;
  set_path(tables->withMaps);
  for (const std::string &fen : fens) {
    b.set(fen);
    int s;
    expected.push_back(dtm_of(b.get(), &s));
  }
  set_path(tables->lossesOnly);
  for (size_t i = 0; i < fens.size(); i++) {
    b.set(fens[i]);
    int s;
    EXPECT_EQ(dtm_of(b.get(), &s), expected[i]) << fens[i];
  }
}

TEST(TbDtm, EdgeCases) {
  REQUIRE_DTM_TABLES();
  set_path(tables->withMaps);
  struct Case {
    const char *fen;
    int wdl;
    Value dtm;
  } cases[] = {
      {"k6R/8/1K6/8/8/8/8/8 b - - 0 1", -2, -VALUE_MATE},    // mated
      {"k7/8/1K6/8/8/8/8/7R w - - 0 1", 2, VALUE_MATE - 1},  // mates in one
      {"k7/8/1K6/8/8/8/8/6R1 b - - 0 1", -2, -VALUE_MATE + 2},
      {"8/4P3/8/8/8/8/k7/4K3 w - - 0 1", 2, 0},  // promotes and mates later: only sign checked
  };
  for (const Case &k : cases) {
    Board b(k.fen);
    int s;
    Value v = TB_probe_dtm(b.get(), k.wdl, &s);
    EXPECT_EQ(s, 1) << k.fen;
    if (k.dtm)
      EXPECT_EQ(v, k.dtm) << k.fen;
    else
      EXPECT_GT(v, VALUE_MATE_IN_MAX_PLY) << k.fen;
  }

  // Without a DTM file there is no answer.
  set_path(std::string(KORVALE_SHARED_DIR) + "/tablebases");
  Board b("k7/8/1K6/8/8/8/8/7R w - - 0 1");
  int s;
  TB_probe_dtm(b.get(), 2, &s);
  EXPECT_EQ(s, 0);
}

TEST(TbDtm, RootRankingByMateDistance) {
  REQUIRE_DTM_TABLES();
  set_path(tables->withMaps);
  // At the fifty-move limit only the mate in one wins: it ranks 1001, the
  // other wins drop to the draws.
  Board b("k7/8/1K6/8/8/8/8/7R w - - 99 1");
  TB_UseRule50 = 1;
  auto rm = root_moves(b);
  ASSERT_TRUE(TB_root_probe_dtz(b.get(), rm.get()));
  ASSERT_TRUE(TB_root_probe_dtm(b.get(), rm.get()));
  char buf[8];
  for (int i = 0; i < rm->size; i++) {
    const RootMove &m = rm->move[i];
    if (!strcmp(uci_move(buf, m.pv[0], 0), "h1h8")) {
      EXPECT_EQ(m.tbRank, 1001);
      EXPECT_EQ(m.tbValue, VALUE_MATE - 1);
    } else {
      EXPECT_EQ(m.tbRank, 0) << buf;
      EXPECT_EQ(m.tbValue, 0) << buf;
    }
  }

  // Far from the limit every win ranks by its mate distance, each a mate
  // score one ply longer than the reply's.
  b.set("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  rm = root_moves(b);
  ASSERT_TRUE(TB_root_probe_dtz(b.get(), rm.get()));
  ASSERT_TRUE(TB_root_probe_dtm(b.get(), rm.get()));
  for (int i = 0; i < rm->size; i++) {
    const RootMove &m = rm->move[i];
    EXPECT_EQ(m.tbRank, m.tbValue);
    play(b.get(), m.pv[0]);
    int s;
    Value reply = dtm_of(b.get(), &s);
    undo_move(b.get(), m.pv[0]);
    EXPECT_EQ(m.tbValue, reply < 0 ? -reply - 1 : 0);
  }
  EXPECT_EQ(b.fen(), "8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
}

TEST(TbDtm, ExpandMateCompletesTheLine) {
  REQUIRE_DTM_TABLES();
  set_path(tables->withMaps);
  TB_CardinalityDTM = 3;
  const char *fens[] = {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "8/8/3k4/8/8/8/8/K6R w - - 0 1",
                        "8/8/8/8/3K4/8/k3P3/8 w - - 0 1"};
  for (const char *fen : fens) {
    Board b(fen);
    auto rm = root_moves(b);
    ASSERT_TRUE(TB_root_probe_dtz(b.get(), rm.get()));
    ASSERT_TRUE(TB_root_probe_dtm(b.get(), rm.get()));
    // The fastest mate, with only its first move known.
    RootMove *best = &rm->move[0];
    for (int i = 1; i < rm->size; i++)
      if (rm->move[i].tbValue > best->tbValue) best = &rm->move[i];
    ASSERT_GT(best->tbValue, VALUE_MATE_IN_MAX_PLY) << fen;
    best->score = best->tbValue;
    best->pvLength = 1;
    TB_expand_mate(b.get(), best);

    EXPECT_EQ(best->pvLength, VALUE_MATE - best->score) << fen;
    EXPECT_EQ(b.fen(), fen);
    // The line ends in mate.
    for (int i = 0; i < best->pvLength; i++) play(b.get(), best->pv[i]);
    ExtMove *list = b.moves.get() + 15000;
    EXPECT_TRUE(checkers(b.get()) && generate_legal(b.get(), list) == list) << fen;
  }
  TB_CardinalityDTM = 0;
}
