// The table writer's own position index: one stored position per class of
// the board's symmetries, equal pieces counted once, five pieces included.
// Built from the writer's sources (it keeps its own board model).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "chess.h"
#include "solve.h"
#include "tbindex.h"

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

// A file's piece order: the leading group first, then the rest in the
// named order.
std::vector<int> file_codes(const Material &m, const tbgen::ConfigInfo &ci) {
  using namespace tbgen;
  std::vector<int> codes;
  if (ci.withPawns) {
    for (int color : {ci.leadingColor, ci.leadingColor ^ 1})
      for (int pc : m.pieces)
        if (pc == make_piece(color, PAWN)) codes.push_back(pc);
  } else {
    codes = {make_piece(WHITE, KING), make_piece(BLACK, KING)};
    for (int pc : m.pieces)
      if (!ci.kingPair && codes.size() < 3 && type_of(pc) != KING && m.count_of(pc) == 1) codes.push_back(pc);
  }
  for (int pc : m.pieces)
    if (std::count(codes.begin(), codes.end(), pc) < m.count_of(pc)) codes.push_back(pc);
  return codes;
}

// Sub-tables of a file's numbering: one without pawns, one per file of
// the leading pawn (a-d), or one per rank (2-7).
int subtables(tbgen::Encoding enc) { return enc == tbgen::ENC_PIECE ? 1 : enc == tbgen::ENC_FILE ? 4 : 6; }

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

// The files' index read backwards. Every entry names a placement that the
// file's own folding numbers there again (equal pieces listed on increasing
// squares, as the engine lists them), and every placement lands on an
// entry that names one of its images: so an entry is reached exactly when
// the placement it names is legal. The cases take the three leading
// groups (king pair, three single pieces that may stand on one diagonal
// with the kings touching, leading pawns by file and by rank, a mirrored
// pair of pawns on one rank) and both sides to move, with the colours
// interchangeable or not.
TEST(TbgenIndex, FileIndexReadsBackwards) {
  using namespace tbgen;
  chess_init();
  index_init();
  struct FileCase {
    const char *name;
    Encoding enc;
    uint64_t stride;  // every stride-th entry
  };
  const FileCase cases[] = {
      {"KRvK", ENC_PIECE, 1},  {"KBBvK", ENC_PIECE, 3}, {"KRvKN", ENC_PIECE, 61},
      {"KPvK", ENC_FILE, 1},   {"KPvK", ENC_RANK, 1},   {"KPPvK", ENC_FILE, 7},
      {"KPPvK", ENC_RANK, 7},  {"KPvKP", ENC_FILE, 5},  {"KNvKN", ENC_PIECE, 7},
  };
  std::mt19937_64 rng(16);
  for (const FileCase &c : cases) {
    Material m;
    ASSERT_TRUE(parse_material(c.name, &m));
    const ConfigInfo ci = config_info(m);
    const int n = m.count(), T = subtables(c.enc);
    const std::vector<int> codes = file_codes(m, ci);
    const int sides = ci.symmetric ? 1 : 2;
    std::vector<PieceEncoding> encs;
    for (int side = 0; side < 2; side++)
      for (int t = 0; t < T; t++) encs.push_back(setup_encoding(ci, c.enc, t, codes, 0, ci.pawnCounts[1] ? 1 : 15));
    // The placement as the engine lists it: by piece, squares increasing.
    auto listed = [&](const PieceEncoding &e, const int *p, int *pieces, int *squares) {
      std::vector<std::pair<int, int>> ps;
      for (int i = 0; i < n; i++) ps.push_back({e.pieceCodes[i], p[i]});
      std::sort(ps.begin(), ps.end());
      for (int i = 0; i < n; i++) pieces[i] = ps[size_t(i)].first, squares[i] = ps[size_t(i)].second;
    };
    for (int side = 0; side < sides; side++)
      for (int t = 0; t < T; t++) {
        const PieceEncoding &e = encs[size_t(side * T + t)];
        PlacementDecoder dec(ci, c.enc, t, e);
        for (uint64_t idx = 0; idx < e.size; idx += c.stride) {
          int p[8], pieces[8], squares[8];
          dec.placement(idx, p);
          uint64_t occupied = 0;
          for (int i = 0; i < n; i++) occupied |= uint64_t(1) << p[i];
          ASSERT_EQ(__builtin_popcountll(occupied), n) << c.name << " entry " << idx;
          listed(e, p, pieces, squares);
          Location loc = locate(ci, c.enc, encs, T, pieces, squares, n, side);
          ASSERT_EQ(loc.side, side) << c.name << " entry " << idx;
          ASSERT_EQ(loc.subtable, t) << c.name << " entry " << idx;
          ASSERT_EQ(loc.index, idx) << c.name << " sub-table " << t;
        }
      }
    // Placements, random and at the folding's edges, land on an image.
    std::vector<std::vector<int>> placements;
    for (int trial = 0; trial < 3000; trial++) {
      std::vector<int> sq(static_cast<size_t>(n));
      uint64_t used = 0;
      for (int i = 0; i < n; i++) {
        int s;
        do s = int(rng() % 64);
        while ((used >> s & 1) || (type_of(m.pieces[size_t(i)]) == PAWN && (s < 8 || s >= 56)));
        sq[size_t(i)] = s, used |= uint64_t(1) << s;
      }
      const int a = sq[size_t(std::find(m.pieces.begin(), m.pieces.end(), make_piece(WHITE, KING)) - m.pieces.begin())];
      const int b = sq[size_t(std::find(m.pieces.begin(), m.pieces.end(), make_piece(BLACK, KING)) - m.pieces.begin())];
      if (std::abs((a & 7) - (b & 7)) > 1 || std::abs((a >> 3) - (b >> 3)) > 1) placements.push_back(sq);  // kings apart
    }
    const std::vector<int> diagonal = {0, 9, 18, 27, 36, 45, 54, 63}, pawnRow = {17, 22, 41, 46, 10, 13};
    for (int first = 0; first < 4; first++) {  // everything on the long diagonals, or a mirrored pair
      std::vector<int> sq(static_cast<size_t>(n));
      for (int i = 0; i < n; i++)
        sq[size_t(i)] = type_of(m.pieces[size_t(i)]) == PAWN ? pawnRow[size_t(i + first) % 6]
                        : first & 1 ? diagonal[size_t(i + first) % 8] ^ 7
                                    : diagonal[size_t(i + 2 * first) % 8];
      placements.push_back(sq);
    }
    for (const std::vector<int> &sq : placements)
      for (int stm = 0; stm < sides; stm++) {
        Location loc = locate(ci, c.enc, encs, T, m.pieces.data(), sq.data(), n, stm);
        const PieceEncoding &e = encs[size_t(loc.side * T + loc.subtable)];
        int p[8];
        PlacementDecoder(ci, c.enc, loc.subtable, e).placement(loc.index, p);
        std::vector<int> back(static_cast<size_t>(n));
        std::vector<bool> taken(static_cast<size_t>(n), false);
        for (int i = 0; i < n; i++)
          for (int j = 0; j < n; j++)
            if (!taken[size_t(j)] && m.pieces[size_t(j)] == e.pieceCodes[size_t(i)]) {
              back[size_t(j)] = p[i], taken[size_t(j)] = true;
              break;
            }
        bool found = false;
        for (int s = 0; s < (ci.withPawns ? 2 : 8) && !found; s++) found = as_set(m, image(sq, s)) == as_set(m, back);
        EXPECT_TRUE(found) << c.name << " stm " << stm;
      }
  }
}

// Counting through a stretch of entries gives the placements that decoding
// each entry on its own gives, whichever digit varies fastest: the leading
// group, a single piece with others counted after it (which then steps to
// the next free square), a pair, or the other colour's pawns. The stretches
// cross the wraps of the fastest digits and the ends of the sub-tables.
TEST(TbgenIndex, CountingThroughEntriesMatchesDecoding) {
  using namespace tbgen;
  chess_init();
  index_init();
  struct RangeCase {
    const char *name;
    Encoding enc;
    int order, order2;
  };
  const RangeCase cases[] = {
      {"KRBvKR", ENC_PIECE, 0, 15}, {"KRBvKR", ENC_PIECE, 1, 15}, {"KRBvKR", ENC_PIECE, 2, 15},
      {"KQvKR", ENC_PIECE, 1, 15},  {"KRRvKB", ENC_PIECE, 1, 15}, {"KBNvKR", ENC_PIECE, 1, 15},
      {"KRPvKR", ENC_FILE, 1, 15},  {"KPPvKR", ENC_FILE, 1, 15},  {"KBPvKP", ENC_FILE, 1, 0},
      {"KBPvKP", ENC_RANK, 2, 1},   {"KPvKP", ENC_FILE, 1, 0},
  };
  for (const RangeCase &c : cases) {
    Material m;
    ASSERT_TRUE(parse_material(c.name, &m));
    const ConfigInfo ci = config_info(m);
    const int n = m.count(), T = subtables(c.enc);
    const std::vector<int> codes = file_codes(m, ci);
    for (int t = 0; t < T; t++) {
      const PieceEncoding e = setup_encoding(ci, c.enc, t, codes, c.order, c.order2);
      PlacementDecoder dec(ci, c.enc, t, e);
      constexpr uint64_t Length = 20000;
      for (uint64_t begin : {uint64_t(0), e.size / 3, e.size > Length ? e.size - Length : 0}) {
        const uint64_t end = std::min(e.size, begin + Length);
        uint64_t next = begin, wrong = 0;
        dec.for_range(begin, end, [&](uint64_t idx, const int *p) {
          int want[8];
          dec.placement(idx, want);
          wrong += idx != next++ || !std::equal(p, p + n, want);
        });
        EXPECT_EQ(next, end) << c.name << " order " << c.order << " sub-table " << t;
        EXPECT_EQ(wrong, 0u) << c.name << " order " << c.order << " sub-table " << t << " from " << begin;
      }
    }
  }
}

}  // namespace
