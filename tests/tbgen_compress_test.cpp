// The table writer's compression: a long sub-table is counted and rewritten
// by several threads, each on a stretch of its own, and must come out byte
// for byte as one thread writes it, whatever the stretch borders cut (runs
// of one value, chains of pairs), and whether it works on a copy of the
// values or in their own storage. Built from the writer's sources.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compress.h"

namespace {

using tbgen::Compressed;
using tbgen::CompressOptions;

// About 1.3 million values: long enough for four stretches.
constexpr size_t Length = 1300000;

// Runs of one value, of every length from 1 up, odd and even, between
// single other values: the borders fall inside runs of a pair "aa" that
// gets chosen, where only the parity from the run's start says which
// values pair up.
std::vector<uint16_t> runs(std::mt19937 &rng) {
  std::vector<uint16_t> v;
  while (v.size() < Length) {
    v.insert(v.end(), rng() % 3000 + 1, 0);
    v.push_back(uint16_t(1 + rng() % 4));
  }
  return v;
}

// One run of more than half the sequence, with an odd length, over the
// first borders: the stretches there start only where it ends.
std::vector<uint16_t> one_long_run(std::mt19937 &rng) {
  std::vector<uint16_t> v(Length * 3 / 5 + 1, 3);
  while (v.size() < Length) v.insert(v.end(), rng() % 100 + 1, uint16_t(rng() % 5));
  return v;
}

// Repeated short patterns ("ab", "aab", "abc") with noise: chains where each
// pair's choice depends on the one before.
std::vector<uint16_t> patterns(std::mt19937 &rng) {
  static const std::vector<uint16_t> Shapes[] = {{1, 2}, {1, 1, 2}, {4, 5, 6}, {7}};
  std::vector<uint16_t> v;
  while (v.size() < Length) {
    const auto &shape = Shapes[rng() % 4];
    for (int r = int(rng() % 400); r >= 0; r--) v.insert(v.end(), shape.begin(), shape.end());
    if (rng() % 2) v.push_back(uint16_t(rng() % 9));
  }
  return v;
}

// Distances as a DTZ table holds them: a slow random walk over a few
// hundred values, standing still for up to 400 positions at a time.
std::vector<uint16_t> distances(std::mt19937 &rng) {
  std::vector<uint16_t> v;
  int d = 100;
  while (v.size() < Length) {
    d = std::clamp(d + int(rng() % 5) - 2, 0, 600);
    v.insert(v.end(), rng() % 400 + 1, uint16_t(d));
  }
  return v;
}

// "aaab" over and over, after a few other values that shift where the
// stretch borders fall in it: the pairs "aa", "ab" and "ba" then have equal
// counts, so one pair miscounted at a border changes which one is chosen.
template <int Shift>
std::vector<uint16_t> periodic(std::mt19937 &) {
  std::vector<uint16_t> v(Shift, 2);
  while (v.size() < Length) v.insert(v.end(), {0, 0, 0, 1});
  return v;
}

bool same(const Compressed &a, const Compressed &b) {
  return a.constant == b.constant && a.constantValue == b.constantValue && a.header == b.header &&
         a.sparseIndex == b.sparseIndex && a.blockLengths == b.blockLengths && a.data == b.data;
}

TEST(TbgenCompress, ThreadsDoNotChangeTheResult) {
  struct Case {
    const char *name;
    std::vector<uint16_t> (*make)(std::mt19937 &);
    bool wdl;
  };
  const Case Cases[] = {
      {"runs", runs, true},
      {"one long run", one_long_run, true},
      {"patterns", patterns, false},
      {"distances", distances, false},
      {"aaab", periodic<0>, true},
      {"x aaab", periodic<1>, true},
      {"xx aaab", periodic<2>, true},
      {"xxx aaab", periodic<3>, true},
  };
  std::mt19937 rng(20261220);
  for (const Case &c : Cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> values = c.make(rng);
    CompressOptions opt;
    opt.minBlockSizeLog2 = c.wdl ? 5 : 6, opt.blockSizeLog2 = c.wdl ? 7 : 10;
    const Compressed one = tbgen::compress(values, opt, c.wdl);
    ASSERT_FALSE(one.constant);
    for (int threads : {2, 3, 4, 5}) {
      opt.threads = threads;
      EXPECT_TRUE(same(tbgen::compress(values, opt, c.wdl), one)) << threads << " threads";
    }
    // Worked in the caller's storage: the same bytes, and the values are
    // given back as they were (or used up).
    for (int threads : {1, 3}) {
      opt.threads = threads;
      std::vector<uint16_t> mine = values;
      EXPECT_TRUE(same(tbgen::compress_in_place(mine, opt, c.wdl), one)) << threads << " threads";
      EXPECT_TRUE(mine == values) << threads << " threads";
      EXPECT_TRUE(same(tbgen::compress(std::move(mine), opt, c.wdl), one)) << threads << " threads";
    }
    // And it reads back as the values, whole and one at a time.
    std::vector<uint8_t> header{0};
    header.insert(header.end(), one.header.begin(), one.header.end());
    tbgen::Decoder d(header.data(), one.sparseIndex.data(), one.blockLengths.data(), one.data.data());
    EXPECT_TRUE(d.all_values(values.size()) == values);
    // The check without a decoded copy finds each wrong value once: in the
    // first block, the last, and one in between.
    std::vector<uint16_t> wrong = values;
    for (size_t i : {size_t(0), values.size() / 3, values.size() - 1}) wrong[i] ^= 1;
    for (int threads : {1, 3}) {
      EXPECT_EQ(d.mismatches(values.data(), values.size(), threads), 0u) << threads << " threads";
      EXPECT_EQ(d.mismatches(wrong.data(), values.size(), threads), 3u) << threads << " threads";
    }
    for (size_t i = 0; i < values.size(); i += 997) ASSERT_EQ(d.value(i), values[i]) << "value " << i;
  }
}

}  // namespace
