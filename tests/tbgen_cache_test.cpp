// The table writer's cache of solved tables: what a table keeps once it is
// only probed by larger endings, and which side to move those read.
// Built from the writer's sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chess.h"
#include "solve.h"

namespace {

using tbgen::Material;

Material material(const char *name) {
  Material m;
  EXPECT_TRUE(tbgen::parse_material(name, &m)) << name;
  return m;
}

// A probed table keeps outcome and mate distance together in one byte a
// position; every one reads back as solved, for both sides to move.
TEST(TbgenCache, PackedTablesReadBackEveryOutcomeAndMate) {
  tbgen::chess_init();
  for (const char *name : {"KPvK", "KRvK"}) {
    tbgen::Solver solver(1, true);
    auto t = solver.solve(material(name), true);
    std::vector<int> before[2];
    for (int c = 0; c < 2; c++)
      for (uint64_t i = 0; i < t->size; i++) before[c].push_back(t->outcome(c, i) << 13 | t->dtm(c, i));
    solver.trim(name);
    solver.release_unneeded({});
    for (int c = 0; c < 2; c++) {
      ASSERT_EQ(t->pairCode[c].size(), t->size) << name;
      EXPECT_TRUE(t->value[c].empty() && t->mate[c].empty() && t->packedOutcome[c].empty()) << name;
      uint64_t differ = 0, mates = 0;
      for (uint64_t i = 0; i < t->size; i++) {
        differ += before[c][i] != (t->outcome(c, i) << 13 | t->dtm(c, i));
        mates += t->dtm(c, i) > 0;
      }
      EXPECT_EQ(differ, 0u) << name << " side " << c;
      EXPECT_GT(mates, t->size / 10) << name << " side " << c;
    }
  }
}

// Written one after the other, each ending keeps of the tables before it
// only the sides to move that the ones still to come read (here down to
// three pieces): KPvK reads its promotions with black to move, and must
// come out as when solved alone.
TEST(TbgenCache, TablesKeepOnlyTheSidesStillRead) {
  tbgen::chess_init();
  tbgen::Solver alone(1, true);
  auto expected = alone.solve(material("KPvK"), true);
  tbgen::Solver run(1, true);
  run.set_release_from(3);
  const std::vector<const char *> order = {"KQvK", "KRvK", "KBvK", "KNvK", "KPvK"};
  for (size_t i = 0; i < order.size(); i++) {
    auto t = run.solve(material(order[i]), true);
    if (i + 1 == order.size()) {
      uint64_t differ = 0;
      for (int c = 0; c < 2; c++)
        for (uint64_t k = 0; k < t->size; k++)
          differ += t->outcome(c, k) != expected->outcome(c, k) || t->dtm(c, k) != expected->dtm(c, k) ||
                    t->zeroing_distance(c, k) != expected->zeroing_distance(c, k);
      EXPECT_EQ(differ, 0u);
    }
    run.trim(order[i]);
    std::vector<Material> remaining;
    for (size_t j = i + 1; j < order.size(); j++) remaining.push_back(material(order[j]));
    run.release_unneeded(remaining);
    if (i == 0) {
      EXPECT_TRUE(t->pairCode[0].empty()) << "white to move is never read";
      EXPECT_EQ(t->pairCode[1].size(), t->size);
    }
  }
}

// After a promotion the side that did not promote is to move, after a
// capture the side captured from; a table stored with the colours swapped
// is read with the sides swapped.
TEST(TbgenCache, ConversionsTellTheSideToMoveRead) {
  struct Case {
    const char *from, *to;
    int sides;  // bit 0 white to move, bit 1 black
  };
  const Case cases[] = {
      {"KRPvKR", "KQRvKR", 2},  // white promotes
      {"KRvKP", "KQvKR", 2},    // black promotes: stored as KQvKR, the rook's side black
      {"KRvKP", "KRvK", 2},     // the pawn captured
      {"KPvKP", "KQvKP", 2},    // either pawn promotes (KPvKQ is KQvKP swapped): the pawn's side moves
      {"KRPvKR", "KRvKR", 1},   // only black's rook taking the pawn leads there
      {"KRPvKR", "KRPvK", 2},   // white takes the rook
  };
  for (const Case &c : cases) {
    int sides = -1;
    for (const tbgen::Conversion &d : tbgen::direct_conversions(material(c.from)))
      if (d.mat.name() == c.to) sides = d.sides;
    EXPECT_EQ(sides, c.sides) << c.from << " -> " << c.to;
  }
}

}  // namespace
