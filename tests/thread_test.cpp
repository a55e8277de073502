// Thread pool: growing and shrinking, the idle handshake, the wake-up
// requests, the counters, and the delayed settings that drive the pool and
// the table. Each test starts from a one-thread pool and leaves one behind;
// run under the sanitizer builds these show that no thread, lock or byte
// is left behind and that the sharing is race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "search.h"
#include "settings.h"
#include "thread.h"
#include "tt.h"
#include "uci.h"
#include "ucioption.h"

namespace {

class Pool : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The constant tables a real search reads, in start-up order.
    engine_tables_init();
    pthread_mutex_init(&Signals.lock, nullptr);
    threads_init();
  }
  static void TearDownTestSuite() {
    threads_exit();
    tt_free();
    pthread_mutex_destroy(&Signals.lock);
  }
  void TearDown() override {
    threads_set_number(1);
    settings = delayedSettings = SettingsType{};
    settings.numThreads = 1;
  }

  static bool all_idle() {
    for (int i = 0; i < Threads.threadCount; i++)
      if (Threads.pos[i]->action.load() != THREAD_IDLE)
        return false;
    return true;
  }

  // A table of mb MiB owned by the test, filled with a non-zero pattern.
  static void dirty_table() {
    std::memset(TT.buckets, 0xA5, size_t(TT.bucketCount) * sizeof(TTBucket));
  }
  static bool table_is_zero() {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(TT.buckets);
    size_t size = size_t(TT.bucketCount) * sizeof(TTBucket);
    for (size_t i = 0; i < size; i++)
      if (p[i])
        return false;
    return true;
  }
};

TEST_F(Pool, GrowsAndShrinksFromTheTop) {
  ASSERT_EQ(Threads.threadCount, 1);
  Position *main = Threads.pos[0];
  threads_set_number(4);
  ASSERT_EQ(Threads.threadCount, 4);
  EXPECT_EQ(Threads.pos[0], main);  // thread 0 is never recreated
  std::set<const void *> tables;
  for (int i = 0; i < 4; i++) {
    Position *pos = Threads.pos[i];
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->threadIndex, i);
    EXPECT_EQ(pos->action.load(), THREAD_IDLE);
    // Own tables, one shared continuation history.
    tables.insert(pos->stack);
    tables.insert(pos->moveList);
    tables.insert(pos->fromToHistory);
    tables.insert(pos->pawnTable);
    EXPECT_EQ(pos->cmh, *cmhTables[0]);
  }
  EXPECT_EQ(tables.size(), 16u);
  // The continuation history's sentinel scores -1 for every later move.
  EXPECT_EQ((*cmhTables[0])[0][0][W_KNIGHT][SQ_F3], -1);
  EXPECT_EQ((*cmhTables[0])[W_PAWN][SQ_E4][W_KNIGHT][SQ_F3], 0);

  threads_set_number(2);
  EXPECT_EQ(Threads.threadCount, 2);
  EXPECT_EQ(Threads.pos[2], nullptr);
  EXPECT_EQ(Threads.pos[3], nullptr);
  threads_set_number(1);
  EXPECT_EQ(Threads.threadCount, 1);
  EXPECT_EQ(Threads.pos[0], main);
}

TEST_F(Pool, FullPoolClearsTheTableAndShrinksBack) {
  tt_free();
  tt_allocate(16);
  threads_set_number(MAX_THREADS);
  ASSERT_EQ(Threads.threadCount, MAX_THREADS);
  EXPECT_TRUE(all_idle());
  dirty_table();
  tt_clear();  // 512 slices: the first eight threads do all the work
  EXPECT_TRUE(table_is_zero());
  EXPECT_TRUE(all_idle());
  threads_set_number(1);
  EXPECT_EQ(Threads.threadCount, 1);
  for (int i = 1; i < MAX_THREADS; i++)
    ASSERT_EQ(Threads.pos[i], nullptr);
}

TEST_F(Pool, RepeatedResizingBetweenClears) {
  tt_free();
  tt_allocate(16);
  const int sizes[] = {3, 2, 7, 1, 5, 5, 8, 1};
  for (int n : sizes) {
    SCOPED_TRACE(n);
    threads_set_number(n);
    ASSERT_EQ(Threads.threadCount, n);
    dirty_table();
    tt_clear();
    EXPECT_TRUE(table_is_zero());
    EXPECT_TRUE(all_idle());
  }
}

TEST_F(Pool, ResumeOnlyWakesAndWaitReturnsOnTheFlag) {
  threads_set_number(2);
  Position *pos = Threads.pos[1];
  // Sleep on thread 1's condition variable next to the thread itself, the
  // way the main search thread sleeps until "stop".
  std::atomic<uint8_t> flag{0};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    thread_wait(pos, &flag);
    returned = true;
  });
  thread_wake_up(pos, THREAD_RESUME);  // the flag is still clear: keeps waiting
  EXPECT_EQ(pos->action.load(), THREAD_IDLE);
  flag.store(1);
  thread_wake_up(pos, THREAD_RESUME);
  waiter.join();
  EXPECT_TRUE(returned);
  // The resume request stored nothing: the thread is still idle and serves
  // the next request normally.
  EXPECT_EQ(pos->action.load(), THREAD_IDLE);
  thread_wake_up(pos, THREAD_TT_CLEAR);
  thread_wait_until_sleeping(pos);
  EXPECT_EQ(pos->action.load(), THREAD_IDLE);
}

TEST_F(Pool, WaitingForTheMainThreadEndsTheSearchState) {
  threads_set_number(2);
  Signals.searching = 1;
  thread_wait_until_sleeping(Threads.pos[1]);
  EXPECT_EQ(Signals.searching.load(), 1);
  thread_wait_until_sleeping(Threads.pos[0]);
  EXPECT_EQ(Signals.searching.load(), 0);
}

TEST_F(Pool, CountersAreSummedOverAllThreads) {
  threads_set_number(3);
  for (int i = 0; i < 3; i++) {
    Threads.pos[i]->nodeCount = uint64_t(1000 * (i + 1));
    Threads.pos[i]->tbHitCount = uint64_t(i);
  }
  EXPECT_EQ(threads_nodes_searched(), 6000u);
  EXPECT_EQ(threads_tb_hits(), 3u);
  for (int i = 0; i < 3; i++)
    Threads.pos[i]->nodeCount = Threads.pos[i]->tbHitCount = 0;
}

#if defined(__GLIBC__)
TEST_F(Pool, ThreadsGetARoomyStack) {
  // 246 plies of alpha-beta frames with their 247-move lines need more
  // than the smallest default stacks (a few hundred KiB on some systems).
  EXPECT_GE(thread_stack_size(), size_t(2) << 20);
  threads_set_number(2);
  pthread_attr_t attr;
  size_t size = 0;
  ASSERT_EQ(pthread_getattr_np(Threads.pos[1]->nativeThread, &attr), 0);
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  EXPECT_GE(size, thread_stack_size());
}
#endif

TEST_F(Pool, DelayedSettingsApplyOnceWhenProcessed) {
  options_init();
  settings = SettingsType{};
  settings.numThreads = 1;
  tt_free();

  // Several changes before "isready" cost one application of the last.
  option_set_by_name("Threads", "3");
  option_set_by_name("Hash", "8");
  option_set_by_name("Hash", "2");
  EXPECT_EQ(Threads.threadCount, 1);
  EXPECT_EQ(TT.buckets, nullptr);

  process_delayed_settings();  // as "isready" does
  EXPECT_EQ(Threads.threadCount, 3);
  EXPECT_EQ(settings.numThreads, 3);
  EXPECT_EQ(settings.ttSize, 2);
  EXPECT_EQ(TT.bucketCount, (2u << 20) / 32);
  EXPECT_TRUE(table_is_zero());

  // Nothing pending: a second application leaves the pool and the table
  // alone.
  TT.buckets[5].slot[1].keyTag = 0x77;
  Position *third = Threads.pos[2];
  process_delayed_settings();
  EXPECT_EQ(TT.buckets[5].slot[1].keyTag, 0x77);
  EXPECT_EQ(Threads.pos[2], third);

  // A size change reallocates and clears.
  option_set_by_name("Hash", "1");
  process_delayed_settings();
  EXPECT_EQ(TT.bucketCount, (1u << 20) / 32);
  EXPECT_TRUE(table_is_zero());
  options_free();
}

TEST_F(Pool, ClearHashWaitsForTheFirstTable) {
  options_init();
  settings = SettingsType{};
  settings.numThreads = 1;
  tt_free();
  option_set_by_name("Threads", "2");

  // Before any table: start-up's clearing is only marked as pending, and
  // the button does nothing at all.
  search_clear();
  EXPECT_EQ(delayedSettings.clear, 1);
  delayedSettings.clear = 0;
  setoption("name Clear Hash");
  EXPECT_EQ(delayedSettings.clear, 0);
  search_clear();

  // The first application allocates, then performs the pending clearing.
  process_delayed_settings();
  ASSERT_NE(TT.buckets, nullptr);
  EXPECT_EQ(delayedSettings.clear, 0);
  EXPECT_TRUE(table_is_zero());

  // With a table the button clears the table and the histories at once.
  dirty_table();
  Threads.pos[1]->fromToHistory[WHITE][123] = 500;
  (*cmhTables[0])[W_PAWN][SQ_E4][W_KNIGHT][SQ_F3] = 77;
  setoption("name Clear Hash");
  EXPECT_TRUE(table_is_zero());
  EXPECT_EQ(Threads.pos[1]->fromToHistory[WHITE][123], 0);
  EXPECT_EQ((*cmhTables[0])[W_PAWN][SQ_E4][W_KNIGHT][SQ_F3], 0);
  EXPECT_EQ((*cmhTables[0])[0][0][W_KNIGHT][SQ_F3], -1);
  options_free();
}

TEST_F(Pool, PendingSettingsWaitWhileASearchRuns) {
  options_init();
  settings = SettingsType{};
  settings.numThreads = 1;
  tt_free();
  process_delayed_settings();
  option_set_by_name("Threads", "2");
  process_delayed_settings();
  ASSERT_EQ(Threads.threadCount, 2);

  // The command side's root position, as the command loop keeps it.
  std::vector<StackEntry> stack(UCI_STACK_SIZE);
  std::vector<ExtMove> moves(UCI_MOVE_LIST_SIZE);
  Position root{};
  root.stack = stack.data();
  root.moveList = moves.data();
  root.state = root.stack + UCI_STACK_ROOT;
  pos_set(&root, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
  (root.state - 1)->endMoves = root.moveList;
  root.rootKeyFlip = root.state->key;

  ::testing::internal::CaptureStdout();
  Limits = LimitsType{};
  Limits.infinite = 1;
  start_thinking(&root);

  // "setoption" and "isready" while the search runs: nothing is applied.
  option_set_by_name("Threads", "4");
  option_set_by_name("Hash", "2");
  Position *helper = Threads.pos[1];
  process_delayed_settings();
  setoption("name Clear Hash");
  EXPECT_EQ(Threads.threadCount, 2);
  EXPECT_EQ(Threads.pos[1], helper);
  EXPECT_EQ(settings.ttSize, 16);
  EXPECT_EQ(delayedSettings.clear, 1);

  // "stop", as the command loop sends it.
  Signals.stop.store(1);
  pthread_mutex_lock(&Signals.lock);
  if (Signals.sleeping)
    thread_wake_up(Threads.pos[0], THREAD_RESUME);
  Signals.sleeping = 0;
  pthread_mutex_unlock(&Signals.lock);
  while (Threads.pos[0]->action.load() != THREAD_IDLE)
    std::this_thread::yield();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("bestmove "), std::string::npos);

  // The ended search is waited for and everything pending is applied.
  EXPECT_EQ(Signals.searching.load(), 1);
  process_delayed_settings();
  EXPECT_EQ(Signals.searching.load(), 0);
  EXPECT_EQ(Threads.threadCount, 4);
  EXPECT_EQ(settings.ttSize, 2);
  EXPECT_EQ(delayedSettings.clear, 0);
  options_free();
}

TEST_F(Pool, OutOfRangeBenchSettingsAreHeldToWhatThePoolCanBe) {
  tt_free();
  settings = SettingsType{};
  settings.numThreads = 1;
  delayedSettings.numThreads = 0;  // bench passes its numbers on unchecked
  delayedSettings.ttSize = 0;
  process_delayed_settings();
  EXPECT_EQ(Threads.threadCount, 1);
  EXPECT_EQ(settings.ttSize, 1);
  delayedSettings.numThreads = 100000;
  process_delayed_settings();
  EXPECT_EQ(Threads.threadCount, MAX_THREADS);
}

TEST(PoolLifetime, ExitLeavesNothingBehind) {
  pthread_mutex_init(&Signals.lock, nullptr);
  for (int round = 0; round < 2; round++) {
    threads_init();
    threads_set_number(4);
    ASSERT_NE(cmhTables, nullptr);
    Signals.searching = 1;
    threads_exit();
    EXPECT_EQ(Threads.threadCount, 0);
    EXPECT_EQ(cmhTables, nullptr);
    EXPECT_EQ(numCmhTables, 0);
    EXPECT_EQ(Signals.searching.load(), 0);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(Threads.pos[i], nullptr);
  }
  pthread_mutex_destroy(&Signals.lock);
}

}  // namespace
