// Transposition table: probing, the store rules, replacement, mate-score
// packing, fullness and the clearing slices. Most cases run on a small
// table laid out by hand, so that each bucket's contents are known exactly.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "support/engine_process.h"
#include "thread.h"
#include "tt.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

// A key whose bucket is chosen by its low word and whose tag is `tag`.
Key make_key(uint16_t tag, uint32_t low = 0) { return (Key(tag) << 48) | low; }

class SmallTable : public ::testing::Test {
protected:
  void SetUp() override {
    saved = TT;
    buckets.assign(400, TTBucket{});
    TT.buckets = buckets.data();
    TT.memBlock = nullptr;
    TT.bucketCount = uint32_t(buckets.size());
    TT.bucketMask = TT.bucketCount - 1;
    TT.generation = 16;
  }
  void TearDown() override { TT = saved; }

  // Fills slot i of bucket 0 directly.
  void put(int i, uint16_t tag, int depth, uint8_t generation, uint8_t flags = BOUND_LOWER) {
    TTSlot &s = buckets[0].slot[i];
    s = TTSlot{tag, 0, 0, 0, uint8_t(generation | flags), uint8_t(depth + 6)};
  }

  TranspositionTable saved;
  std::vector<TTBucket> buckets;
};

TEST_F(SmallTable, BucketIndexUsesOnlyTheLowWord) {
  // The high word of low32 x bucketCount: 0 maps to the first bucket,
  // 2^32 - 1 to the last; the tag bits never move a key.
  EXPECT_EQ(tt_bucket(make_key(0x1234, 0)), &buckets[0]);
  EXPECT_EQ(tt_bucket(make_key(0x1234, 0xFFFFFFFFu)), &buckets[399]);
  EXPECT_EQ(tt_bucket(make_key(0x1234, 0x80000000u)), &buckets[200]);
  EXPECT_EQ(tt_bucket(make_key(0xFFFF, 0x80000000u) | (Key(0xABCD) << 32)), &buckets[200]);
}

TEST_F(SmallTable, ProbeOfEmptyBucketReturnsFirstSlotAndRefreshesIt) {
  int found = -1;
  TTSlot *slot = tt_probe(make_key(0x4242), &found);
  EXPECT_EQ(slot, &buckets[0].slot[0]);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(slot->genFlags, TT.generation);
}

TEST_F(SmallTable, ProbeFindsOwnTagAndKeepsItsFlags) {
  put(0, 0x1111, 5, 8);
  put(1, 0x2222, 5, 8);
  buckets[0].slot[1].genFlags = uint8_t(8 | 4 | BOUND_EXACT);
  int found = 0;
  TTSlot *slot = tt_probe(make_key(0x2222), &found);
  EXPECT_EQ(slot, &buckets[0].slot[1]);
  EXPECT_EQ(found, 0x2222);
  // Age refreshed, PV flag and bound kept.
  EXPECT_EQ(slot->genFlags, TT.generation | 4 | BOUND_EXACT);
  EXPECT_EQ(tt_slot_pv(slot), 4);
  EXPECT_EQ(tt_slot_bound(slot), BOUND_EXACT);
}

TEST_F(SmallTable, StoreRules) {
  // Existing slot: tag 0x7777, depth 10, move 100. Each case stores once.
  struct Case {
    const char *what;
    uint16_t tag;
    int bound;
    int depth;
    Move move;
    bool dataWritten;
    Move expectedMove;
  };
  const Case cases[] = {
      {"same tag, no move: the old move stays", 0x7777, BOUND_LOWER, 12, 0, true, 100},
      {"other tag, no move: the move goes", 0x8888, BOUND_LOWER, 1, 0, true, 0},
      {"same tag, new move", 0x7777, BOUND_UPPER, 2, 200, false, 200},
      {"three plies shallower is still written", 0x7777, BOUND_LOWER, 7, 0, true, 100},
      {"four plies shallower is ignored", 0x7777, BOUND_LOWER, 6, 0, false, 100},
      {"exact results are always written", 0x7777, BOUND_EXACT, 1, 0, true, 100},
      {"an evaluation-only store is shallow", 0x7777, BOUND_NONE, DEPTH_NONE, 0, false, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TTSlot slot{0x7777, 100, 55, 66, uint8_t(8 | BOUND_LOWER), 16};
    tt_store(&slot, make_key(c.tag), 300, 4, c.bound, c.depth, c.move, 77);
    EXPECT_EQ(tt_slot_move(&slot), c.expectedMove);
    if (c.dataWritten) {
      EXPECT_EQ(slot.keyTag, c.tag);
      EXPECT_EQ(tt_slot_value(&slot), 300);
      EXPECT_EQ(tt_slot_eval(&slot), 77);
      EXPECT_EQ(tt_slot_depth(&slot), c.depth);
      EXPECT_EQ(slot.genFlags, TT.generation | 4 | c.bound);
    } else {
      EXPECT_EQ(tt_slot_value(&slot), 55);
      EXPECT_EQ(tt_slot_eval(&slot), 66);
      EXPECT_EQ(tt_slot_depth(&slot), 10);
      EXPECT_EQ(slot.genFlags, 8 | BOUND_LOWER);
    }
  }
}

TEST_F(SmallTable, ReplacementChargesEightDepthPerGeneration) {
  struct Case {
    const char *what;
    int depth[3];
    uint8_t gen[3];
    uint8_t flags[3];
    uint8_t current;
    int victim;
  };
  const uint8_t L = BOUND_LOWER, PVX = 4 | BOUND_EXACT;
  const Case cases[] = {
      {"equal depth: the oldest goes", {8, 8, 8}, {16, 8, 16}, {L, L, L}, 16, 1},
      {"equal worth: the first goes", {8, 8, 8}, {16, 16, 16}, {L, L, L}, 16, 0},
      {"equal worth later: still the earliest of them", {9, 8, 8}, {16, 16, 16}, {L, L, L}, 16, 1},
      {"shallowest of one generation", {12, 3, 4}, {16, 16, 16}, {L, L, L}, 16, 1},
      {"one generation of age costs 8 plies", {10, 5, 12}, {16, 16, 8}, {L, L, L}, 16, 2},
      {"ages stay ordered across the wrap", {5, 5, 5}, {0, 240, 248}, {L, L, L}, 0, 1},
      {"flag bits do not borrow into the age", {5, 5, 5}, {8, 8, 0}, {PVX, PVX, 0}, 8, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TT.generation = c.current;
    for (int i = 0; i < 3; i++)
      put(i, uint16_t(0x100 + i), c.depth[i], c.gen[i], c.flags[i]);
    int found = -1;
    TTSlot *slot = tt_probe(make_key(0x9999), &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(slot, &buckets[0].slot[c.victim]);
  }
}

TEST_F(SmallTable, GenerationWrapsAfterThirtyTwoSearches) {
  // Generations of 32 searches: 0, 8, ..., 248. In the 32nd search the
  // entry of the first is the oldest; one more advance wraps the counter
  // to 0, where that entry looks current and the 31st search's is oldest.
  TT.generation = 0;
  put(0, 0x100, 20, TT.generation);
  for (int search = 1; search < 31; search++)
    TT.generation = uint8_t(TT.generation + 8);
  put(1, 0x101, 20, TT.generation);  // search 31
  TT.generation = uint8_t(TT.generation + 8);
  put(2, 0x102, 20, TT.generation);  // search 32
  int found;
  EXPECT_EQ(tt_probe(make_key(0x9999), &found), &buckets[0].slot[0]);
  TT.generation = uint8_t(TT.generation + 8);
  EXPECT_EQ(TT.generation, 0);
  // Now slot 0 (written at generation 0) looks current again and slot 1
  // is the oldest.
  EXPECT_EQ(tt_probe(make_key(0x9999), &found), &buckets[0].slot[1]);
}

TEST(TTValue, MateScoresAreStoredRelativeToTheNode) {
  // Mate in 15 plies from the root, found at ply 10: 5 plies from the node.
  Value stored = tt_pack_value(mate_in(15), 10);
  EXPECT_EQ(stored, mate_in(5));
  // Read back at ply 4 (a transposition nearer the root) it is a mate in 9
  // from the root: 6 plies shorter.
  EXPECT_EQ(tt_unpack_value(stored, 4), mate_in(9));
  EXPECT_EQ(tt_unpack_value(tt_pack_value(mated_in(15), 10), 4), mated_in(9));
  // Tablebase wins count as mate scores; ordinary scores and "no value"
  // pass unchanged.
  EXPECT_EQ(tt_pack_value(VALUE_TB_WIN - 20, 7), VALUE_TB_WIN - 13);
  EXPECT_EQ(tt_pack_value(TT_MATE_BOUND, 7), TT_MATE_BOUND);
  EXPECT_EQ(tt_pack_value(TT_MATE_BOUND + 1, 7), TT_MATE_BOUND + 8);
  EXPECT_EQ(tt_unpack_value(-TT_MATE_BOUND, 7), -TT_MATE_BOUND);
  EXPECT_EQ(tt_unpack_value(VALUE_NONE, 30), VALUE_NONE);
  EXPECT_EQ(tt_pack_value(-123, 40), -123);
}

TEST_F(SmallTable, HashfullCountsCurrentSlotsAmongTheFirst999) {
  TT.generation = 8;
  EXPECT_EQ(tt_hashfull(), 0);
  for (int i = 0; i < 333; i++)
    for (int j = 0; j < 3; j++)
      buckets[i].slot[j].genFlags = uint8_t(8 | 4 | BOUND_EXACT);
  buckets[333].slot[0].genFlags = 0;  // beyond the sample
  EXPECT_EQ(tt_hashfull(), 1000);
  for (int i = 0; i < 100; i++)
    buckets[i].slot[0].genFlags = 16;
  EXPECT_EQ(tt_hashfull(), 899 * 1000 / 999);
  // Untouched slots count only while the generation is 0.
  buckets.assign(buckets.size(), TTBucket{});
  TT.generation = 0;
  EXPECT_EQ(tt_hashfull(), 1000);
}

// Zeroed byte ranges that each clearing worker leaves in a table of
// `mb` MiB filled with 0xFF, for a pool of n threads.
std::vector<std::pair<size_t, size_t>> clear_slices(size_t mb, int n) {
  TranspositionTable saved = TT;
  int savedCount = Threads.threadCount;
  size_t size = mb * MiB;
  std::vector<unsigned char> mem(size);
  TT.buckets = reinterpret_cast<TTBucket *>(mem.data());
  TT.bucketCount = uint32_t(size / sizeof(TTBucket));
  TT.bucketMask = TT.bucketCount - 1;
  Threads.threadCount = n;

  std::vector<std::pair<size_t, size_t>> slices;
  for (int idx = 0; idx < n; idx++) {
    std::memset(mem.data(), 0xFF, size);
    tt_clear_worker(idx);
    size_t begin = 0;
    while (begin < size && mem[begin] == 0xFF)
      begin++;
    size_t end = begin;
    while (end < size && mem[end] == 0)
      end++;
    for (size_t i = end; i < size; i++)
      if (mem[i] != 0xFF) {
        ADD_FAILURE() << "worker " << idx << " cleared a second range";
        break;
      }
    slices.push_back(begin < size ? std::make_pair(begin, end) : std::make_pair(size, size));
  }
  Threads.threadCount = savedCount;
  TT = saved;
  return slices;
}

TEST(TTClear, SlicesAreWholeTwoMegabyteUnitsCoveringTheTable) {
  using Slices = std::vector<std::pair<size_t, size_t>>;
  // 16 MiB over 3 threads: ceil(16/3) = 5.33 MiB rounds up to 6 MiB.
  EXPECT_EQ(clear_slices(16, 3), (Slices{{0, 6 * MiB}, {6 * MiB, 12 * MiB}, {12 * MiB, 16 * MiB}}));
  EXPECT_EQ(clear_slices(16, 1), (Slices{{0, 16 * MiB}}));
  // A 1 MiB table is one short slice; the other threads get nothing.
  EXPECT_EQ(clear_slices(1, 3), (Slices{{0, MiB}, {MiB, MiB}, {MiB, MiB}}));
  // 16 MiB over 5 threads: 4 MiB slices, the last thread idle.
  EXPECT_EQ(clear_slices(16, 5), (Slices{{0, 4 * MiB}, {4 * MiB, 8 * MiB}, {8 * MiB, 12 * MiB},
                                         {12 * MiB, 16 * MiB}, {16 * MiB, 16 * MiB}}));
}

TEST(TTAllocate, ImpossibleSizesEndTheProgramWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Beyond what a 32-bit bucket index can address: refused before asking.
  EXPECT_EXIT(tt_allocate(4000000), ::testing::ExitedWithCode(1),
              "^Failed to allocate 4000000MB for transposition table.\n$");
  EXPECT_EXIT(tt_allocate(0), ::testing::ExitedWithCode(1),
              "^Failed to allocate 0MB for transposition table.\n$");
}

TEST(TTAllocate, HugeBenchHashEndsTheEngineWithTheMessage) {
  // The bench command passes its Hash size on unchecked.
  korvale_test::EngineProcess engine({"bench", "4000000", "1", "1"});
  ASSERT_TRUE(engine.started());
  EXPECT_EQ(engine.wait_exit(std::chrono::milliseconds(60000)), 1);
  EXPECT_NE(engine.stderr_text().find("Failed to allocate 4000000MB for transposition table.\n"), std::string::npos)
      << engine.stderr_text();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(TTAllocate, AllocatorRefusalEndsTheProgramWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A child whose address space is capped below the table's size.
  auto capped_allocate = [] {
    struct rlimit limit = {size_t(512) * MiB, size_t(512) * MiB};
    setrlimit(RLIMIT_AS, &limit);
    tt_allocate(1024);
  };
  EXPECT_EXIT(capped_allocate(), ::testing::ExitedWithCode(1),
              "^Failed to allocate 1024MB for transposition table.\n$");
}
#endif

}  // namespace
