// The table writer's own position index: one stored position per class of
// the board's symmetries, equal pieces counted once, five pieces included.
// Built from the writer's sources (it keeps its own board model).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "chess.h"
#include "solve.h"

namespace {

using tbgen::Material;
using tbgen::Table;

// The placement after symmetry s: bit 0 mirrors the files, bit 1 the
// ranks, bit 2 then swaps files and ranks.
std::vector<int> image(const std::vector<int> &sq, int s) {
  std::vector<int> out;
  for (int x : sq) {
    int t = x ^ (s & 1 ? 7 : 0) ^ (s & 2 ? 56 : 0);
    out.push_back(s & 4 ? 8 * (t & 7) + (t >> 3) : t);
  }
  return out;
}

// The position as a set of (piece, square): equal pieces in any order.
std::multiset<std::pair<int, int>> as_set(const Material &m, const std::vector<int> &sq) {
  std::multiset<std::pair<int, int>> s;
  for (int i = 0; i < m.count(); i++) s.insert({m.pieces[i], sq[i]});
  return s;
}

bool kings_apart(const Table &t, const std::vector<int> &sq) {
  int a = sq[t.kingSlot[0]], b = sq[t.kingSlot[1]];
  return std::abs((a & 7) - (b & 7)) > 1 || std::abs((a >> 3) - (b >> 3)) > 1;
}

struct Case {
  const char *name;
  uint64_t size;       // stored positions per side to move
  uint64_t slices;     // pawn structures kept (1 without pawns)
};

const Case Cases[] = {
    {"KRBvKR", 462ull * 64 * 64 * 64, 1},
    {"KRRvKB", 462ull * 64 * 64 * 64, 1},
    {"KRPvKP", 1128ull * 64 * 64 * 64, 1128},    // 48 x 47 structures, none its own mirror image
    {"KPPvKP", 25944ull * 64 * 64, 25944},       // C(48,2) x 46 / 2
    {"KPPvK", 576ull * 64 * 64, 576},            // (C(48,2) + 24 mirrored pairs) / 2
};

TEST(TbgenIndex, SymmetricImagesShareOneStoredPosition) {
  tbgen::chess_init();
  std::mt19937_64 rng(14);
  for (const Case &c : Cases) {
    Material m;
    ASSERT_TRUE(tbgen::parse_material(c.name, &m));
    Table t;
    t.set_layout(m);
    EXPECT_EQ(t.size, c.size) << c.name;
    EXPECT_EQ(t.pawns ? t.slicePawns.size() : 1, c.slices) << c.name;
    const int n = m.count();
    for (int trial = 0; trial < 20000; trial++) {
      std::vector<int> sq(n);
      uint64_t used = 0;
      for (int i = 0; i < n; i++) {
        int s;
        do s = int(rng() % 64);
        while ((used >> s & 1) || (tbgen::type_of(m.pieces[i]) == tbgen::PAWN && (s < 8 || s >= 56)));
        sq[i] = s, used |= uint64_t(1) << s;
      }
      if (!kings_apart(t, sq)) continue;
      const uint64_t idx = t.index(sq.data());
      ASSERT_LT(idx, t.size) << c.name;
      // Every image, with equal pieces in either order, is stored there.
      for (int s = 0; s < (t.pawns ? 2 : 8); s++) {
        std::vector<int> img = image(sq, s);
        for (auto [first, count] : t.groups) std::reverse(img.begin() + first, img.begin() + first + count);
        EXPECT_EQ(t.index(img.data()), idx) << c.name << " symmetry " << s;
      }
      // The stored position is one of the images, and stands for itself.
      std::vector<int> back(n);
      t.decode(idx, back.data());
      EXPECT_EQ(t.index(back.data()), idx) << c.name;
      bool found = false;
      for (int s = 0; s < (t.pawns ? 2 : 8) && !found; s++) found = as_set(m, image(sq, s)) == as_set(m, back);
      EXPECT_TRUE(found) << c.name;
    }
  }
}

// Over one king placement of KRRvKB (apart, off the diagonals) every set of
// squares of the other pieces is stored exactly once: the two rooks in
// either order are one position.
TEST(TbgenIndex, EqualPiecesAreStoredOnce) {
  tbgen::chess_init();
  Material m;
  ASSERT_TRUE(tbgen::parse_material("KRRvKB", &m));
  Table t;
  t.set_layout(m);
  std::vector<int> sq(m.count());
  sq[t.kingSlot[0]] = 1, sq[t.kingSlot[1]] = 30;  // b1, g4
  const uint64_t first = t.index(sq.data()) / t.kingWeight * t.kingWeight;
  uint64_t stored = 0;
  std::vector<int> back(m.count());
  for (uint64_t idx = first; idx < first + t.kingWeight; idx++) {
    t.decode(idx, back.data());
    uint64_t occ = 0;
    for (int s : back) occ |= uint64_t(1) << s;
    if (__builtin_popcountll(occ) == m.count() && t.index(back.data()) == idx) stored++;
  }
  EXPECT_EQ(stored, 62ull * 61 / 2 * 60);  // the rooks' pair, then the bishop
}

}  // namespace
