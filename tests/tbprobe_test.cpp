// Endgame tablebases: discovery, damaged files, and the probed values
// checked against the rules of chess on random legal positions.
#include "tbprobe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"
#include "support/own_tables.h"
#include "support/test_board.h"
#include "uci.h"

namespace fs = std::filesystem;

namespace {

const std::string TablebaseDir = std::string(KORVALE_SHARED_DIR) + "/tablebases";

bool have_tables() { return fs::exists(TablebaseDir + "/KQvK.rtbw"); }

#define REQUIRE_TABLES() \
  if (!have_tables()) GTEST_SKIP() << "no shared tablebases at " << TablebaseDir

// A position with its own record stack and move list, as the search has.
using Board = korvale_test::DeepTestBoard;

// Sets the tablebase path, swallowing the "info string" lines.
std::string set_path(const std::string &path, std::string *errOut = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TB_init(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  if (errOut) *errOut = err;
  return testing::internal::GetCapturedStdout();
}

class TbEnvironment : public testing::Environment {
 public:
  void SetUp() override { korvale_test::init_tables(); }
  void TearDown() override { TB_free(); }
};

const testing::Environment *const tbEnv = testing::AddGlobalTestEnvironment(new TbEnvironment);

// A temporary directory removed at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/korvale-tb-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string str() const { return path.string(); }
  void link(const std::string &file) const { fs::create_symlink(TablebaseDir + "/" + file, path / file); }
  void write(const std::string &file, const std::vector<uint8_t> &bytes) const {
    std::ofstream out(path / file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
};

std::vector<uint8_t> read_file(const std::string &file) {
  std::ifstream in(TablebaseDir + "/" + file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- Random legal positions of a given material ----

// Material such as "KRPvKR", white first; `swapColours` gives the first
// side to black instead.
struct PositionMaker {
  std::mt19937_64 rng;
  explicit PositionMaker(uint64_t seed) : rng(seed) {}

  int below(int n) { return int(rng() % uint64_t(n)); }

  // A FEN of a legal position (the side not to move is not in check) with
  // the pieces of `material`, optionally with an en passant right.
  std::string make(const std::string &material, bool swapColours, Board &b) {
    for (;;) {
      char board[64];
      std::fill(board, board + 64, 0);
      bool ok = true;
      int side = swapColours ? 1 : 0;
      for (char c : material) {
        if (c == 'v') {
          side ^= 1;
          continue;
        }
        int sq;
        int tries = 0;
        do {
          sq = below(64);
          tries++;
        } while ((board[sq] || (c == 'P' && (sq < 8 || sq >= 56))) && tries < 1000);
        if (tries >= 1000) ok = false;
        board[sq] = side ? char(tolower(c)) : c;
      }
      if (!ok) continue;
      Color stm = below(2) ? BLACK : WHITE;

      // An en passant right when the side not to move has a pawn that could
      // just have advanced two squares beside a pawn of the side to move.
      std::string ep = "-";
      if (below(2)) {
        for (int sq = 0; sq < 64 && ep == "-"; sq++) {
          char enemyPawn = stm == WHITE ? 'p' : 'P';
          int epRank = stm == WHITE ? 4 : 3;  // rank of the pawn that advanced
          if (board[sq] != enemyPawn || rank_of(sq) != epRank) continue;
          int passed = stm == WHITE ? sq + 8 : sq - 8;
          int origin = stm == WHITE ? sq + 16 : sq - 16;
          if (board[passed] || board[origin]) continue;
          char ourPawn = stm == WHITE ? 'P' : 'p';
          bool attacker = (file_of(sq) > 0 && board[sq - 1] == ourPawn) ||
                          (file_of(sq) < 7 && board[sq + 1] == ourPawn);
          if (attacker) ep = std::string(1, char('a' + file_of(sq))) + char('1' + rank_of(passed));
        }
      }

      std::string fen = korvale_test::placement_fen(board);
      fen += stm == WHITE ? " w - " : " b - ";
      fen += ep + " 0 1";
      b.set(fen);
      Color them = opposite(stm);
      if (attackers_to(b.get(), king_square(b.get(), them)) & pieces_c(b.get(), stm)) continue;
      return fen;
    }
  }
};

int sign(int v) { return (v > 0) - (v < 0); }

bool is_zeroing(const Position *pos, Move m) {
  return is_capture(pos, m) || type_of_p(moved_piece(pos, m)) == PAWN;
}

struct Child {
  Move move;
  bool zeroing;
  bool mated;
  int wdl;
  int dtz;
};

// The legal moves of the position with the probed values of the positions
// they lead to.
std::vector<Child> children(Position *pos, bool withDtz) {
  std::vector<Child> out;
  ExtMove *list = (pos->state - 1)->endMoves;
  ExtMove *end = generate_legal(pos, list);
  pos->state->endMoves = end;
  for (ExtMove *m = list; m < end; m++) {
    Child c{m->move, is_zeroing(pos, m->move), false, 0, 0};
    do_move(pos, m->move, gives_check(pos, pos->state, m->move));
    int s1 = 0, s2 = 1;
    c.wdl = TB_probe_wdl(pos, &s1);
    if (withDtz) c.dtz = TB_probe_dtz(pos, &s2);
    ExtMove *after = (pos->state - 1)->endMoves;
    c.mated = checkers(pos) && generate_legal(pos, after) == after;
    undo_move(pos, m->move);
    EXPECT_NE(s1, 0) << "child WDL probe failed";
    EXPECT_NE(s2, 0) << "child DTZ probe failed";
    out.push_back(c);
  }
  return out;
}

// Checks the probed WDL (and DTZ) of one position against its children.
// Returns false after reporting the first inconsistency.
bool check_position(Board &b, const std::string &fen, bool withDtz) {
  Position *pos = b.get();
  int ws = 0;
  int wdl = TB_probe_wdl(pos, &ws);
  EXPECT_NE(ws, 0) << fen;
  if (!ws) return false;

  std::vector<Child> kids = children(pos, withDtz);
  bool inCheck = checkers(pos) != 0;

  // Ignoring the fifty-move rule, the value is the best of the children.
  int expected = kids.empty() ? (inCheck ? -1 : 0) : -1;
  for (const Child &c : kids) expected = std::max(expected, -sign(c.wdl));
  EXPECT_EQ(sign(wdl), expected) << fen << " wdl " << wdl;
  if (sign(wdl) != expected) return false;

  // Zeroing into a position lost within the rule wins within it; a loss
  // within the rule leaves no move to anything but a win within it.
  for (const Child &c : kids) {
    if (c.zeroing && c.wdl == -2) {
      EXPECT_EQ(wdl, 2) << fen;
    }
    if (wdl == -2) {
      EXPECT_EQ(c.wdl, 2) << fen;
    }
  }
  if (kids.empty() && inCheck) {
    EXPECT_EQ(wdl, -2) << fen;
  }

  if (!withDtz) return !testing::Test::HasFailure();

  int ds = 0;
  int dtz = TB_probe_dtz(pos, &ds);
  EXPECT_NE(ds, 0) << fen;
  // The distance and the result must tell the same story about the rule.
  switch (wdl) {
    case 2: EXPECT_TRUE(dtz >= 1 && dtz <= 100) << fen << " dtz " << dtz; break;
    case 1: EXPECT_GT(dtz, 100) << fen; break;
    case 0: EXPECT_EQ(dtz, 0) << fen; break;
    case -1: EXPECT_LT(dtz, -100) << fen; break;
    case -2: EXPECT_TRUE(dtz <= -1 && dtz >= -100) << fen << " dtz " << dtz; break;
  }
  if (wdl > 0) {
    // The fastest way to zero: a zeroing move into a lost position, a mate,
    // or a step towards a lost position's zeroing move.
    int best = 1 << 20;
    for (const Child &c : kids) {
      int v = c.mated                   ? 1
              : c.zeroing && c.wdl < 0  ? (c.wdl == -2 ? 1 : 101)
              : !c.zeroing && c.dtz < 0 ? -c.dtz + 1
                                        : 1 << 20;
      best = std::min(best, v);
    }
    // Tables that keep distances in whole moves are one ply off.
    EXPECT_LE(std::abs(dtz - best), 1) << fen << " dtz " << dtz << " children say " << best;
  } else if (wdl < 0) {
    int best = kids.empty() ? -1 : 0;
    for (const Child &c : kids) {
      int v = c.zeroing ? (c.wdl == 2 ? -1 : -101) : -c.dtz - 1;
      best = std::min(best, v);
    }
    EXPECT_LE(std::abs(dtz - best), 1) << fen << " dtz " << dtz << " children say " << best;
  }
  return !testing::Test::HasFailure();
}

const char *const Endings[] = {
    "KQvK",   "KRvK",   "KBvK",   "KNvK",   "KPvK",   "KQvKQ",  "KQvKR",  "KQvKB",  "KQvKN",
    "KQvKP",  "KRvKR",  "KRvKB",  "KRvKN",  "KRvKP",  "KBvKB",  "KBvKN",  "KBvKP",  "KNvKN",
    "KNvKP",  "KPvKP",  "KQQvK",  "KQRvK",  "KQBvK",  "KQNvK",  "KQPvK",  "KRRvK",  "KRBvK",
    "KRNvK",  "KRPvK",  "KBBvK",  "KBNvK",  "KBPvK",  "KNNvK",  "KNPvK",  "KPPvK",  "KQRvKR",
    "KRRvKR", "KRBvKR", "KRNvKR", "KRPvKR", "KRBNvK",
};

}  // namespace

// ---- Discovery ----

TEST(TbRegistry, CountsTheSharedFilesAndForgetsThemOnEmpty) {
  REQUIRE_TABLES();
  EXPECT_EQ(set_path(TablebaseDir), "info string Found 41 WDL, 0 DTM and 41 DTZ tablebase files.\n");
  EXPECT_EQ(TB_MaxCardinality, 5);
  EXPECT_EQ(TB_MaxCardinalityDTM, 0);

  EXPECT_EQ(set_path("<empty>"), "");
  EXPECT_EQ(TB_MaxCardinality, 0);
  EXPECT_EQ(set_path(""), "");
  EXPECT_EQ(TB_MaxCardinality, 0);

  // With no tables only the bare kings have a value.
  Board b("8/8/8/3k4/8/8/8/3KQ3 w - - 0 1");
  int success = 1;
  TB_probe_wdl(b.get(), &success);
  EXPECT_EQ(success, 0);
  b.set("8/8/8/3k4/8/8/8/3K4 b - - 0 1");
  EXPECT_EQ(TB_probe_wdl(b.get(), &success), 0);
  EXPECT_EQ(success, 1);
}

TEST(TbRegistry, SearchesEveryDirectoryOfThePath) {
  REQUIRE_TABLES();
  TempDir a, c;
  for (const char *f : {"KQvK.rtbw", "KQvK.rtbz"}) a.link(f);
  for (const char *f : {"KRvK.rtbw", "KPvKP.rtbw", "KPvKP.rtbz"}) c.link(f);
  // Leading, doubled and trailing separators add no directory.
  std::string path = ":";
  path.append(a.str()).append("::").append(c.str()).append(":");
  EXPECT_EQ(set_path(path),
            "info string Found 3 WDL, 0 DTM and 2 DTZ tablebase files.\n");
  EXPECT_EQ(TB_MaxCardinality, 4);

  // Tables from both directories answer, under both colour orientations.
  struct Case {
    const char *fen;
    int wdl;
  } cases[] = {
      {"8/8/8/3k4/8/8/8/3KQ3 w - - 0 1", 2},
      {"8/8/8/3K4/8/8/8/3kq3 b - - 0 1", 2},
      {"8/8/8/3k4/8/8/8/3KR3 b - - 0 1", -2},
      {"8/8/8/3K4/8/8/8/3kr3 w - - 0 1", -2},
  };
  for (const Case &k : cases) {
    Board b(k.fen);
    int success;
    EXPECT_EQ(TB_probe_wdl(b.get(), &success), k.wdl) << k.fen;
    EXPECT_EQ(success, 1) << k.fen;
  }
  // KRvK has no DTZ file here.
  Board b("8/8/8/3k4/8/8/8/3KR3 b - - 0 1");
  int success;
  TB_probe_dtz(b.get(), &success);
  EXPECT_EQ(success, 0);
}

TEST(TbRegistry, ReportsIncompleteFilesTwiceAndIgnoresThem) {
  REQUIRE_TABLES();
  TempDir d;
  std::vector<uint8_t> kqk = read_file("KQvK.rtbw");
  d.write("KQvK.rtbw", std::vector<uint8_t>(kqk.begin(), kqk.end() - 1));
  d.link("KRvK.rtbw");
  std::vector<uint8_t> krk = read_file("KRvK.rtbz");
  d.write("KRvK.rtbz", std::vector<uint8_t>(krk.begin(), krk.begin() + 100));
  std::string err;
  std::string out = set_path(d.str(), &err);
  EXPECT_EQ(out,
            "info string Incomplete tablebase file KQvK.rtbw\n"
            "info string Incomplete tablebase file KRvK.rtbz\n"
            "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files.\n");
  EXPECT_EQ(err, "Incomplete tablebase file KQvK.rtbw\nIncomplete tablebase file KRvK.rtbz\n");
  EXPECT_EQ(TB_MaxCardinality, 3);
}

// ---- Damaged files ----

TEST(TbDamagedFiles, WrongMagicIsCorruptAndStaysFailed) {
  REQUIRE_TABLES();
  TempDir d;
  std::vector<uint8_t> bytes = read_file("KRvK.rtbw");
  // The magic of a distance-to-zero file.
  bytes[0] = 0xD7, bytes[1] = 0x66, bytes[2] = 0x0C, bytes[3] = 0xA5;
  d.write("KRvK.rtbw", bytes);
  set_path(d.str());

  Board b("8/8/8/3k4/8/8/8/3KR3 b - - 0 1");
  int success = 1;
  testing::internal::CaptureStderr();
  TB_probe_wdl(b.get(), &success);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
  EXPECT_EQ(success, 0);
  // The record is dropped: the next probe fails without reading the file.
  testing::internal::CaptureStderr();
  TB_probe_wdl(b.get(), &success);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(success, 0);
}

// A damaged file of one kind is refused alone: the intact files of the
// same ending keep answering, with the values they give without it.
TEST(TbDamagedFiles, ABadFileTakesNoOtherKindWithIt) {
  REQUIRE_TABLES();
  const char *fens[] = {"8/8/8/3k4/8/8/8/3KQ3 w - - 0 1", "8/8/8/3k4/8/8/8/3KQ3 b - - 0 1",
                        "8/8/1k6/8/8/8/2Q5/K7 w - - 0 1", "k7/8/1K6/8/8/8/8/6Q1 b - - 0 1"};
  // The values with the intact files alone.
  set_path(TablebaseDir);
  std::vector<std::pair<int, int>> expected;
  for (const char *fen : fens) {
    Board b(fen);
    int s1, s2;
    int wdl = TB_probe_wdl(b.get(), &s1);
    int dtz = TB_probe_dtz(b.get(), &s2);
    ASSERT_TRUE(s1 && s2) << fen;
    expected.push_back({wdl, dtz});
  }

  // Bytes of the right kind by their magic, nothing sound after it.
  auto bad_file = [](uint32_t magic) {
    std::vector<uint8_t> bytes(16 + 64 * 4, 0);
    for (int i = 0; i < 4; i++) bytes[size_t(i)] = uint8_t(magic >> (8 * i));
    return bytes;
  };
  struct Case {
    const char *what;
    bool badDtm;  // otherwise the DTZ file is the bad one
  } cases[] = {{"a bad DTM file", true}, {"a bad DTZ file", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    d.link("KQvK.rtbw");
    if (c.badDtm) {
      d.link("KQvK.rtbz");
      d.write("KQvK.rtbm", bad_file(0x88AC504B));
    } else
      d.write("KQvK.rtbz", bad_file(0xA50C66D7));
    set_path(d.str());
    for (int round = 0; round < 2; round++)
      for (size_t i = 0; i < std::size(fens); i++) {
        Board b(fens[i]);
        int s;
        testing::internal::CaptureStderr();
        if (c.badDtm)
          TB_probe_dtm(b.get(), expected[i].first, &s);
        else
          TB_probe_dtz(b.get(), &s);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s, 0) << fens[i];
        // Reported once, at the first probe; later ones fail without reading.
        EXPECT_EQ(err, round == 0 && i == 0 ? "Corrupted table.\n" : "") << fens[i];
        int wdl = TB_probe_wdl(b.get(), &s);
        EXPECT_EQ(s, 1) << fens[i];
        EXPECT_EQ(wdl, expected[i].first) << fens[i];
        if (c.badDtm) {
          int dtz = TB_probe_dtz(b.get(), &s);
          EXPECT_EQ(s, 1) << fens[i];
          EXPECT_EQ(dtz, expected[i].second) << fens[i];
        }
      }
  }
}

// A table of another ending under a valid name: its piece records do not
// describe the ending of the name, so it is refused as damaged however its
// pieces happen to start. Files with more pieces than the name once passed
// and gave the values of their own ending.
TEST(TbDamagedFiles, AFileOfAnotherEndingIsCorrupted) {
  REQUIRE_TABLES();
  struct Case {
    const char *source, *name;
  } cases[] = {
      {"KQQvK.rtbw", "KQvK.rtbw"}, {"KQQvK.rtbz", "KQvK.rtbz"},   {"KRRvK.rtbz", "KRvK.rtbz"},
      {"KQvKQ.rtbw", "KQvK.rtbw"}, {"KQvKR.rtbz", "KQvK.rtbz"},   {"KRBvKR.rtbw", "KRvKR.rtbw"},
      {"KRvKR.rtbz", "KRvK.rtbz"}, {"KQvK.rtbw", "KQvKQ.rtbw"},   {"KRPvKR.rtbw", "KRvKR.rtbw"},
      {"KPvKP.rtbw", "KPvK.rtbw"}, {"KBPvK.rtbz", "KPvK.rtbz"},
  };
  PositionMaker maker(5);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " as " + c.name);
    std::string name(c.name);
    std::string material = name.substr(0, name.size() - 5);
    bool wdl = name.back() == 'w';
    TempDir d;
    d.write(name, read_file(c.source));
    d.link(material + (wdl ? ".rtbz" : ".rtbw"));
    set_path(d.str());
    Board b;
    testing::internal::CaptureStderr();
    int successes = 0;
    for (int i = 0; i < 20; i++) {
      maker.make(material, i & 1, b);
      int s;
      if (wdl)
        TB_probe_wdl(b.get(), &s);
      else
        TB_probe_dtz(b.get(), &s);
      successes += s;
    }
    // And the one position every DTZ file of a queen or rook ending stores.
    if (!wdl && material != "KPvK") {
      b.set(material == "KQvK" ? "8/8/8/3k4/8/8/8/3KQ3 w - - 0 1" : "8/8/8/3k4/8/8/8/3KR3 w - - 0 1");
      int s;
      TB_probe_dtz(b.get(), &s);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
    if (wdl) {
      EXPECT_EQ(successes, 0);
    }
  }
}

// A file that passes the size test but whose headers, symbol tables or
// offsets point anywhere must fail like a missing one, or give values a
// table can hold, and never read outside its image.
TEST(TbDamagedFiles, DamagedHeadersNeverLeadOutsideTheFile) {
  REQUIRE_TABLES();
  struct Case {
    const char *file;
    const char *material;
  } cases[] = {
      {"KQvK.rtbw", "KQvK"},    // one constant side, one compressed side
      {"KRvKN.rtbz", "KRvKN"},  // distance maps
      {"KPvK.rtbw", "KPvK"},    // four pawn sub-tables
      {"KPvKP.rtbz", "KPvKP"},  // pawns of both colours
  };
  for (const Case &k : cases) {
    std::vector<uint8_t> real = read_file(k.file);
    const std::string other = k.file[strlen(k.file) - 1] == 'w' ? "rtbz" : "rtbw";
    std::mt19937_64 rng(42);
    PositionMaker maker(7);
    std::vector<std::string> fens;
    Board b;
    for (int i = 0; i < 40; i++) fens.push_back(maker.make(k.material, i & 1, b));

    // Truncations to every length that passes the size test, then single
    // damaged bytes in the headers.
    std::vector<std::vector<uint8_t>> variants;
    for (size_t len = 16; len + 64 <= real.size() && variants.size() < 40; len += 64)
      variants.emplace_back(real.begin(), real.begin() + long(len));
    size_t headerBytes = std::min<size_t>(real.size(), 400);
    for (size_t i = 4; i < headerBytes; i++)
      for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(real[i] ^ (1u << (rng() % 8)))}) {
        std::vector<uint8_t> bytes = real;
        bytes[i] = v;
        variants.push_back(bytes);
      }

    for (const auto &bytes : variants) {
      TempDir d;
      d.write(k.file, bytes);
      std::string name(k.file);
      d.link(name.substr(0, name.size() - 4) + other);
      set_path(d.str());
      testing::internal::CaptureStderr();
      for (const std::string &fen : fens) {
        b.set(fen);
        int success;
        int v = TB_probe_wdl(b.get(), &success);
        if (success) {
          EXPECT_TRUE(v >= -2 && v <= 2) << k.file;
        }
        v = TB_probe_dtz(b.get(), &success);
        if (success) {
          // 16-bit distance maps, doubled, plus the cursed offset.
          EXPECT_LE(std::abs(v), 2 * 65535 + 102) << k.file;
        }
      }
      testing::internal::GetCapturedStderr();
    }
  }
}

// ---- Values against the rules ----

class TbEnding : public testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    if (have_tables()) {
      if (TB_MaxCardinality != 5) set_path(TablebaseDir);
      return;
    }
    // Without the shared tables the three-piece endings are checked on the project's own.
    const std::string own = std::string(GetParam()).size() == 4 ? korvale_test::own_tables_dir() : "";
    if (own.empty()) GTEST_SKIP() << "no shared tablebases at " << TablebaseDir;
    if (TB_MaxCardinality != 3) set_path(own);
  }
};

TEST_P(TbEnding, ValuesAgreeWithTheChildren) {
  const std::string material = GetParam();
  PositionMaker maker(std::hash<std::string>()(material));
  Board b;
  int failures = 0;
  for (int i = 0; i < 1000 && failures < 3; i++) {
    std::string fen = maker.make(material, i % 2 == 1, b);
    if (!check_position(b, fen, i % 4 == 0)) failures++;
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, TbEnding, testing::ValuesIn(Endings));

TEST(TbProbe, EnPassantDecidesWhereTheTableCannot) {
  REQUIRE_TABLES();
  set_path(TablebaseDir);
  PositionMaker maker(99);
  Board b, plain;
  int decidedByEp = 0, withEp = 0;
  for (int i = 0; i < 20000 && decidedByEp < 5; i++) {
    std::string fen = maker.make("KPvKP", i & 1, b);
    if (!ep_square(b.get())) continue;
    withEp++;
    ASSERT_TRUE(check_position(b, fen, true));
    // The same placement without the right, as the table sees it.
    char noEp[128];
    pos_fen(b.get(), noEp);
    char *field = strchr(strchr(strchr(noEp, ' ') + 1, ' ') + 1, ' ') + 1;
    field[0] = '-';
    memmove(field + 1, field + 2, strlen(field + 2) + 1);
    plain.set(noEp);
    int s1, s2;
    int v = TB_probe_wdl(b.get(), &s1);
    int w = TB_probe_wdl(plain.get(), &s2);
    if (v != w) {
      EXPECT_EQ(s1, 2) << fen;
      decidedByEp++;
    }
  }
  EXPECT_GT(withEp, 0);
  EXPECT_EQ(decidedByEp, 5);
}

TEST(TbProbe, EdgeCases) {
  REQUIRE_TABLES();
  set_path(TablebaseDir);
  struct Case {
    const char *fen;
    int wdl, wdlSuccess, dtz;
  } cases[] = {
      // Bare kings: a draw without any table.
      {"8/8/3k4/8/8/4K3/8/8 w - - 0 1", 0, 1, 0},
      // The rook mates: one ply; and the mated side.
      {"k7/8/1K6/8/8/8/8/7R w - - 0 1", 2, 1, 1},
      {"k6R/8/1K6/8/8/8/8/8 b - - 0 1", -2, 1, -1},
      // A winning promotion zeroes at once.
      {"8/4P3/8/8/8/8/k7/4K3 w - - 0 1", 2, 1, 1},
      // Capturing the last piece is certain: a draw.
      {"8/8/8/5k2/8/8/3q4/2K5 w - - 0 1", 0, 1, 0},
      // Stalemate with a queen on the board.
      {"k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", 0, 1, 0},
  };
  for (const Case &k : cases) {
    Board b(k.fen);
    int s1, s2;
    EXPECT_EQ(TB_probe_wdl(b.get(), &s1), k.wdl) << k.fen;
    EXPECT_EQ(s1, k.wdlSuccess) << k.fen;
    EXPECT_EQ(TB_probe_dtz(b.get(), &s2), k.dtz) << k.fen;
    EXPECT_NE(s2, 0) << k.fen;
  }
}

TEST(TbProbe, FirstLoadsFromManyThreadsAgree) {
  REQUIRE_TABLES();
  PositionMaker maker(5);
  Board scratch;
  std::vector<std::string> fens;
  for (int i = 0; i < 300; i++) fens.push_back(maker.make(i % 3 ? "KRPvKR" : "KRBvKR", i & 1, scratch));

  set_path(TablebaseDir);
  std::vector<int> expected;
  {
    Board b;
    for (const std::string &fen : fens) {
      b.set(fen);
      int s;
      expected.push_back(TB_probe_wdl(b.get(), &s) * 1000 + TB_probe_dtz(b.get(), &s));
    }
  }

  // Fresh registry: every thread races to load the same files.
  set_path(TablebaseDir);
  std::vector<std::vector<int>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      Board b;
      for (const std::string &fen : fens) {
        b.set(fen);
        int s;
        got[t].push_back(TB_probe_wdl(b.get(), &s) * 1000 + TB_probe_dtz(b.get(), &s));
      }
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(got[t], expected) << "thread " << t;
}

// ---- Root ranking ----

namespace {

// The root moves of a position, as the search start lists them.
std::unique_ptr<RootMoves> root_moves(Board &b) {
  auto rm = std::make_unique<RootMoves>();
  ExtMove *list = b.moves.get() + 10000;
  ExtMove *end = generate_legal(b.get(), list);
  rm->size = 0;
  for (ExtMove *m = list; m < end; m++) rm->move[rm->size++].pv[0] = m->move;
  return rm;
}

const RootMove *find_move(const RootMoves &rm, const char *text) {
  char buf[8];
  for (int i = 0; i < rm.size; i++)
    if (!strcmp(uci_move(buf, rm.move[i].pv[0], 0), text)) return &rm.move[i];
  return nullptr;
}

}  // namespace

TEST(TbRoot, DtzRanksAndValues) {
  REQUIRE_TABLES();
  set_path(TablebaseDir);
  struct Case {
    const char *fen;
    bool rule50, repeated;
    const char *move;
    int rank;
    Value value;
  } cases[] = {
      // Rh8 mates; Rh7 mates next move.
      {"k7/8/1K6/8/8/8/8/7R w - - 0 1", true, false, "h1h8", 1000, 31753},
      {"k7/8/1K6/8/8/8/8/7R w - - 0 1", true, false, "h1h7", 1000, 31753},
      // Rb7 stalemates.
      {"k7/7R/1K6/8/8/8/8/8 w - - 0 1", true, false, "h7b7", 0, 0},
      // Near the fifty-move limit only the mate still wins: exactly at the
      // limit it ranks 900 and still shows as a win.
      {"k7/8/1K6/8/8/8/8/7R w - - 99 1", true, false, "h1h8", 900, 31753},
      {"k7/8/1K6/8/8/8/8/7R w - - 99 1", true, false, "h1h7", 898, 98 * 213 / 200},
      {"k7/8/1K6/8/8/8/8/7R w - - 99 1", true, false, "h1a1", 896, 96 * 213 / 200},
      {"k7/8/1K6/8/8/8/8/7R w - - 99 1", false, false, "h1h7", 898, 31753},
      // A repetition in the game history: every win is ranked by distance.
      {"k7/8/1K6/8/8/8/8/7R w - - 0 1", true, true, "h1h8", 999, 31753},
      {"k7/8/1K6/8/8/8/8/7R w - - 0 1", true, true, "h1h7", 997, 31753},
      // The losing side: every move loses within the rule.
      {"k7/8/1K6/8/8/8/8/6R1 b - - 0 1", true, false, "a8b8", -1000, -31753},
      // Far into the counter a loss is ranked by how long it holds out:
      // Ka8 is mated at once (-2 plies), Kc8 lasts four plies.
      {"1k6/8/1K6/8/8/8/8/6R1 b - - 90 1", true, false, "b8a8", -1000, -31753},
      {"1k6/8/1K6/8/8/8/8/6R1 b - - 97 1", true, false, "b8a8", -1000 + 2 + 97, -31753},
      {"1k6/8/1K6/8/8/8/8/6R1 b - - 97 1", true, false, "b8c8", -1000 + 4 + 97, -99 * 213 / 200},
      {"1k6/8/1K6/8/8/8/8/6R1 b - - 97 1", false, false, "b8c8", -1000 + 4 + 97, -31753},
  };
  for (const Case &k : cases) {
    Board b(k.fen);
    b->hasRepeated = k.repeated;
    TB_UseRule50 = k.rule50;
    auto rm = root_moves(b);
    ASSERT_TRUE(TB_root_probe_dtz(b.get(), rm.get())) << k.fen;
    const RootMove *m = find_move(*rm, k.move);
    ASSERT_NE(m, nullptr) << k.move;
    EXPECT_EQ(m->tbRank, k.rank) << k.fen << " " << k.move;
    EXPECT_EQ(m->tbValue, k.value) << k.fen << " " << k.move;
    // The probes leave the root as they found it.
    char fen[128];
    pos_fen(b.get(), fen);
    EXPECT_STREQ(fen, k.fen);
  }
  TB_UseRule50 = 1;
}

TEST(TbRoot, WdlRanksAndValues) {
  REQUIRE_TABLES();
  set_path(TablebaseDir);
  struct Case {
    const char *fen;
    const char *move;
    int rank;
    Value value;
  } cases[] = {
      {"k7/7R/1K6/8/8/8/8/8 w - - 0 1", "h7b7", 0, 0},
      {"k7/7R/1K6/8/8/8/8/8 w - - 0 1", "h7h1", 1000, 31753},
      {"k7/8/1K6/8/8/8/8/6R1 b - - 0 1", "a8b8", -1000, -31753},
  };
  for (int rule = 0; rule < 2; rule++)
    for (const Case &k : cases) {
      Board b(k.fen);
      TB_UseRule50 = rule;
      auto rm = root_moves(b);
      ASSERT_TRUE(TB_root_probe_wdl(b.get(), rm.get())) << k.fen;
      const RootMove *m = find_move(*rm, k.move);
      ASSERT_NE(m, nullptr) << k.move;
      EXPECT_EQ(m->tbRank, k.rank) << k.fen << " " << k.move;
      EXPECT_EQ(m->tbValue, k.value) << k.fen << " " << k.move;
    }
  TB_UseRule50 = 1;

  // Without the table of a child, the root cannot be ranked.
  TempDir d;
  d.link("KRvK.rtbw");
  set_path(d.str());
  Board b("k7/7R/1K6/8/8/8/8/8 w - - 0 1");
  auto rm = root_moves(b);
  EXPECT_FALSE(TB_root_probe_dtz(b.get(), rm.get()));
  EXPECT_TRUE(TB_root_probe_wdl(b.get(), rm.get()));
}
