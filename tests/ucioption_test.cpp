// Options: the option lines of "uci", "setoption" parsing and value rules,
// and the pending Hash and Threads settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings.h"
#include "support/engine_process.h"
#include "ucioption.h"

namespace {

using korvale_test::EngineProcess;

// The 21 offered options, in table order, as "uci" prints them.
const char *const OptionLines[] = {
    "option name Contempt type spin default 24 min -100 max 100",
    "option name Analysis Contempt type combo default Off var Off var White var Black",
    "option name Threads type spin default 1 min 1 max 512",
    "option name Hash type spin default 16 min 1 max 2048",
    "option name Clear Hash type button",
    "option name Ponder type check default false",
    "option name MultiPV type spin default 1 min 1 max 500",
    "option name Move Overhead type spin default 30 min 0 max 5000",
    "option name Minimum Thinking Time type spin default 20 min 0 max 5000",
    "option name Slow Mover type spin default 84 min 10 max 1000",
    "option name nodestime type spin default 0 min 0 max 10000",
    "option name UCI_AnalyseMode type check default false",
    "option name UCI_Chess960 type check default false",
    "option name TabrionPath type string default <empty>",
    "option name TabrionProbeDepth type spin default 1 min 1 max 100",
    "option name Tabrion50MoveRule type check default true",
    "option name TabrionProbeLimit type spin default 5 min 0 max 5",
    "option name TabrionUseDTM type check default true",
    "option name BookFile type string default <empty>",
    "option name BestBookMove type check default true",
    "option name BookDepth type spin default 255 min 1 max 255",
};

std::string expected_option_text() {
  std::string text;
  for (const char *line : OptionLines)
    text += std::string(line) + "\n";
  return text;
}

class Options : public ::testing::Test {
protected:
  void SetUp() override {
    settings = delayedSettings = SettingsType{};
    options_init();
  }
  void TearDown() override {
    options_free();
    settings = delayedSettings = SettingsType{};
  }

  // Runs "setoption" on args and returns what it wrote to standard error.
  static std::string set(const char *args) {
    ::testing::internal::CaptureStderr();
    setoption(args);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(Options, StartValuesAndPendingSettings) {
  EXPECT_EQ(option_value(OPT_CONTEMPT), 24);
  EXPECT_EQ(option_value(OPT_TB_PROBE_LIMIT), 5);
  EXPECT_EQ(option_value(OPT_TB_50_MOVE_RULE), 1);
  EXPECT_EQ(option_value(OPT_BOOK_DEPTH), 255);
  EXPECT_STREQ(option_string_value(OPT_ANALYSIS_CONTEMPT), "off");
  EXPECT_STREQ(option_string_value(OPT_TB_PATH), "<empty>");
  EXPECT_STREQ(option_string_value(OPT_BOOK_FILE), "<empty>");
  // Hash and Threads only become pending; nothing is in force yet, and a
  // clear without a table is not recorded by the button.
  EXPECT_EQ(delayedSettings.ttSize, 16);
  EXPECT_EQ(delayedSettings.numThreads, 1);
  EXPECT_EQ(delayedSettings.clear, 0);
  EXPECT_EQ(settings.ttSize, 0);
  EXPECT_EQ(settings.numThreads, 0);
}

TEST_F(Options, PrintedLinesShowDefaultsEvenAfterChanges) {
  ::testing::internal::CaptureStdout();
  print_options();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected_option_text());

  set("name Contempt value -50");
  set("name Analysis Contempt value White");
  set("name UCI_Chess960 value true");
  set("name TabrionProbeLimit value 3");
  ::testing::internal::CaptureStdout();
  print_options();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected_option_text());
}

TEST_F(Options, SetoptionAcceptsAndRejectsValues) {
  struct Case {
    const char *args;
    int idx;
    int value;  // expected value afterwards (spin and check)
  };
  const Case cases[] = {
      {"name hash value 64", OPT_HASH, 64},                 // names ignore case
      {"name HASH value 0", OPT_HASH, 16},                  // below the minimum: ignored
      {"name Hash value 4096", OPT_HASH, 16},               // above the maximum: not clamped
      {"name Hash value 2048", OPT_HASH, 2048},
      {"name Threads value 513", OPT_THREADS, 1},
      {"name Threads value 8", OPT_THREADS, 8},
      {"name Contempt value -100", OPT_CONTEMPT, -100},
      {"name Contempt value -101", OPT_CONTEMPT, 24},
      {"name Contempt value 12abc", OPT_CONTEMPT, 12},    // read as a number up to the junk
      {"name Contempt", OPT_CONTEMPT, 0},                 // "<empty>" reads as 0, in range
      {"name Ponder value yes", OPT_PONDER, 0},           // only "true" and "false"
      {"name Ponder value TRUE", OPT_PONDER, 0},          // exactly, in lower case
      {"name Ponder value true", OPT_PONDER, 1},
      {"name Tabrion50MoveRule value false", OPT_TB_50_MOVE_RULE, 0},
      {"  name \t Move Overhead \t value \t 100", OPT_MOVE_OVERHEAD, 100},  // blanks around the parts
      {"name MultiPV value 3 ", OPT_MULTI_PV, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    options_free();
    options_init();
    EXPECT_EQ(set(c.args), "");
    EXPECT_EQ(option_value(c.idx), c.value);
  }
}

TEST_F(Options, StringAndComboValues) {
  set("name TabrionPath value /no/such/dir");
  EXPECT_STREQ(option_string_value(OPT_TB_PATH), "/no/such/dir");
  set("name TabrionPath value");  // nothing after "value"
  EXPECT_STREQ(option_string_value(OPT_TB_PATH), "<empty>");
  set("name BookFile value /no/such/book.bin");
  set("name BookFile");
  EXPECT_STREQ(option_string_value(OPT_BOOK_FILE), "<empty>");
  // A combo is stored in lower case and not checked against its choices.
  set("name analysis contempt value Black");
  EXPECT_STREQ(option_string_value(OPT_ANALYSIS_CONTEMPT), "black");
  set("name Analysis Contempt value Purple");
  EXPECT_STREQ(option_string_value(OPT_ANALYSIS_CONTEMPT), "purple");
}

TEST_F(Options, UnknownNamesAreReportedOnStandardError) {
  struct Case {
    const char *args;
    const char *message;
  };
  const Case cases[] = {
      {"name Foo value 1", "No such option: Foo\n"},
      {"name Skill Level value 5", "No such option: Skill Level\n"},  // not offered
      {"name Move  Overhead value 5", "No such option: Move  Overhead\n"},  // inner blanks are exact
      {"name", "No such option: \n"},
      {"", "No such option: \n"},
      {"Hash value 5", "No such option: \n"},  // no "name" at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(set(c.args), c.message);
  }
  EXPECT_EQ(option_value(OPT_MOVE_OVERHEAD), 30);
  EXPECT_EQ(option_value(OPT_HASH), 16);
  EXPECT_EQ(option_set_by_name("Foo", "1"), 0);
  EXPECT_EQ(option_set_by_name("threads", "0"), 1);  // found, value refused
}

TEST_F(Options, HashAndThreadsStayPendingUntilApplied) {
  set("name Hash value 64");
  set("name Hash value 32");
  set("name Threads value 3");
  EXPECT_EQ(delayedSettings.ttSize, 32);
  EXPECT_EQ(delayedSettings.numThreads, 3);
  EXPECT_EQ(settings.ttSize, 0);
  EXPECT_EQ(settings.numThreads, 0);
  set("name Clear Hash");  // no table yet: nothing to clear, nothing pending
  EXPECT_EQ(delayedSettings.clear, 0);
}

// End to end: the option lines of a real "uci" session.
TEST(OptionsSession, UciPrintsTheOptionLinesInOrder) {
  EngineProcess engine;
  ASSERT_TRUE(engine.started());
  engine.send("setoption name Clear Hash");  // before any table exists
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "right after start" : "after changes");
    ASSERT_TRUE(engine.send("uci"));
    auto lines = engine.lines_until("uciok");
    ASSERT_TRUE(lines.has_value()) << engine.stdout_text();
    std::vector<std::string> options;
    for (const auto &l : *lines)
      if (l.rfind("option ", 0) == 0)
        options.push_back(l);
    ASSERT_EQ(options.size(), std::size(OptionLines));
    for (size_t i = 0; i < options.size(); i++)
      EXPECT_EQ(options[i], OptionLines[i]);
    // The reply is: id name, id author, an empty line, the options, uciok.
    ASSERT_GE(lines->size(), options.size() + 4);
    size_t n = lines->size();
    EXPECT_EQ((*lines)[n - options.size() - 4], "id name Korvale");
    EXPECT_EQ((*lines)[n - options.size() - 3], "id author Selvanne");
    EXPECT_EQ((*lines)[n - options.size() - 2], "");
    engine.send("setoption name Hash value 1");
    engine.send("setoption name Contempt value 0");
    engine.send("setoption name UCI_Chess960 value true");
  }
  ASSERT_TRUE(engine.sync());
  engine.send("setoption name Foo value 1");
  ASSERT_TRUE(engine.sync());
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
  EXPECT_NE(engine.stderr_text().find("No such option: Foo\n"), std::string::npos);
}

}  // namespace
