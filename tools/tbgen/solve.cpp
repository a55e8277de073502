// korvale-tbgen: retrograde analysis of one ending, slice by slice.
#include "solve.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <functional>
#include <queue>
#include <thread>

#include "threads.h"

namespace tbgen {

namespace {

constexpr uint16_t NO_WIN = 0xFFFF;  // no move reaches a lost position (yet)

constexpr uint16_t pack(Outcome o, int dtm) { return uint16_t(o << 13 | dtm); }

// What the exits of a position not won through them reach, kept in its
// mate distance until the mate search: the slowest mate (low bits), marked
// EXIT_LOSS, and whether a capture is that slow.
constexpr uint16_t EXIT_MATE = 8191, EXIT_SLOW_CAPTURE = 0x4000, EXIT_LOSS = 0x8000;

Bitboard occupancy(const int *squares, int n) {
  Bitboard b = 0;
  for (int i = 0; i < n; i++) b |= bit(squares[i]);
  return b;
}

bool attacked_by(const int *pieces, const int *squares, int n, int color, int target, Bitboard occ) {
  for (int i = 0; i < n; i++)
    if (color_of(pieces[i]) == color && squares[i] != target && (attacks(pieces[i], squares[i], occ) & bit(target)))
      return true;
  return false;
}

int king_square(const int *pieces, const int *squares, int n, int color) {
  for (int i = 0; i < n; i++)
    if (pieces[i] == make_piece(color, KING)) return squares[i];
  return -1;
}

// Is `color`'s king safe on the board `squares` with occupancy `occ`, the
// piece in slot `skip` (just captured, or -1) taking no part?
bool king_safe(const int *pieces, const int *squares, int n, int color, Bitboard occ, int skip) {
  int ks = king_square(pieces, squares, n, color);
  for (int j = 0; j < n; j++)
    if (j != skip && color_of(pieces[j]) != color && (attacks(pieces[j], squares[j], occ) & bit(ks))) return false;
  return true;
}

// Does `color` have a legal move other than an en passant capture?
bool has_legal_move(const int *pieces, const int *squares, int n, int color) {
  Bitboard occ = 0, own = 0;
  for (int k = 0; k < n; k++) {
    occ |= bit(squares[k]);
    if (color_of(pieces[k]) == color) own |= bit(squares[k]);
  }
  auto legal = [&](int i, int to) {
    int moved[8], cap = -1;
    for (int k = 0; k < n; k++) {
      moved[k] = squares[k];
      if (k != i && squares[k] == to) cap = k;
    }
    moved[i] = to;
    return king_safe(pieces, moved, n, color, (occ & ~bit(squares[i])) | bit(to), cap);
  };
  for (int i = 0; i < n; i++) {
    if (color_of(pieces[i]) != color) continue;
    int from = squares[i];
    if (type_of(pieces[i]) == PAWN) {
      int push = color == WHITE ? 8 : -8;
      if (!(occ & bit(from + push))) {
        if (legal(i, from + push)) return true;
        if (rank_of(from) == (color == WHITE ? 1 : 6) && !(occ & bit(from + 2 * push)) && legal(i, from + 2 * push))
          return true;
      }
      for (Bitboard b = pawn_attacks(color, from) & occ & ~own; b; b &= b - 1)
        if (legal(i, __builtin_ctzll(b))) return true;
      continue;
    }
    for (Bitboard b = attacks(pieces[i], from, occ) & ~own; b; b &= b - 1)
      if (legal(i, __builtin_ctzll(b))) return true;
  }
  return false;
}

// The better of two results for the side to move: the higher outcome; among
// wins the quicker mate, among losses the slower one.
uint16_t better(uint16_t a, uint16_t b) {
  int oa = a >> 13, ob = b >> 13;
  bool winA = oa >= CURSED_WIN, winB = ob >= CURSED_WIN;
  int outcome = std::max(oa, ob);
  int dtm = 0;
  if (winA || winB)
    dtm = winA && winB ? std::min(a & 8191, b & 8191) : winA ? a & 8191 : b & 8191;
  else if (oa < DRAW && ob < DRAW)
    dtm = std::max(a & 8191, b & 8191);
  return pack(Outcome(outcome), outcome == DRAW ? 0 : dtm);
}

// Where a position converted by a capture or promotion is found: the smaller
// table (null for the bare kings, a draw), whether its colours are swapped
// relative to ours, and the table slot that each of our pieces goes to.
struct Link {
  const Table *table = nullptr;
  bool swap = false;
  int slot[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

uint16_t link_value(const Link &link, const int *squares, int n, int stmAfter) {
  if (!link.table) return pack(DRAW, 0);
  int childSquares[8];
  int flip = link.swap ? 56 : 0;
  for (int i = 0; i < n; i++)
    if (link.slot[i] >= 0) childSquares[link.slot[i]] = squares[i] ^ flip;
  uint64_t idx = link.table->index(childSquares);
  const int stm = stmAfter ^ int(link.swap);
  return pack(link.table->outcome(stm, idx), link.table->dtm(stm, idx));
}

// The eight symmetries of the board as square maps: bit 0 mirrors the
// files, bit 1 the ranks, bit 2 then swaps files and ranks.
struct Symmetries {
  uint8_t map[8][64];
  // Stored king pairs without pawns: the white king on a1-d1-d4 and, when
  // it stands on the diagonal, the black king on or below it; the kings
  // apart.
  int16_t pairIndex[64][64];
  uint8_t pairSquares[462][2];
  // For every placement of the two kings, the symmetries (one, or two when
  // both kings stand on one long diagonal) that bring it to a stored pair.
  uint8_t count[64][64];
  uint8_t sym[64][64][2];

  Symmetries() {
    for (int s = 0; s < 8; s++)
      for (int sq = 0; sq < 64; sq++) {
        int t = sq ^ (s & 1 ? 7 : 0) ^ (s & 2 ? 56 : 0);
        map[s][sq] = uint8_t(s & 4 ? 8 * file_of(t) + rank_of(t) : t);
      }
    auto apart = [](int a, int b) { return std::abs(file_of(a) - file_of(b)) > 1 || std::abs(rank_of(a) - rank_of(b)) > 1; };
    auto stored = [&](int wk, int bk) {
      if (file_of(wk) > 3 || rank_of(wk) > file_of(wk) || !apart(wk, bk)) return false;
      return rank_of(wk) != file_of(wk) || rank_of(bk) <= file_of(bk);
    };
    int k = 0;
    for (int wk = 0; wk < 64; wk++)
      for (int bk = 0; bk < 64; bk++) {
        pairIndex[wk][bk] = -1;
        if (stored(wk, bk)) pairSquares[k][0] = uint8_t(wk), pairSquares[k][1] = uint8_t(bk), pairIndex[wk][bk] = int16_t(k++);
      }
    assert(k == 462);
    for (int wk = 0; wk < 64; wk++)
      for (int bk = 0; bk < 64; bk++) {
        count[wk][bk] = 0;
        for (int s = 0; s < 8; s++)
          if (stored(map[s][wk], map[s][bk])) sym[wk][bk][count[wk][bk]++] = uint8_t(s);
      }
  }
};

const Symmetries &symmetries() {
  static const Symmetries s;
  return s;
}

// The squares strictly between two squares on one rank, file or diagonal
// (none for squares not on one line): where a piece can block a check or
// stay when pinned.
struct Between {
  Bitboard squares[64][64] = {};
  Between() {
    for (int a = 0; a < 64; a++)
      for (int df = -1; df <= 1; df++)
        for (int dr = -1; dr <= 1; dr++) {
          if (!df && !dr) continue;
          Bitboard b = 0;
          for (int f = file_of(a) + df, r = rank_of(a) + dr; f >= 0 && f < 8 && r >= 0 && r < 8; f += df, r += dr) {
            squares[a][8 * r + f] = b;
            b |= bit(8 * r + f);
          }
        }
  }
};

const Between &between() {
  static const Between b;
  return b;
}

// Drops the repeats from a list of indices of positions reached from one
// position, of which only those marked `turned` (stored through a symmetry)
// can repeat another: the others are distinct placements stored as they
// stand. Returns the number kept.
int drop_repeats(uint64_t *list, const bool *turned, int count) {
  uint64_t turnedKept[256];
  int kept = 0, turnedCount = 0;
  for (int k = 0; k < count; k++) {
    const uint64_t x = list[k];
    bool repeat = false;
    if (turned[k])
      for (int j = 0; j < kept && !repeat; j++) repeat = list[j] == x;
    else
      for (int j = 0; j < turnedCount && !repeat; j++) repeat = turnedKept[j] == x;
    if (repeat) continue;
    if (turned[k]) turnedKept[turnedCount++] = x;
    list[kept++] = x;
  }
  return kept;
}

constexpr uint64_t NO_INDEX = ~uint64_t(0);

// Sorts the few squares of a group of equal pieces (two or three, as a
// rule), faster than a general sort at this size.
inline void sort_group(int *a, int count) {
  for (int i = 1; i < count; i++)
    for (int j = i; j > 0 && a[j - 1] > a[j]; j--) std::swap(a[j - 1], a[j]);
}

}  // namespace

void Table::set_layout(const Material &m) {
  mat = m;
  n = m.count();
  pawns = m.has_pawns();
  pawnSlots.clear(), pieceSlots.clear(), groups.clear();
  for (int i = 0; i < n; i++) {
    if (m.pieces[i] == make_piece(WHITE, KING)) kingSlot[WHITE] = i;
    if (m.pieces[i] == make_piece(BLACK, KING)) kingSlot[BLACK] = i;
  }
  for (int i = 0; i < n; i++) {
    if (type_of(m.pieces[i]) == PAWN)
      pawnSlots.push_back(i);
    else if (pawns || type_of(m.pieces[i]) != KING)
      pieceSlots.push_back(i);
    int j = i;
    while (j + 1 < n && m.pieces[j + 1] == m.pieces[i]) j++;
    if (j > i && (i == 0 || m.pieces[i - 1] != m.pieces[i])) groups.push_back({i, j - i + 1});
  }
  uint64_t w = 1;
  mult.fill(0);
  for (int i : pieceSlots) mult[i] = w, w *= 64;
  sliceOf.clear(), slicePawns.clear();
  if (!pawns) {
    kingWeight = w;
    sliceSize = size = 462 * w;
    return;
  }
  sliceSize = w;
  // Pawn structures: squares increasing within each group of equal pawns,
  // the orientation whose key reads smaller; most advanced first.
  uint64_t keys = 1;
  for (size_t k = 0; k < pawnSlots.size(); k++) keys *= 64;
  sliceOf.assign(keys, -1);
  struct Structure {
    std::array<int8_t, 8> squares;
    int advance;
  };
  std::vector<Structure> all;
  int sq[8] = {};
  auto key_of = [&](const int *s) {
    uint64_t key = 0, f = 1;
    for (int i : pawnSlots) key += s[i] * f, f *= 64;
    return key;
  };
  auto rec = [&](auto &&self, size_t k) -> void {
    if (k == pawnSlots.size()) {
      int mirrored[8];
      for (int i = 0; i < n; i++) mirrored[i] = sq[i] ^ 7;
      for (auto [first, count] : groups) std::sort(mirrored + first, mirrored + first + count);
      if (key_of(mirrored) < key_of(sq)) return;
      Structure s{};
      s.advance = 0;
      for (int i : pawnSlots) {
        s.squares[i] = int8_t(sq[i]);
        s.advance += color_of(mat.pieces[i]) == WHITE ? rank_of(sq[i]) : 7 - rank_of(sq[i]);
      }
      all.push_back(s);
      return;
    }
    int i = pawnSlots[k];
    bool follows = k > 0 && mat.pieces[pawnSlots[k - 1]] == mat.pieces[i];
    for (int s = follows ? sq[pawnSlots[k - 1]] + 1 : 8; s < 56; s++) {
      bool used = false;
      for (size_t j = 0; j < k; j++) used |= sq[pawnSlots[j]] == s;
      if (!used) sq[i] = s, self(self, k + 1);
    }
  };
  rec(rec, 0);
  std::stable_sort(all.begin(), all.end(), [](const Structure &a, const Structure &b) { return a.advance > b.advance; });
  for (const Structure &s : all) {
    for (int i : pawnSlots) sq[i] = s.squares[i];
    sliceOf[key_of(sq)] = int32_t(slicePawns.size());
    slicePawns.push_back(s.squares);
  }
  size = slicePawns.size() * sliceSize;
}

uint64_t Table::index(const int *squares, bool *turned) const {
  int t[8];
  if (!pawns) {
    const Symmetries &S = symmetries();
    const int wk = squares[kingSlot[WHITE]], bk = squares[kingSlot[BLACK]];
    const int count = S.count[wk][bk];
    // Without equal pieces every piece keeps its digit: the index is read
    // off the squares as the symmetry maps them.
    if (groups.empty()) {
      uint64_t best = NO_INDEX;
      int chosen = 0;
      for (int c = 0; c < count; c++) {
        const int s = S.sym[wk][bk][c];
        const uint8_t *map = S.map[s];
        uint64_t idx = uint64_t(S.pairIndex[map[wk]][map[bk]]) * kingWeight;
        for (int i : pieceSlots) idx += map[squares[i]] * mult[i];
        if (idx < best) best = idx, chosen = s;
      }
      if (turned) *turned = chosen != 0;
      return best;
    }
    uint64_t best = NO_INDEX;
    int chosen = 0;
    for (int c = 0; c < count; c++) {
      const uint8_t *map = S.map[S.sym[wk][bk][c]];
      for (int i = 0; i < n; i++) t[i] = map[squares[i]];
      for (auto [first, cnt] : groups) sort_group(t + first, cnt);
      uint64_t idx = uint64_t(S.pairIndex[map[wk]][map[bk]]) * kingWeight;
      for (int i : pieceSlots) idx += t[i] * mult[i];
      if (idx < best) best = idx, chosen = S.sym[wk][bk][c];
    }
    if (turned) *turned = chosen != 0;
    return best;
  }
  int u[8];
  for (int i = 0; i < n; i++) t[i] = squares[i], u[i] = squares[i] ^ 7;
  for (auto [first, count] : groups) {
    sort_group(t + first, count);
    sort_group(u + first, count);
  }
  uint64_t key = 0, mirrorKey = 0, f = 1;
  for (int i : pawnSlots) key += t[i] * f, mirrorKey += u[i] * f, f *= 64;
  bool mirror = mirrorKey < key || (mirrorKey == key && file_of(squares[kingSlot[WHITE]]) > 3);
  const int *v = mirror ? u : t;
  int slice = sliceOf[mirror ? mirrorKey : key];
  if (slice < 0) return NO_INDEX;
  uint64_t idx = uint64_t(slice) * sliceSize;
  for (int i : pieceSlots) idx += v[i] * mult[i];
  if (turned) *turned = mirror;
  return idx;
}

void Table::decode(uint64_t idx, int *squares) const {
  // Every square digit weighs a power of 64, and so does a pawn slice.
  uint64_t off = idx;
  if (pawns) {
    const auto &ps = slicePawns[idx >> __builtin_ctzll(sliceSize)];
    for (int i : pawnSlots) squares[i] = ps[i];
    off = idx & (sliceSize - 1);
  } else {
    const Symmetries &S = symmetries();
    const uint8_t *pair = S.pairSquares[off >> __builtin_ctzll(kingWeight)];
    squares[kingSlot[WHITE]] = pair[0], squares[kingSlot[BLACK]] = pair[1];
  }
  for (int i : pieceSlots) squares[i] = int(off >> __builtin_ctzll(mult[i]) & 63);
}

namespace {

// Per-position state of a slice while its outcomes are searched, kept in
// the position's value byte: PENDING until the position is decided, and
// what the moves leaving the slice reach. A decided position's byte holds
// its outcome instead.
enum : uint8_t {
  DRAW_EXIT = 1,      // a move leaving the slice draws
  WIN_ZERO_1 = 2,     // a move leaving the slice reaches a loss
  WIN_ZERO_101 = 4,   // ... a loss saved by the fifty-move rule
  LOSS_ZERO_1 = 8,    // ... a win
  LOSS_ZERO_101 = 16, // ... a win spoiled by the rule
  SLOW_CAPTURE = 64,  // while mate distances are searched: a lost position's slowest exit is a capture
  PENDING = 128
};
constexpr uint8_t WIN_EXIT = WIN_ZERO_1 | WIN_ZERO_101;

// What the moves of one position reach.
struct Analysis {
  bool inCheck = false, hasMove = false;
  uint8_t flags = 0;  // the exit bits above
  int moves = 0;      // distinct positions reached by quiet piece moves (staying in the slice)
  uint16_t winMate = NO_WIN;  // quickest mate through a move leaving the slice
  uint16_t lossMate = 0;      // slowest mate against us through such a move
  // Best capture outcome (bits 0-2), best pawn move outcome (3-5), slowest
  // losing capture in plies (6-15), all for the side to move.
  uint32_t info = 0;
};

}  // namespace

bool king_capturable(const int *pieces, const int *squares, int n, int stm) {
  int ksq = king_square(pieces, squares, n, stm ^ 1);
  return attacked_by(pieces, squares, n, stm, ksq, occupancy(squares, n));
}

bool in_check(const int *pieces, const int *squares, int n, int stm) {
  int ksq = king_square(pieces, squares, n, stm);
  return attacked_by(pieces, squares, n, stm ^ 1, ksq, occupancy(squares, n));
}

void Solver::trim(const std::string &name) {
  auto it = tables_.find(name);
  if (it == tables_.end()) return;
  for (int c = 0; c < 2; c++) {
    std::vector<uint8_t>().swap(it->second->zeroingCode[c]);
  }
  std::unordered_map<uint64_t, uint16_t>().swap(it->second->zeroingBeyond);
}

void Solver::pack_outcomes(Table &t) {
  if (t.value[0].empty() && t.value[1].empty()) return;
  if (!t.mate[0].empty() && !t.mate[1].empty() && pack_pairs(t)) return;
  for (int c = 0; c < 2; c++) {
    if (t.value[c].empty()) continue;
    std::vector<uint8_t> packed((t.size + 1) / 2);
    for (uint64_t i = 0; i < t.size; i++) packed[i >> 1] |= uint8_t((t.value[c][i] & 7) << 4 * (i & 1));
    t.packedOutcome[c] = std::move(packed);
    std::vector<uint8_t>().swap(t.value[c]);
  }
}

bool Solver::pack_pairs(Table &t) {
  // The 255 pairs of outcome and mate distance met most often get a code.
  std::vector<uint64_t> seen(1 << 16, 0);
  for (int c = 0; c < 2; c++)
    for (uint64_t i = 0; i < t.size; i++) seen[pack(Outcome(t.value[c][i] & 7), t.mate[c][i])]++;
  std::vector<uint32_t> byCount;
  for (uint32_t key = 0; key < seen.size(); key++)
    if (seen[key]) byCount.push_back(key);
  std::stable_sort(byCount.begin(), byCount.end(), [&](uint32_t a, uint32_t b) { return seen[a] > seen[b]; });
  uint64_t rare = 0;
  for (size_t k = 255; k < byCount.size(); k++) rare += seen[byCount[k]];
  // A rare pair costs a map entry (some 40 bytes): a few in a hundred keep
  // this below the outcomes and two-byte distances it replaces.
  if (rare > t.size / 32) return false;
  std::vector<uint8_t> codeOf(1 << 16, 255);
  for (size_t k = 0; k < byCount.size() && k < 255; k++) t.pairs[k] = uint16_t(byCount[k]), codeOf[byCount[k]] = uint8_t(k);
  for (int c = 0; c < 2; c++) {
    std::vector<uint8_t> code(t.size);
    for (uint64_t i = 0; i < t.size; i++) {
      const uint16_t key = pack(Outcome(t.value[c][i] & 7), t.mate[c][i]);
      code[i] = codeOf[key];
      if (code[i] == 255) t.pairBeyond[2 * i + uint64_t(c)] = key;
    }
    t.pairCode[c] = std::move(code);
    std::vector<uint8_t>().swap(t.value[c]);
    std::vector<uint16_t>().swap(t.mate[c]);
  }
  return true;
}

std::map<std::string, int> Solver::still_probed(const std::vector<Material> &remaining) const {
  // Each ending still to be written is solved again (its zeroing distances
  // are kept for its files), reading the tables it converts into; one of
  // those not cached yet is solved on the way and reads its own.
  std::map<std::string, int> probed;
  std::vector<std::string> expanded;
  auto visit = [&](auto &&self, const Material &m) -> void {
    const std::string name = canonical(m).name();
    if (std::find(expanded.begin(), expanded.end(), name) != expanded.end()) return;
    expanded.push_back(name);
    for (const Conversion &d : direct_conversions(m)) {
      const std::string dn = d.mat.name();
      if (d.mat.count() >= releaseFrom_) probed[dn] |= d.sides;
      if (!tables_.count(dn)) self(self, d.mat);
    }
  };
  for (const Material &r : remaining) visit(visit, r);
  return probed;
}

void Solver::release_unneeded(const std::vector<Material> &remaining) {
  const std::map<std::string, int> needed = still_probed(remaining);
  for (auto it = tables_.begin(); it != tables_.end();) {
    Table &t = *it->second;
    const auto need = needed.find(it->first);
    if (t.mat.count() >= releaseFrom_ && need == needed.end()) {
      it = tables_.erase(it);
      continue;
    }
    if (t.zeroingCode[0].empty()) {
      pack_outcomes(t);
      // A five-piece table is reached only by promotions, after which the
      // side that did not promote is to move: often one side alone is
      // still read.
      for (int c = 0; c < 2 && t.mat.count() >= releaseFrom_; c++)
        if (!(need->second >> c & 1)) {
          std::vector<uint8_t>().swap(t.packedOutcome[c]);
          std::vector<uint8_t>().swap(t.pairCode[c]);
          std::vector<uint16_t>().swap(t.mate[c]);
        }
    }
    ++it;
  }
}

uint64_t Solver::cached_bytes() const {
  uint64_t bytes = 0;
  for (const auto &[name, t] : tables_) {
    for (int c = 0; c < 2; c++)
      bytes += t->value[c].size() + t->packedOutcome[c].size() + t->mate[c].size() * sizeof(uint16_t) +
               t->pairCode[c].size() + t->zeroingCode[c].size();
    bytes += (t->pairBeyond.size() + t->zeroingBeyond.size()) * 40;
  }
  return bytes;
}

std::vector<Conversion> direct_conversions(const Material &m0) {
  const Material m = canonical(m0);
  const int n = m.count();
  std::vector<Conversion> out;
  // After a move of `mover`'s the other side is to move: in the smaller
  // table's own orientation, the side it is stored as.
  auto add = [&](const Material &after, int mover) {
    Material c = canonical(after);
    if (c.count() <= 2) return;
    const int side = (mover ^ 1) ^ int(c.pieces != after.pieces);
    for (Conversion &y : out)
      if (y.mat.pieces == c.pieces) {
        y.sides |= 1 << side;
        return;
      }
    out.push_back({c, 1 << side});
  };
  for (int j = 0; j < n; j++)
    if (type_of(m.pieces[j]) != KING) add(material_after(m, j, -1, 0), color_of(m.pieces[j]) ^ 1);
  for (int i = 0; i < n; i++) {
    if (type_of(m.pieces[i]) != PAWN) continue;
    const int mover = color_of(m.pieces[i]);
    for (int promo = KNIGHT; promo <= QUEEN; promo++) {
      int pc = make_piece(mover, promo);
      add(material_after(m, -1, i, pc), mover);
      for (int j = 0; j < n; j++)
        if (color_of(m.pieces[j]) != mover && type_of(m.pieces[j]) != KING) add(material_after(m, j, i, pc), mover);
    }
  }
  return out;
}

std::vector<Material> Solver::conversions(const Material &m0) const {
  std::vector<Material> out;
  std::vector<std::string> seen;
  auto rec = [&](auto &&self, const Material &m) -> void {
    Material c = canonical(m);
    if (c.count() <= 2 || std::find(seen.begin(), seen.end(), c.name()) != seen.end()) return;
    seen.push_back(c.name());
    for (const Conversion &d : direct_conversions(c)) self(self, d.mat);
    out.push_back(c);
  };
  rec(rec, m0);
  return out;
}

std::shared_ptr<Table> Solver::solve(const Material &m0, bool keepZeroing) {
  Material m = canonical(m0);
  if (m.count() <= 2) return nullptr;
  std::string name = m.name();
  auto it = tables_.find(name);
  if (it != tables_.end() && (!keepZeroing || !it->second->zeroingCode[0].empty())) return it->second;

  // Everything this ending converts into must be known first.
  for (const Conversion &d : direct_conversions(m)) solve(d.mat, false);

  auto t = std::make_shared<Table>();
  t->mat = m;
  tables_[name] = t;
  solve_table(*t, keepZeroing);
  // A table solved only to be probed keeps only what the probes read.
  if (!keepZeroing) trim(name), pack_outcomes(*t);
  return t;
}

void Solver::solve_table(Table &t, bool keepInfo) {
  const Material &m = t.mat;
  const int n = m.count();
  const int *pcs = m.pieces.data();
  const Symmetries &S = symmetries();
  const Between &B = between();

  t.set_layout(m);
  const size_t slices = t.pawns ? t.slicePawns.size() : 1;
  // A table of one slice gets its value and zeroing bytes when the slice's
  // outcomes are known (see Scratch::cell); the slices of a larger one are
  // solved into them in turn.
  for (int c = 0; c < 2; c++) {
    if (slices > 1) t.value[c].assign(t.size, 0), t.zeroingCode[c].assign(t.size, 0);
    if (mates_) t.mate[c].assign(t.size, 0);
  }
  t.zeroingBeyond.clear();
  Mutex beyondLock;

  // Links to the smaller tables, by (captured slot or -1, promoting slot or
  // -1, promotion type or 0), looked up on every capture and promotion.
  std::vector<Link> links(size_t(n + 1) * size_t(n + 1) * 6);
  auto link_slot = [n](int removed, int pawn, int promoted) {
    return (size_t(removed + 1) * size_t(n + 1) + size_t(pawn + 1)) * 6 + size_t(promoted);
  };
  auto make_link = [&](int removed, int pawn, int promoted) {
    Link link;
    Material after = material_after(m, removed, pawn, promoted ? make_piece(color_of(pcs[pawn]), promoted) : 0);
    Material c = canonical(after);
    if (c.count() > 2) {
      auto it = tables_.find(c.name());
      assert(it != tables_.end());
      link.table = it->second.get();
      link.swap = c.pieces != after.pieces;
      bool used[8] = {};
      for (int k = 0; k < n; k++) {
        if (k == removed) continue;
        int pc = k == pawn ? make_piece(color_of(pcs[k]), promoted) : pcs[k];
        if (link.swap) pc ^= 8;
        for (int s = 0; s < c.count(); s++)
          if (!used[s] && c.pieces[s] == pc) {
            used[s] = true, link.slot[k] = s;
            break;
          }
      }
    }
    links[link_slot(removed, pawn, promoted)] = link;
  };
  for (int j = 0; j < n; j++)
    if (type_of(pcs[j]) != KING) make_link(j, -1, 0);
  for (int i : t.pawnSlots)
    for (int promo = KNIGHT; promo <= QUEEN; promo++) {
      make_link(-1, i, promo);
      for (int j = 0; j < n; j++)
        if (color_of(pcs[j]) != color_of(pcs[i]) && type_of(pcs[j]) != KING) make_link(j, i, promo);
    }
  auto link_of = [&](int removed, int pawn, int promoted) -> const Link & {
    return links[link_slot(removed, pawn, promoted)];
  };

  // Pieces of a group of equal ones are sorted by the index; a move of one
  // of them goes through the full index even when nothing turns.
  bool grouped[8] = {};
  for (auto [first, count] : t.groups)
    for (int k = first; k < first + count; k++) grouped[k] = true;
  const int wks = t.kingSlot[WHITE], bks = t.kingSlot[BLACK];

  const uint64_t sliceSize = t.sliceSize;
  const uint64_t words = (2 * sliceSize + 63) / 64;
  // The move flags from what the best capture and the best pawn move
  // reach (bits 0-2 and 3-5 of `info`), for the outcome o.
  auto move_bits = [](uint32_t info, Outcome o) {
    return uint8_t(((info & 7) == o ? CAPTURE_KEEPS_OUTCOME : 0) | ((info >> 3 & 7) == o ? PAWN_MOVE_KEEPS_OUTCOME : 0));
  };
  // The best that a move leaving the slice reaches, from the same bits.
  auto best_exit = [](uint32_t info) { return int(std::max(info & 7, info >> 3 & 7)); };

  // The working memory of one slice being solved, reused from slice to
  // slice: every slice leaves its sets empty.
  struct Scratch {
    // Positions of a slice are numbered p = side to move x sliceSize + offset.
    // While the outcomes are searched, each position's value byte (low) and
    // zeroing byte (high) share one cell, by side to move: a predecessor's
    // state and move count then come from memory together. The cells go to
    // the table's arrays when the slice's outcomes are known.
    std::vector<uint16_t> cell[2];
    // While mate distances are searched, count[p]: the quiet successors
    // whose distance is not known yet. (The outcome search keeps its
    // counts in the zeroing bytes.)
    std::vector<uint8_t> count;
    // The positions to decide at the level being visited, at the next one,
    // and at level 101 (where the rule's exits come in), one bit each.
    std::vector<uint64_t> frontier[3];
    std::atomic<uint64_t> frontierSize[3];
    // Per set, one bit for each word of it that may hold positions, so that
    // a level's passes skip the empty stretches of a large table.
    std::vector<uint64_t> touched[3];
  };

  // Solves one slice with `sliceThreads` threads; only a `reporting` call
  // tells the progress.
  auto solve_slice = [&](size_t sliceNo, int sliceThreads, Scratch &scratch, bool reporting) {
    std::vector<uint8_t> &count = scratch.count;
    std::vector<uint64_t> *frontier = scratch.frontier;
    std::atomic<uint64_t> *frontierSize = scratch.frontierSize;
    std::vector<uint64_t> *touched = scratch.touched;
    if (frontier[0].empty())
      for (int set = 0; set < 3; set++) frontier[set].assign(words, 0), touched[set].assign((words + 63) / 64, 0);
    // Every cell is written by the first pass.
    for (int c = 0; c < 2; c++) scratch.cell[c].resize(sliceSize);
    uint16_t *cell[2] = {scratch.cell[0].data(), scratch.cell[1].data()};
    auto cell_of = [&](uint64_t p) -> uint16_t & { return p < sliceSize ? cell[0][p] : cell[1][p - sliceSize]; };
    auto cell_ref = [&](uint64_t p) { return std::atomic_ref<uint16_t>(cell_of(p)); };
    // Enters p in a set, counting it in `added` (per thread) when new.
    auto enter = [&](int set, uint64_t p, uint64_t *added) {
      const uint64_t b = uint64_t(1) << (p & 63), w = p >> 6;
      const uint64_t before = std::atomic_ref<uint64_t>(frontier[set][w]).fetch_or(b, std::memory_order_relaxed);
      if (before & b) return;
      added[set]++;
      if (!before) std::atomic_ref<uint64_t>(touched[set][w >> 6]).fetch_or(uint64_t(1) << (w & 63), std::memory_order_relaxed);
    };
    auto add_sizes = [&](const uint64_t *added) {
      for (int set = 0; set < 3; set++)
        if (added[set]) frontierSize[set].fetch_add(added[set], std::memory_order_relaxed);
    };
    // Runs fn(from, to, thread) over [0, total) in chunks on the slice's
    // threads (on the calling one alone when it has no others).
    auto parallel = [&](uint64_t total, const std::function<void(uint64_t, uint64_t, int)> &fn,
                        uint64_t chunk = 1 << 12) {
      int nt = std::max(1, std::min<int>(sliceThreads, int(total / chunk) + 1));
      if (nt == 1) {
        if (total) fn(0, total, 0);
        return;
      }
      std::atomic<uint64_t> next{0};
      auto run = [&](int thread) {
        for (uint64_t from; (from = next.fetch_add(chunk)) < total;) fn(from, std::min(total, from + chunk), thread);
      };
      run_workers(nt, run);
    };
    auto report = [&](const Table &tb, const char *stage, double fraction) {
      if (reporting) this->report(tb, stage, fraction);
    };

    const uint64_t base = sliceNo * sliceSize;
    // The slice's value bytes in the table, once its outcomes are known.
    uint8_t *value[2] = {nullptr, nullptr};
    auto byte_of = [&](uint64_t p) -> uint8_t & { return p < sliceSize ? value[0][p] : value[1][p - sliceSize]; };
    auto val = [&](uint64_t p) { return std::atomic_ref<uint8_t>(byte_of(p)); };
    // A pawn structure that is its own mirror image keeps the white king on
    // files a-d, so that king's moves may turn the board.
    bool selfMirrored = false;
    if (t.pawns) {
      int sq[8];
      t.decode(base, sq);
      for (int i : t.pawnSlots) sq[i] ^= 7;
      for (auto [first, cnt] : t.groups) std::sort(sq + first, sq + first + cnt);
      uint64_t key = 0, f = 1;
      for (int i : t.pawnSlots) key += sq[i] * f, f *= 64;
      selfMirrored = t.sliceOf[key] == int32_t(sliceNo);
    }
    // May the position after moving piece i to `to` (king squares wk, bk
    // before the move) need a symmetry to be stored?
    auto may_turn = [&](int i, int to, int wk, int bk) {
      if (t.pawns) return selfMirrored && i == wks && file_of(to) > 3;
      if (i == wks) wk = to;
      if (i == bks) bk = to;
      return S.count[wk][bk] != 1 || S.sym[wk][bk][0] != 0;
    };
    // Index of the position after a quiet move of piece i to `to` from the
    // stored position `idx` (squares `sq`, not changed on return). Most
    // moves need no symmetry: the index changes by one digit, or by the
    // king pair's number.
    auto moved_index = [&](int *sq, uint64_t idx, int i, int to, bool *turned) -> uint64_t {
      const int wk = sq[wks], bk = sq[bks];
      const bool king = i == wks || i == bks;
      if (!grouped[i]) {
        if (t.pawns ? !may_turn(i, to, wk, bk) : !king && S.count[wk][bk] == 1)
          return idx + (uint64_t(to) - uint64_t(sq[i])) * t.mult[i];
        if (!t.pawns && king) {
          int nw = i == wks ? to : wk, nb = i == wks ? bk : to;
          if (S.count[nw][nb] == 1 && S.sym[nw][nb][0] == 0)
            return idx + uint64_t(int64_t(S.pairIndex[nw][nb]) - S.pairIndex[wk][bk]) * t.kingWeight;
        }
      }
      const int at = sq[i];
      sq[i] = to;
      bool tu = false;
      uint64_t r = t.index(sq, &tu);
      *turned |= tu;
      sq[i] = at;
      return r;
    };
    const double fraction0 = double(sliceNo) / slices, share = 1.0 / slices;
    // Can two moves (or unmoves) of one side reach one stored position?
    // Only when they lead to mirror images of each other, and the other
    // side's pieces, which stay where they are, must then be their own
    // image. With pawns the one symmetry, the mirror between the a- and
    // h-sides, leaves no square in place, so the other side's king never
    // is; without pawns only the reflections in the two long diagonals
    // keep squares (those of the diagonal), so that king must stand on one
    // and the rest of its side must map onto itself.
    auto may_repeat = [&](const int *sq, int staying) {
      if (t.pawns) return false;
      const int ks = sq[staying == WHITE ? wks : bks];
      for (const uint8_t *map : {S.map[4], S.map[7]}) {
        if (map[ks] != ks) continue;
        bool itself = true;
        for (int k = 0; k < n && itself; k++) {
          if (color_of(pcs[k]) != staying) continue;
          bool found = false;
          for (int j = 0; j < n && !found; j++) found = pcs[j] == pcs[k] && sq[j] == map[sq[k]];
          itself = found;
        }
        if (itself) return true;
      }
      return false;
    };

    // The moves of the legal position `sq` (stored at base + off) with
    // `stm` to move: the outcomes and mate distances of the moves that
    // leave the slice (unless `exitsToo` is false) and, with `quietToo`,
    // the number of distinct positions that the quiet piece moves reach.
    // `att` holds each piece's attacks on the board as it stands (found
    // once for both sides to move by attacks_of()); `danger` is what the
    // opponent attacks through our king's square (danger_of()): our king
    // cannot step there, and it is in check if its own square is among
    // them.
    auto attacks_of = [&](const int *sq, Bitboard occ, Bitboard *att) {
      for (int k = 0; k < n; k++) att[k] = attacks(pcs[k], sq[k], occ);
    };
    auto danger_of = [&](const int *sq, Bitboard occ, int stm, const Bitboard *att) {
      // Only a piece that attacks the king sees further through it.
      const Bitboard king = bit(sq[stm == WHITE ? wks : bks]);
      Bitboard danger = 0;
      for (int k = 0; k < n; k++)
        if (color_of(pcs[k]) != stm) danger |= att[k] & king ? attacks(pcs[k], sq[k], occ & ~king) : att[k];
      return danger;
    };
    auto analyse = [&](int *sq, Bitboard occ, uint64_t off, int stm, bool quietToo, const Bitboard *att,
                       Bitboard danger, bool exitsToo = true) {
      Analysis a;
      const int ownKing = stm == WHITE ? wks : bks;
      a.inCheck = danger & bit(sq[ownKing]);
      int moves = 0;
      uint8_t quiet[256][2];  // the quiet piece moves: slot, destination
      bool turning = false;
      const bool mayRepeat = quietToo && may_repeat(sq, stm ^ 1);
      auto exit_to = [&](uint16_t r, bool capture) {
        Outcome o = Outcome(r >> 13);
        int d = (r & 8191) + 1;
        a.hasMove = true;
        uint32_t mine = 6 - o;  // the outcome for us
        uint32_t &info = a.info;
        if (capture) {
          info = std::max(info & 7, mine) | (info & ~7u);
          if (o == WIN || o == CURSED_WIN) info = std::max(info >> 6, uint32_t(d)) << 6 | (info & 63);
        } else {
          info = std::max(info >> 3 & 7, mine) << 3 | (info & ~56u);
        }
        if (o == LOSS || o == BLESSED_LOSS) {
          a.winMate = uint16_t(std::min<int>(a.winMate, d));
          a.flags |= o == LOSS ? WIN_ZERO_1 : WIN_ZERO_101;
        } else if (o == WIN || o == CURSED_WIN) {
          a.lossMate = uint16_t(std::max<int>(a.lossMate, d));
          a.flags |= o == WIN ? LOSS_ZERO_1 : LOSS_ZERO_101;
        } else {
          assert(o == DRAW);
          a.flags |= DRAW_EXIT;
        }
      };
      // The tables know no en passant rights, so after a double push
      // the opponent's en passant captures are added here; when they
      // are its only moves, the stored value (a stalemate) does not
      // count.
      auto with_en_passant = [&](uint16_t r, int i, const int *sq2, Bitboard occ2) -> uint16_t {
        const int them = stm ^ 1, to = sq2[i], passed = (sq[i] + to) / 2;
        bool any = false;
        uint16_t best = 0;
        for (int k = 0; k < n; k++) {
          if (pcs[k] != make_piece(them, PAWN) || rank_of(sq2[k]) != rank_of(to) ||
              std::abs(file_of(sq2[k]) - file_of(to)) != 1)
            continue;
          int sq3[8];
          for (int j = 0; j < n; j++) sq3[j] = sq2[j];
          sq3[k] = passed;
          Bitboard occ3 = (occ2 & ~bit(sq2[k]) & ~bit(to)) | bit(passed);
          if (!king_safe(pcs, sq3, n, them, occ3, i)) continue;
          uint16_t after = link_value(link_of(i, -1, 0), sq3, n, stm);
          uint16_t mine = pack(Outcome(6 - (after >> 13)), (after & 8191) + 1);
          best = any ? better(best, mine) : mine;
          any = true;
        }
        if (!any) return r;
        return has_legal_move(pcs, sq2, n, them) ? better(r, best) : best;
      };
      // Value after moving piece i to `to`, capturing the piece in slot
      // `cap` (or none) and promoting to `promo` (or not): each move is
      // tried on the board and dropped if it leaves the king in check.
      auto try_exit = [&](int i, int to, int cap, int promo) {
        int sq2[8];
        int pcs2[8];
        for (int k = 0; k < n; k++) sq2[k] = sq[k], pcs2[k] = pcs[k];
        sq2[i] = to;
        if (promo) pcs2[i] = make_piece(stm, promo);
        int ks = king_square(pcs2, sq2, n, stm);
        Bitboard occ2 = (occ & ~bit(sq[i])) | bit(to);
        for (int k = 0; k < n; k++)
          if (k != cap && color_of(pcs2[k]) != stm && (attacks(pcs2[k], sq2[k], occ2) & bit(ks))) return;
        if (cap < 0 && !promo) {
          // A pawn push stays in this ending, in a more advanced slice.
          uint64_t idx = t.index(sq2);
          uint16_t r = pack(t.outcome(stm ^ 1, idx), t.dtm(stm ^ 1, idx));
          if (to - sq[i] == 16 || sq[i] - to == 16) r = with_en_passant(r, i, sq2, occ2);
          exit_to(r, false);
        } else {
          exit_to(link_value(link_of(cap, promo ? i : -1, promo), sq2, n, stm ^ 1), cap >= 0);
        }
      };
      auto slot_on = [&](int s2) {
        for (int k = 0; k < n; k++)
          if (sq[k] == s2) return k;
        return -1;
      };
      // In check, a piece other than the king makes a quiet move only to
      // step between the king and the one checker (and not when it is
      // pinned, which a test on the board finds).
      const int ksq = sq[ownKing];
      Bitboard blocking = 0;
      if (a.inCheck) {
        int checkers = 0;
        for (int k = 0; k < n; k++)
          if (color_of(pcs[k]) != stm && (att[k] & bit(ksq))) checkers++, blocking = B.squares[ksq][sq[k]];
        if (checkers > 1) blocking = 0;
      }
      // Only a piece between the king and one of the opponent's sliders
      // may be pinned.
      Bitboard pinnable = 0;
      if (!a.inCheck && quietToo)
        for (int k = 0; k < n; k++)
          if (color_of(pcs[k]) != stm && type_of(pcs[k]) >= BISHOP && type_of(pcs[k]) <= QUEEN)
            pinnable |= B.squares[ksq][sq[k]];
      for (int i = 0; i < n; i++) {
        if (color_of(pcs[i]) != stm) continue;
        int from = sq[i];
        if (type_of(pcs[i]) == PAWN) {
          if (!exitsToo) continue;
          int push = stm == WHITE ? 8 : -8;
          bool lastRank = rank_of(from + push) == (stm == WHITE ? 7 : 0);
          auto pawn_to = [&](int to, int cap) {
            if (lastRank)
              for (int promo = KNIGHT; promo <= QUEEN; promo++) try_exit(i, to, cap, promo);
            else
              try_exit(i, to, cap, 0);
          };
          if (!(occ & bit(from + push))) {
            pawn_to(from + push, -1);
            if (rank_of(from) == (stm == WHITE ? 1 : 6) && !(occ & bit(from + 2 * push)))
              try_exit(i, from + 2 * push, -1, 0);
          }
          for (Bitboard b = pawn_attacks(stm, from) & occ; b; b &= b - 1) {
            int to = __builtin_ctzll(b), k = slot_on(to);
            if (color_of(pcs[k]) != stm) pawn_to(to, k);
          }
          continue;
        }
        const bool king = type_of(pcs[i]) == KING;
        const Bitboard reach = att[i];
        if (exitsToo)
          for (Bitboard b = reach & occ; b; b &= b - 1) {
            int to = __builtin_ctzll(b), k = slot_on(to);
            if (color_of(pcs[k]) != stm) try_exit(i, to, k, 0);
          }
        if (!quietToo) continue;
        // Where the piece's quiet moves (which stay in the slice) keep the
        // king safe. The king avoids what the opponent attacks. In check,
        // another piece must step between the king and the one checker;
        // out of check, a piece that shields nothing may go anywhere, one
        // that shields the king from a slider (a pinned piece) only along
        // the pin.
        Bitboard allowed = ~Bitboard(0);
        if (king)
          allowed = ~danger;
        else if (a.inCheck)
          allowed = blocking;
        else if (pinnable & bit(from))
          for (int k = 0; k < n; k++)
            if (color_of(pcs[k]) != stm && (attacks(pcs[k], sq[k], occ & ~bit(from)) & bit(ksq)))
              allowed = B.squares[ksq][sq[k]];
        Bitboard targets = reach & ~occ & allowed;
        // A blocking piece may itself be pinned: the board tells.
        if (!king && a.inCheck)
          for (Bitboard b = targets; b; b &= b - 1) {
            sq[i] = __builtin_ctzll(b);
            if (in_check(pcs, sq, n, stm)) targets &= ~(b & -b);
            sq[i] = from;
          }
        if (!targets) continue;
        a.hasMove = true;
        if (!mayRepeat) {
          moves += __builtin_popcountll(targets);
          continue;
        }
        // The kings stay where they are: the board turns after every quiet
        // move of this piece or after none.
        const bool pieceTurns = S.count[sq[wks]][sq[bks]] != 1 || S.sym[sq[wks]][sq[bks]][0] != 0;
        for (Bitboard b = targets; b; b &= b - 1) {
          const int to = __builtin_ctzll(b);
          quiet[moves][0] = uint8_t(i), quiet[moves][1] = uint8_t(to);
          moves++;
          turning |= king ? may_turn(i, to, sq[wks], sq[bks]) : pieceTurns;
        }
      }
      // Two moves may reach one stored position when the board turns
      // (mirror images of each other): count the positions.
      if (turning) {
        uint64_t seen[256];
        bool turned[256], any = false;
        for (int k = 0; k < moves; k++) {
          turned[k] = false;
          seen[k] = moved_index(sq, base + off, quiet[k][0], quiet[k][1], &turned[k]);
          any |= turned[k];
        }
        if (any) moves = drop_repeats(seen, turned, moves);
      }
      a.moves = moves;
      return a;
    };

    // The positions one quiet piece move before the one at p (squares
    // `sq`), each once, by slice number; returns how many.
    auto predecessors = [&](uint64_t p, int *sq, uint64_t *preds) {
      const int stm = p >= sliceSize;
      const uint64_t off = p - (stm ? sliceSize : 0);
      int mover = stm ^ 1;
      t.decode(base + off, sq);
      Bitboard occ = occupancy(sq, n);
      int np = 0;
      bool turned[256], any = false;
      const int wk = sq[wks], bk = sq[bks];
      // With the kings unmoved, the other pieces' unmoves mostly change one
      // square digit (as in moved_index()).
      const bool pieceDigit = t.pawns || S.count[wk][bk] == 1;
      for (int i = 0; i < n; i++) {
        if (color_of(pcs[i]) != mover || type_of(pcs[i]) == PAWN) continue;
        const bool king = i == wks || i == bks;
        const bool digit = !king && !grouped[i] && pieceDigit;
        // A king came from a square not next to the other king.
        const Bitboard froms = attacks(pcs[i], sq[i], occ) & ~occ & (king ? ~attack_tables::king[i == wks ? bk : wk] : ~Bitboard(0));
        for (Bitboard b = froms; b; b &= b - 1) {
          int from = __builtin_ctzll(b);
          turned[np] = false;
          preds[np] = digit ? base + off + (uint64_t(from) - uint64_t(sq[i])) * t.mult[i]
                            : moved_index(sq, base + off, i, from, &turned[np]);
          any |= turned[np++];
        }
      }
      if (any && may_repeat(sq, stm)) np = drop_repeats(preds, turned, np);
      for (int k = 0; k < np; k++) preds[k] = uint64_t(mover) * sliceSize + (preds[k] - base);
      return np;
    };

    // Forward pass: legality, the number of distinct positions that the
    // quiet moves reach, and what the moves leaving the slice reach. The
    // positions decided by those alone enter the first levels: mated at
    // 0, a zeroing move at 1 (or 101 when the rule spoils it).
    for (int set = 0; set < 3; set++) frontierSize[set] = 0;
    const int LEVEL0 = 0, LEVEL1 = 1, LEVEL101 = 2;
    std::atomic<uint64_t> legal{0}, analysed{0};
    auto init_range = [&](uint64_t from, uint64_t to, int thread) {
      int sq[8];
      uint64_t legalHere = 0, added[3] = {};
      for (uint64_t off = from; off < to; off++) {
        t.decode(base + off, sq);
        Bitboard occ = occupancy(sq, n);
        bool distinct = __builtin_popcountll(occ) == n;
        // Stored positions: equal pieces on increasing squares, and where
        // the kings leave a choice of symmetry, the one the index makes.
        bool stored = distinct;
        for (auto [first, cnt] : t.groups)
          for (int k = first + 1; k < first + cnt; k++) stored &= sq[k - 1] < sq[k];
        if (stored && (t.pawns ? selfMirrored && file_of(sq[wks]) > 3 : S.count[sq[wks]][sq[bks]] != 1))
          stored = t.index(sq) == base + off;
        Bitboard att[8], danger[2] = {0, 0};
        if (stored) {
          attacks_of(sq, occ, att);
          danger[WHITE] = danger_of(sq, occ, WHITE, att), danger[BLACK] = danger_of(sq, occ, BLACK, att);
        }
        for (int stm = 0; stm < 2; stm++) {
          uint64_t p = uint64_t(stm) * sliceSize + off;
          cell[stm][off] = 0;
          // The side not to move must not be in check.
          if (!stored || (danger[stm ^ 1] & bit(sq[stm == WHITE ? bks : wks]))) continue;
          Analysis a = analyse(sq, occ, off, stm, true, att, danger[stm]);
          legalHere++;
          // Until the position is decided its value byte keeps what the
          // captures and pawn moves reach, and its zeroing byte counts
          // the quiet moves.
          cell[stm][off] = uint16_t(PENDING | (a.info & 63) | uint8_t(a.moves) << 8);
          // The mate search later starts from what the exits reach; it
          // needs the quickest win through them or, failing that, the
          // slowest loss and whether a capture is that slow.
          if (mates_)
            t.mate[stm][base + off] =
                a.winMate != NO_WIN ? a.winMate
                                    : uint16_t(EXIT_LOSS | (int(a.info >> 6) == a.lossMate ? EXIT_SLOW_CAPTURE : 0) | a.lossMate);
          if (a.flags & WIN_ZERO_1)
            enter(LEVEL1, p, added);
          else if (a.flags & WIN_ZERO_101)
            enter(LEVEL101, p, added);
          else if (a.moves == 0 && !(a.flags & DRAW_EXIT)) {
            if (a.hasMove)
              enter(a.flags & LOSS_ZERO_101 ? LEVEL101 : LEVEL1, p, added);
            else if (a.inCheck)
              enter(LEVEL0, p, added);  // checkmated
          }
        }
      }
      legal += legalHere;
      add_sizes(added);
      // Progress from the calling thread only.
      uint64_t part = analysed += to - from;
      if (thread == 0) report(t, "init", fraction0 + share * double(part) / double(sliceSize));
    };
    report(t, "init", fraction0);
    parallel(sliceSize, init_range);

    // Backward search of the outcomes and the zeroing distances, one level
    // (the zeroing distance) at a time: every position of the level not
    // decided yet is decided, and the positions one quiet piece move
    // before it learn about it. A position next to a lost one is won one
    // level later; one whose last undecided successor is won is lost one
    // level later, or at 101 when its best exit is a win spoiled by the
    // rule. Threads share a level: a position only enters a later level's
    // set (atomic or) or takes one off a move count (atomic).
    std::atomic<uint64_t> done{0};
    int cur = LEVEL0, nxt = LEVEL1;
    // The positions one quiet move before p (found by predecessors()),
    // their cells already asked for from memory.
    struct Before {
      uint64_t p;
      int count;
      uint64_t preds[256];
    };
    auto find_before = [&](uint64_t p, Before &b) {
      int sq[8];
      b.p = p;
      b.count = predecessors(p, sq, b.preds);
      for (int k = 0; k < b.count; k++) __builtin_prefetch(&cell_of(b.preds[k]));
    };
    // Decides b.p at `level`, unless it is decided already; returns whether
    // it was. Its zeroing byte gets the distance once the level is done:
    // until then other threads may still take moves off its count, which
    // a decided position no longer reads.
    auto decide = [&](const Before &b, int level, uint64_t *added) {
      const uint64_t p = b.p;
      std::atomic_ref<uint16_t> c = cell_ref(p);
      const uint16_t x = c.load(std::memory_order_relaxed);
      const uint8_t f = uint8_t(x);
      if (!(f & PENDING)) return false;
      // A won position keeps an undecided successor (the lost one), so
      // its count never reaches 0.
      const bool lost = x >> 8 == 0 && best_exit(f) < CURSED_WIN;
      const Outcome o = lost ? (level <= 100 ? LOSS : BLESSED_LOSS) : (level <= 100 ? WIN : CURSED_WIN);
      c.store(uint16_t((x & 0xFF00) | o | (keepInfo ? move_bits(f, o) << 3 : 0)), std::memory_order_relaxed);
      for (int k = 0; k < b.count; k++) {
        const uint64_t q = b.preds[k];
        std::atomic_ref<uint16_t> cq = cell_ref(q);
        const uint8_t g = uint8_t(cq.load(std::memory_order_relaxed));
        if (!(g & PENDING)) continue;
        // A position that an exit draws or wins for is never lost, so its
        // count is never read: it is left as it is (the zeroing byte gets
        // its value when the position is decided, or 0 when drawn).
        if (lost)
          enter(nxt, q, added);
        else if (best_exit(g) < DRAW && cq.fetch_sub(0x100, std::memory_order_relaxed) >> 8 == 1)
          enter(best_exit(g) == BLESSED_LOSS && level + 1 < 101 ? LEVEL101 : nxt, q, added);
      }
      return true;
    };
    report(t, "solve", fraction0);
    for (int level = 0;; level++) {
      if (level == 101) {
        for (uint64_t w = 0; w < words; w++) frontier[cur][w] |= frontier[LEVEL101][w], frontier[LEVEL101][w] = 0;
        for (uint64_t &x : touched[cur]) x |= touched[LEVEL101][&x - touched[cur].data()];
        std::fill(touched[LEVEL101].begin(), touched[LEVEL101].end(), 0);
        frontierSize[cur] = frontierSize[cur] + frontierSize[LEVEL101];
        frontierSize[LEVEL101] = 0;
      }
      const uint64_t size = frontierSize[cur];
      if (size) {
        // Each position is decided while the predecessors of the next
        // one are on their way from memory. Only this thread changes its
        // words of the level's set, so a position that was decided before
        // leaves it by a plain write.
        const uint64_t stretches = touched[cur].size();
        parallel(stretches, [&](uint64_t from, uint64_t to, int) {
          uint64_t added[3] = {};
          Before before[2];
          int ahead = 0;
          bool waiting = false;
          auto settle = [&](const Before &b) {
            if (!decide(b, level, added)) frontier[cur][b.p >> 6] &= ~(uint64_t(1) << (b.p & 63));
          };
          for (uint64_t s = from; s < to; s++)
            for (uint64_t ws = touched[cur][s]; ws; ws &= ws - 1) {
              const uint64_t w = 64 * s + uint64_t(__builtin_ctzll(ws));
              for (uint64_t b = frontier[cur][w]; b; b &= b - 1) {
                find_before(w * 64 + uint64_t(__builtin_ctzll(b)), before[ahead]);
                if (waiting) settle(before[ahead ^ 1]);
                waiting = true, ahead ^= 1;
              }
            }
          if (waiting) settle(before[ahead ^ 1]);
          add_sizes(added);
        }, 1);
        // The level's positions get their zeroing distance.
        const int code = level <= 100 ? level : level - 100;
        parallel(stretches, [&](uint64_t from, uint64_t to, int) {
          for (uint64_t s = from; s < to; s++) {
            for (uint64_t ws = touched[cur][s]; ws; ws &= ws - 1) {
              const uint64_t w = 64 * s + uint64_t(__builtin_ctzll(ws));
              for (uint64_t b = frontier[cur][w]; b; b &= b - 1) {
                const uint64_t p = w * 64 + uint64_t(__builtin_ctzll(b));
                const int stm = p >= sliceSize;
                const uint64_t idx = base + p - (stm ? sliceSize : 0);
                uint16_t &x = cell_of(p);
                x = uint16_t((x & 0xFF) | std::min(code, 255) << 8);
                if (code >= 255) {
                  LockGuard g(beyondLock);
                  t.zeroingBeyond[2 * idx + uint64_t(stm)] = uint16_t(level);
                }
              }
              frontier[cur][w] = 0;
            }
            touched[cur][s] = 0;
          }
        }, 1);
        done += size;
        report(t, "solve", fraction0 + share * (mates_ ? 0.5 : 1.0) *
                                           std::min(1.0, double(done) / double(std::max<uint64_t>(legal.load(), 1))));
      }
      frontierSize[cur] = 0;
      if (frontierSize[nxt] == 0 && (level >= 101 || frontierSize[LEVEL101] == 0)) break;
      std::swap(cur, nxt);
    }
    // What is left undecided is drawn. The cells then go to the table's
    // value and zeroing bytes; a table of one slice gets those arrays only
    // now, one side to move at a time, each side's cells freed once read,
    // so that the cells and the arrays are never all held at once.
    if (slices == 1)
      for (int set = 0; set < 3; set++) std::vector<uint64_t>().swap(frontier[set]), std::vector<uint64_t>().swap(touched[set]);
    for (int stm = 0; stm < 2; stm++) {
      if (t.value[stm].empty()) t.value[stm].resize(t.size), t.zeroingCode[stm].resize(t.size);
      uint8_t *values = t.value[stm].data() + base, *zeroing = t.zeroingCode[stm].data() + base;
      parallel(sliceSize, [&](uint64_t from, uint64_t to, int) {
        for (uint64_t off = from; off < to; off++) {
          const uint16_t x = cell[stm][off];
          if (x & PENDING) {
            values[off] = uint8_t(DRAW | (keepInfo ? move_bits(x & 0xFF, DRAW) << 3 : 0));
            zeroing[off] = 0;
            if (mates_) t.mate[stm][base + off] = 0;
          } else {
            values[off] = uint8_t(x), zeroing[off] = uint8_t(x >> 8);
          }
        }
      });
      value[stm] = values;
      if (slices == 1) std::vector<uint16_t>().swap(scratch.cell[stm]);
    }

    // Distances to mate, ignoring the fifty-move rule, by a second backward
    // search over the won and lost positions now known: a won position
    // mates one ply after its quickest lost successor, a lost one is mated
    // one ply after its slowest won successor once all are known. The
    // value byte marks the positions still PENDING; levels are plies.
    if (mates_) {
      if (count.empty()) count.resize(2 * sliceSize);
      uint16_t *mate[2] = {t.mate[0].data() + base, t.mate[1].data() + base};
      auto mate_of = [&](uint64_t p) -> uint16_t & { return p < sliceSize ? mate[0][p] : mate[1][p - sliceSize]; };
      auto is_lost = [](uint8_t v) { return (v & 7) == LOSS || (v & 7) == BLESSED_LOSS; };
      using Pushes = std::vector<std::pair<uint16_t, uint32_t>>;
      std::vector<Pushes> pushes(std::max(1, threads_));
      std::vector<std::vector<uint32_t>> buckets;
      auto push = [&](int level, uint64_t p) {
        if (int(buckets.size()) <= level) buckets.resize(level + 1);
        buckets[level].push_back(uint32_t(p));
      };
      parallel(sliceSize, [&](uint64_t from, uint64_t to, int thread) {
        int sq[8];
        for (uint64_t off = from; off < to; off++) {
          if ((value[0][off] & 7) == DRAW && (value[1][off] & 7) == DRAW) continue;
          bool decoded = false;
          Bitboard occ = 0, att[8];
          for (int stm = 0; stm < 2; stm++) {
            uint8_t v = value[stm][off];
            if ((v & 7) == NONE || (v & 7) == DRAW) continue;
            uint64_t p = uint64_t(stm) * sliceSize + off;
            value[stm][off] = uint8_t(v | PENDING);
            const uint16_t exits = mate[stm][off];
            if (is_lost(v)) {
              // A lost position waits for all its quiet moves to be known.
              if (!decoded) t.decode(base + off, sq), occ = occupancy(sq, n), attacks_of(sq, occ, att), decoded = true;
              Analysis a = analyse(sq, occ, off, stm, true, att, danger_of(sq, occ, stm, att), false);
              count[p] = uint8_t(a.moves);
              const uint16_t lossMate = exits & EXIT_MATE;
              mate[stm][off] = lossMate;
              // The slowest exit is a capture: the capture is as slow as
              // the mate if no quiet move is slower.
              if (exits & EXIT_SLOW_CAPTURE) value[stm][off] |= SLOW_CAPTURE;
              if (a.moves == 0) pushes[thread].push_back({lossMate, uint32_t(p)});
            } else {
              const uint16_t winMate = exits & EXIT_LOSS ? NO_WIN : exits;
              mate[stm][off] = winMate;
              if (winMate != NO_WIN) pushes[thread].push_back({winMate, uint32_t(p)});
            }
          }
        }
      });
      for (Pushes &out : pushes) {
        for (auto [lv, e] : out) push(lv, e);
        Pushes().swap(out);
      }
      auto visit_one = [&](const Before &b, int level, Pushes &out) {
        const uint64_t p = b.p;
        std::atomic_ref<uint8_t> v = val(p);
        const uint8_t f = v.load(std::memory_order_relaxed);
        if (!(f & PENDING)) return;
        const bool lost = is_lost(f);
        std::atomic_ref<uint16_t> mp(mate_of(p));
        const bool slow = lost && keepInfo && (f & SLOW_CAPTURE) && mp.load(std::memory_order_relaxed) == level;
        v.store(uint8_t((f & 63) | (slow ? CAPTURE_AS_SLOW_AS_MATE << 3 : 0)), std::memory_order_relaxed);
        mp.store(uint16_t(level), std::memory_order_relaxed);
        for (int k2 = 0; k2 < b.count; k2++) {
          const uint64_t q = b.preds[k2];
          const uint8_t g = val(q).load(std::memory_order_relaxed);
          if (!(g & PENDING)) continue;
          std::atomic_ref<uint16_t> mq(mate_of(q));
          if (lost) {
            uint16_t cur = mq.load(std::memory_order_relaxed);
            while (cur > level + 1)
              if (mq.compare_exchange_weak(cur, uint16_t(level + 1), std::memory_order_relaxed)) {
                out.push_back({uint16_t(level + 1), uint32_t(q)});
                break;
              }
          } else if (is_lost(g) &&
                     std::atomic_ref<uint8_t>(count[q]).fetch_sub(1, std::memory_order_relaxed) == 1) {
            out.push_back({uint16_t(std::max<int>(level + 1, mq.load(std::memory_order_relaxed))), uint32_t(q)});
          }
        }
      };
      // As in the outcome search, an entry's predecessors are found and
      // asked for from memory while the entry before it is visited. An
      // entry found decided already (a won position entered again at a
      // slower mate) stays decided and is passed over.
      auto visit = [&](const uint32_t *entries, size_t from, size_t to, int level, Pushes &out) {
        Before before[2];
        int ahead = 0;
        bool waiting = false;
        for (size_t k = from; k < to; k++) {
          const uint64_t p = entries[k];
          if (!(val(p).load(std::memory_order_relaxed) & PENDING)) continue;
          Before &b = before[ahead];
          int sq[8];
          b.p = p;
          b.count = predecessors(p, sq, b.preds);
          for (int k2 = 0; k2 < b.count; k2++) {
            __builtin_prefetch(&byte_of(b.preds[k2]));
            __builtin_prefetch(&mate_of(b.preds[k2]));
            __builtin_prefetch(&count[b.preds[k2]]);
          }
          if (waiting) visit_one(before[ahead ^ 1], level, out);
          waiting = true, ahead ^= 1;
        }
        if (waiting) visit_one(before[ahead ^ 1], level, out);
      };
      uint64_t visited = 0;
      for (size_t level = 0; level < buckets.size(); level++) {
        // Taken out of the list: the pushes below may grow it, which would
        // leave a reference into it dangling.
        std::vector<uint32_t> bucket;
        bucket.swap(buckets[level]);
        if (bucket.size() < 4096)
          visit(bucket.data(), 0, bucket.size(), int(level), pushes[0]);
        else
          parallel(bucket.size(), [&](uint64_t from, uint64_t to, int thread) {
            visit(bucket.data(), from, to, int(level), pushes[thread]);
          });
        for (Pushes &out : pushes) {
          for (auto [lv, e] : out) push(lv, e);
          out.clear();
        }
        visited += bucket.size();
        report(t, "dtm", fraction0 + share * (0.5 + 0.5 * std::min(1.0, double(visited) / double(std::max<uint64_t>(done, 1)))));
      }
    }
  };

  // A pawnless table is one slice: its threads share each of its stages.
  // Slices with pawns are small and many, and a slice needs only the ones
  // that its pawn pushes reach: each thread solves whole slices on its own,
  // taking any slice whose pushes lead to solved slices only.
  const bool acrossSlices = t.pawns && threads_ > 1 && 2 * sliceSize < (uint64_t(1) << 21);
  if (!acrossSlices) {
    Scratch scratch;
    for (size_t sliceNo = 0; sliceNo < slices; sliceNo++) solve_slice(sliceNo, threads_, scratch, true);
  } else {
    // The slice of a pawn structure (squares by slot, other slots 0), as
    // the index finds it.
    auto slice_of = [&](const int *pawnSquares) {
      int a[8], b[8];
      for (int i = 0; i < n; i++) a[i] = pawnSquares[i], b[i] = pawnSquares[i] ^ 7;
      for (auto [first, cnt] : t.groups) sort_group(a + first, cnt), sort_group(b + first, cnt);
      uint64_t key = 0, mirrorKey = 0, f = 1;
      for (int i : t.pawnSlots) key += a[i] * f, mirrorKey += b[i] * f, f *= 64;
      return t.sliceOf[std::min(key, mirrorKey)];
    };
    std::vector<std::vector<uint32_t>> dependents(slices);
    std::vector<int> waiting(slices, 0);
    for (size_t s = 0; s < slices; s++) {
      int sq[8] = {};
      for (int i : t.pawnSlots) sq[i] = t.slicePawns[s][i];
      std::vector<int32_t> reached;
      for (int i : t.pawnSlots) {
        const int from = sq[i], push = color_of(pcs[i]) == WHITE ? 8 : -8;
        auto pawn_on = [&](int x) {
          for (int j : t.pawnSlots)
            if (sq[j] == x) return true;
          return false;
        };
        for (int to = from + push, steps = 1; steps <= 2; to += push, steps++) {
          if (rank_of(to) == 0 || rank_of(to) == 7 || pawn_on(to)) break;
          if (steps == 2 && rank_of(from) != (push > 0 ? 1 : 6)) break;
          sq[i] = to;
          int32_t d = slice_of(sq);
          sq[i] = from;
          if (d >= 0 && std::find(reached.begin(), reached.end(), d) == reached.end()) reached.push_back(d);
        }
      }
      for (int32_t d : reached) dependents[d].push_back(uint32_t(s)), waiting[s]++;
    }
    // The most advanced ready slice first: it opens the longest chain of
    // slices waiting behind it, so no thread is left alone with one.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ready;
    for (size_t s = 0; s < slices; s++)
      if (!waiting[s]) ready.push(uint32_t(s));
    Mutex lock;
    size_t finished = 0;
    std::vector<Scratch> scratch(threads_);
    run_workers(threads_, [&](int worker) {
      for (;;) {
        uint32_t s;
        {
          LockGuard g(lock);
          if (finished == slices) return;
          if (ready.empty()) s = ~0u;
          else s = ready.top(), ready.pop();
        }
        if (s == ~0u) {
          std::this_thread::yield();
          continue;
        }
        solve_slice(s, 1, scratch[worker], worker == 0);
        LockGuard g(lock);
        finished++;
        for (uint32_t d : dependents[s])
          if (--waiting[d] == 0) ready.push(d);
      }
    });
  }
  report(t, mates_ ? "dtm" : "solve", 1.0);
}

}  // namespace tbgen
