// korvale-tbgen: retrograde analysis of one ending, slice by slice.
#include "solve.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <functional>

#include "threads.h"

namespace tbgen {

namespace {

constexpr uint16_t NO_WIN = 0xFFFF;  // no move reaches a lost position (yet)

constexpr uint16_t pack(Outcome o, int dtm) { return uint16_t(o << 13 | dtm); }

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
  return link.table->result[stmAfter ^ int(link.swap)][idx];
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

constexpr uint64_t NO_INDEX = ~uint64_t(0);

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
    uint64_t best = NO_INDEX;
    int chosen = 0;
    for (int c = 0; c < S.count[wk][bk]; c++) {
      const uint8_t *map = S.map[S.sym[wk][bk][c]];
      for (int i = 0; i < n; i++) t[i] = map[squares[i]];
      for (auto [first, count] : groups) std::sort(t + first, t + first + count);
      uint64_t idx = uint64_t(S.pairIndex[t[kingSlot[WHITE]]][t[kingSlot[BLACK]]]) * kingWeight;
      for (int i : pieceSlots) idx += t[i] * mult[i];
      if (idx < best) best = idx, chosen = S.sym[wk][bk][c];
    }
    if (turned) *turned = chosen != 0;
    return best;
  }
  int u[8];
  for (int i = 0; i < n; i++) t[i] = squares[i], u[i] = squares[i] ^ 7;
  for (auto [first, count] : groups) {
    std::sort(t + first, t + first + count);
    std::sort(u + first, u + first + count);
  }
  uint64_t key = 0, mirrorKey = 0, f = 1;
  for (int i : pawnSlots) key += t[i] * f, mirrorKey += u[i] * f, f *= 64;
  bool mirror = mirrorKey < key || (mirrorKey == key && file_of(t[kingSlot[WHITE]]) > 3);
  const int *v = mirror ? u : t;
  int slice = sliceOf[mirror ? mirrorKey : key];
  if (slice < 0) return NO_INDEX;
  uint64_t idx = uint64_t(slice) * sliceSize;
  for (int i : pieceSlots) idx += v[i] * mult[i];
  if (turned) *turned = mirror;
  return idx;
}

void Table::decode(uint64_t idx, int *squares) const {
  uint64_t off = idx % sliceSize;
  if (pawns) {
    const auto &ps = slicePawns[idx / sliceSize];
    for (int i : pawnSlots) squares[i] = ps[i];
  } else {
    const Symmetries &S = symmetries();
    const uint8_t *pair = S.pairSquares[off / kingWeight];
    squares[kingSlot[WHITE]] = pair[0], squares[kingSlot[BLACK]] = pair[1];
  }
  for (int i : pieceSlots) squares[i] = int(off / mult[i] % 64);
}

namespace {

// Per-position working state of a slice.
enum : uint8_t {
  LEGAL = 1,
  DRAW_EXIT = 2,      // a move leaving the slice draws
  IN_CHECK = 4,
  HAS_MOVE = 8,
  WIN_ZERO_1 = 16,    // a move leaving the slice reaches a loss
  WIN_ZERO_101 = 32,  // ... a loss saved by the fifty-move rule
  LOSS_ZERO_1 = 64,   // ... a win
  LOSS_ZERO_101 = 128 // ... a win spoiled by the rule
};

struct SliceWork {
  std::vector<uint8_t> flags, moves;
  std::vector<uint16_t> lossMate;  // slowest mate of a move leaving the slice
  // Best capture outcome (bits 0-2), best pawn move outcome (3-5), slowest
  // losing capture in plies (6-15), all for the side to move.
  std::vector<uint16_t> info;
  SliceWork(uint64_t s, bool keepInfo) : flags(2 * s), moves(2 * s), lossMate(2 * s), info(keepInfo ? 2 * s : 0) {}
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
    std::vector<uint16_t>().swap(it->second->zeroing[c]);
    std::vector<uint8_t>().swap(it->second->moveInfo[c]);
  }
}

void Solver::release_unneeded(const std::vector<Material> &remaining) {
  std::vector<std::string> needed;
  for (const Material &r : remaining)
    for (const Material &c : conversions(r)) needed.push_back(c.name());
  for (auto it = tables_.begin(); it != tables_.end();) {
    if (it->second->mat.count() >= 5 && std::find(needed.begin(), needed.end(), it->first) == needed.end())
      it = tables_.erase(it);
    else
      ++it;
  }
}

std::vector<Material> Solver::conversions(const Material &m0) const {
  std::vector<Material> out;
  std::vector<std::string> seen;
  auto rec = [&](auto &&self, const Material &m) -> void {
    Material c = canonical(m);
    if (c.count() <= 2 || std::find(seen.begin(), seen.end(), c.name()) != seen.end()) return;
    seen.push_back(c.name());
    int n = c.count();
    for (int j = 0; j < n; j++)
      if (type_of(c.pieces[j]) != KING) self(self, material_after(c, j, -1, 0));
    for (int i = 0; i < n; i++) {
      if (type_of(c.pieces[i]) != PAWN) continue;
      for (int promo = KNIGHT; promo <= QUEEN; promo++) {
        int pc = make_piece(color_of(c.pieces[i]), promo);
        self(self, material_after(c, -1, i, pc));
        for (int j = 0; j < n; j++)
          if (color_of(c.pieces[j]) != color_of(c.pieces[i]) && type_of(c.pieces[j]) != KING)
            self(self, material_after(c, j, i, pc));
      }
    }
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
  if (it != tables_.end() && (!keepZeroing || !it->second->zeroing[0].empty())) return it->second;

  // Everything this ending converts into must be known first.
  int n = m.count();
  for (int j = 0; j < n; j++) {
    if (type_of(m.pieces[j]) == KING) continue;
    solve(material_after(m, j, -1, 0), false);
  }
  for (int i = 0; i < n; i++) {
    if (type_of(m.pieces[i]) != PAWN) continue;
    for (int promo = KNIGHT; promo <= QUEEN; promo++) {
      int pc = make_piece(color_of(m.pieces[i]), promo);
      solve(material_after(m, -1, i, pc), false);
      for (int j = 0; j < n; j++)
        if (color_of(m.pieces[j]) != color_of(m.pieces[i]) && type_of(m.pieces[j]) != KING)
          solve(material_after(m, j, i, pc), false);
    }
  }

  auto t = std::make_shared<Table>();
  t->mat = m;
  tables_[name] = t;
  solve_table(*t, keepZeroing);
  if (!keepZeroing) {
    t->zeroing[0].clear(), t->zeroing[0].shrink_to_fit();
    t->zeroing[1].clear(), t->zeroing[1].shrink_to_fit();
  }
  return t;
}

void Solver::solve_table(Table &t, bool keepInfo) {
  const Material &m = t.mat;
  const int n = m.count();
  const int *pcs = m.pieces.data();
  const Symmetries &S = symmetries();

  t.set_layout(m);
  for (int c = 0; c < 2; c++) {
    t.result[c].assign(t.size, 0);
    t.zeroing[c].assign(t.size, 0);
    if (keepInfo) t.moveInfo[c].assign(t.size, 0);
  }

  // Links to the smaller tables, by (captured slot or n, promoting slot or
  // n, promotion type or 0).
  std::map<std::tuple<int, int, int>, Link> links;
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
    links[{removed, pawn, promoted}] = link;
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
    return links.find({removed, pawn, promoted})->second;
  };

  // Pieces of a group of equal ones are sorted by the index; a move of one
  // of them goes through the full index even when nothing turns.
  bool grouped[8] = {};
  for (auto [first, count] : t.groups)
    for (int k = first; k < first + count; k++) grouped[k] = true;
  const int wks = t.kingSlot[WHITE], bks = t.kingSlot[BLACK];

  const uint64_t sliceSize = t.sliceSize;
  const size_t slices = t.pawns ? t.slicePawns.size() : 1;
  SliceWork work(sliceSize, keepInfo);
  std::vector<uint8_t> count(2 * sliceSize), state(2 * sliceSize);

  // Runs fn(from, to, thread) over [0, total) in chunks on the worker threads.
  auto parallel = [&](uint64_t total, const std::function<void(uint64_t, uint64_t, int)> &fn) {
    const uint64_t chunk = 1 << 12;
    int nt = std::max(1, std::min<int>(threads_, int(total / chunk) + 1));
    std::atomic<uint64_t> next{0};
    auto run = [&](int thread) {
      for (uint64_t from; (from = next.fetch_add(chunk)) < total;) fn(from, std::min(total, from + chunk), thread);
    };
    run_workers(nt, run);
  };

  for (size_t sliceNo = 0; sliceNo < slices; sliceNo++) {
    const uint64_t base = sliceNo * sliceSize;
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

    // Forward pass: legality, the number of distinct positions that the
    // moves staying in the slice reach, and the best outcomes of the moves
    // that leave it. The win distances of the leaving moves go straight to
    // where the solved values end up.
    auto init_range = [&](uint64_t from, uint64_t to, int) {
      int sq[8];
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
        for (int stm = 0; stm < 2; stm++) {
          uint64_t p = uint64_t(stm) * sliceSize + off;
          uint16_t &winMate = t.result[stm][base + off];
          work.flags[p] = 0, work.moves[p] = 0, work.lossMate[p] = 0;
          winMate = NO_WIN;
          if (!stored || king_capturable(pcs, sq, n, stm)) continue;
          uint8_t flags = LEGAL;
          if (in_check(pcs, sq, n, stm)) flags |= IN_CHECK;
          int moves = 0;
          uint8_t quiet[256][2];  // the quiet piece moves: slot, destination
          bool turning = false;
          // The squares the opponent attacks through our king's square: our
          // king cannot step to them.
          const int ownKing = stm == WHITE ? wks : bks;
          Bitboard danger = 0;
          for (int k = 0; k < n; k++)
            if (color_of(pcs[k]) != stm) danger |= attacks(pcs[k], sq[k], occ & ~bit(sq[ownKing]));
          uint32_t info = 0;
          auto exit_to = [&](uint16_t r, bool capture) {
            Outcome o = Outcome(r >> 13);
            int d = (r & 8191) + 1;
            flags |= HAS_MOVE;
            uint32_t mine = 6 - o;  // the outcome for us
            if (capture) {
              info = std::max(info & 7, mine) | (info & ~7u);
              if (o == WIN || o == CURSED_WIN) info = std::max(info >> 6, uint32_t(d)) << 6 | (info & 63);
            } else {
              info = std::max(info >> 3 & 7, mine) << 3 | (info & ~56u);
            }
            if (o == LOSS || o == BLESSED_LOSS) {
              winMate = std::min<int>(winMate, d);
              flags |= o == LOSS ? WIN_ZERO_1 : WIN_ZERO_101;
            } else if (o == WIN || o == CURSED_WIN) {
              work.lossMate[p] = std::max<int>(work.lossMate[p], d);
              flags |= o == WIN ? LOSS_ZERO_1 : LOSS_ZERO_101;
            } else {
              assert(o == DRAW);
              flags |= DRAW_EXIT;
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
              uint16_t r = t.result[stm ^ 1][t.index(sq2)];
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
          for (int i = 0; i < n; i++) {
            if (color_of(pcs[i]) != stm) continue;
            int from = sq[i];
            if (type_of(pcs[i]) == PAWN) {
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
            // A piece that shields nothing, while the king is not in check,
            // may make every one of its quiet moves.
            const bool king = type_of(pcs[i]) == KING;
            bool free = !king && !(flags & IN_CHECK) &&
                        !attacked_by(pcs, sq, n, stm ^ 1, sq[ownKing], occ & ~bit(from));
            for (Bitboard b = attacks(pcs[i], from, occ); b; b &= b - 1) {
              int to = __builtin_ctzll(b);
              if (occ & bit(to)) {
                int k = slot_on(to);
                if (color_of(pcs[k]) != stm) try_exit(i, to, k, 0);
                continue;
              }
              // A quiet piece move: stays in the slice.
              bool legal = king ? !(danger & bit(to)) : free;
              if (!legal && !king) {
                sq[i] = to;
                legal = !in_check(pcs, sq, n, stm);
                sq[i] = from;
              }
              if (legal) {
                quiet[moves][0] = uint8_t(i), quiet[moves][1] = uint8_t(to);
                moves++, flags |= HAS_MOVE;
                turning |= may_turn(i, to, sq[wks], sq[bks]);
              }
            }
          }
          // Two moves may reach one stored position when the board turns
          // (mirror images of each other): count the positions.
          if (turning) {
            uint64_t seen[256];
            bool turned = false;
            for (int k = 0; k < moves; k++) seen[k] = moved_index(sq, base + off, quiet[k][0], quiet[k][1], &turned);
            if (turned) {
              std::sort(seen, seen + moves);
              moves = int(std::unique(seen, seen + moves) - seen);
            }
          }
          work.flags[p] = flags;
          work.moves[p] = uint8_t(moves);
          if (keepInfo) work.info[p] = uint16_t(info);
        }
      }
    };
    report(t, "init", fraction0);
    parallel(sliceSize, init_range);

    // Backward passes, one per metric: 0 the distance to mate, kept in the
    // result array, 1 the zeroing distance, kept in the zeroing array.
    for (int metric = 0; metric < 2; metric++) {
      std::vector<uint16_t> *pendingOf = metric == 0 ? t.result : t.zeroing;
      uint16_t *pending[2] = {pendingOf[0].data() + base, pendingOf[1].data() + base};
      auto pend = [&](uint64_t p) -> uint16_t & { return p < sliceSize ? pending[0][p] : pending[1][p - sliceSize]; };
      auto loss_exit = [&](uint64_t p) -> int {
        if (metric == 0) return work.lossMate[p];
        uint8_t f = work.flags[p];
        return f & LOSS_ZERO_101 ? 101 : f & LOSS_ZERO_1 ? 1 : 0;
      };
      std::copy(work.moves.begin(), work.moves.end(), count.begin());
      std::fill(state.begin(), state.end(), 0);
      std::vector<std::vector<uint32_t>> buckets;
      auto push = [&](int level, uint64_t p, bool lost) {
        if (int(buckets.size()) <= level) buckets.resize(level + 1);
        buckets[level].push_back(uint32_t(p << 1 | lost));
      };
      uint64_t legal = 0;
      for (uint64_t p = 0; p < 2 * sliceSize; p++) {
        uint8_t f = work.flags[p];
        if (metric == 1) pend(p) = f & WIN_ZERO_1 ? 1 : f & WIN_ZERO_101 ? 101 : NO_WIN;
        if (!(f & LEGAL)) continue;
        legal++;
        if (pend(p) != NO_WIN)
          push(pend(p), p, false);
        else if (count[p] == 0 && !(f & DRAW_EXIT)) {
          if (f & HAS_MOVE)
            push(loss_exit(p), p, true);
          else if (f & IN_CHECK)
            push(0, p, true);  // checkmated
        }
      }
      const char *stage = metric == 0 ? "solve" : "dtz";
      report(t, stage, fraction0);
      // One level of the search: every position of the bucket that is not
      // final yet becomes final, and the positions one quiet piece move
      // before it learn about it. Threads share a level: a won or lost
      // position only lowers a pending win distance (compare and swap) or
      // takes one off a move count (atomic), and everything it adds goes to
      // later levels, collected per thread.
      using Pushes = std::vector<std::pair<uint16_t, uint32_t>>;
      std::vector<Pushes> pushes(std::max(1, threads_));
      std::atomic<uint64_t> done{0};
      auto visit = [&](const uint32_t *entries, size_t from, size_t to, int level, Pushes &out) {
        int sq[8];
        uint64_t preds[256];
        for (size_t k = from; k < to; k++) {
          uint32_t e = entries[k];
          uint64_t p = e >> 1;
          bool lost = e & 1;
          std::atomic_ref<uint8_t> st(state[p]);
          if (st.load(std::memory_order_relaxed)) continue;
          st.store(lost ? 2 : 1, std::memory_order_relaxed);
          std::atomic_ref<uint16_t>(pend(p)).store(uint16_t(level), std::memory_order_relaxed);
          int stm = int(p / sliceSize);
          uint64_t off = p % sliceSize;
          int mover = stm ^ 1;
          t.decode(base + off, sq);
          Bitboard occ = occupancy(sq, n);
          // The positions one quiet piece move before this one, each once.
          int np = 0;
          bool turned = false;
          const int wk = sq[wks], bk = sq[bks];
          for (int i = 0; i < n; i++) {
            if (color_of(pcs[i]) != mover || type_of(pcs[i]) == PAWN) continue;
            const bool king = i == wks || i == bks;
            const int other = i == wks ? bk : wk;
            for (Bitboard b = attacks(pcs[i], sq[i], occ) & ~occ; b; b &= b - 1) {
              int from = __builtin_ctzll(b);
              if (king && std::abs(file_of(from) - file_of(other)) <= 1 && std::abs(rank_of(from) - rank_of(other)) <= 1)
                continue;
              preds[np++] = moved_index(sq, base + off, i, from, &turned);
            }
          }
          if (turned) {
            std::sort(preds, preds + np);
            np = int(std::unique(preds, preds + np) - preds);
          }
          for (int k2 = 0; k2 < np; k2++) {
            uint64_t q = uint64_t(mover) * sliceSize + (preds[k2] - base);
            if (!(work.flags[q] & LEGAL) || std::atomic_ref<uint8_t>(state[q]).load(std::memory_order_relaxed)) continue;
            std::atomic_ref<uint16_t> pq(pend(q));
            if (lost) {
              uint16_t cur = pq.load(std::memory_order_relaxed);
              while (cur > level + 1)
                if (pq.compare_exchange_weak(cur, uint16_t(level + 1), std::memory_order_relaxed)) {
                  out.push_back({uint16_t(level + 1), uint32_t(q << 1)});
                  break;
                }
            } else if (std::atomic_ref<uint8_t>(count[q]).fetch_sub(1, std::memory_order_relaxed) == 1 &&
                       pq.load(std::memory_order_relaxed) == NO_WIN && !(work.flags[q] & DRAW_EXIT)) {
              out.push_back({uint16_t(std::max<int>(level + 1, loss_exit(q))), uint32_t(q << 1 | 1)});
            }
          }
        }
        done.fetch_add(to - from, std::memory_order_relaxed);
      };
      for (size_t level = 0; level < buckets.size(); level++) {
        const std::vector<uint32_t> &bucket = buckets[level];
        if (bucket.size() < 4096)
          visit(bucket.data(), 0, bucket.size(), int(level), pushes[0]);
        else
          parallel(bucket.size(), [&](uint64_t from, uint64_t to, int thread) {
            visit(bucket.data(), from, to, int(level), pushes[thread]);
          });
        for (Pushes &out : pushes) {
          for (auto [lv, e] : out) push(lv, e >> 1, e & 1);
          out.clear();
        }
        std::vector<uint32_t>().swap(buckets[level]);
        report(t, stage, fraction0 + share * std::min(1.0, double(done) / double(std::max<uint64_t>(legal, 1))));
      }
    }

    auto final_range = [&](uint64_t from, uint64_t to, int) {
      for (uint64_t p = from; p < to; p++) {
        int stm = int(p / sliceSize);
        uint64_t idx = base + p % sliceSize;
        if (!(work.flags[p] & LEGAL)) {
          t.result[stm][idx] = t.zeroing[stm][idx] = 0;
          continue;
        }
        int z = t.zeroing[stm][idx];
        Outcome o = state[p] == 1 ? (z <= 100 ? WIN : CURSED_WIN)
                    : state[p] == 2 ? (z <= 100 ? LOSS : BLESSED_LOSS)
                                    : DRAW;
        int d = o == DRAW ? 0 : t.result[stm][idx];
        t.result[stm][idx] = pack(o, d);
        if (o == DRAW) t.zeroing[stm][idx] = 0;
        if (keepInfo) {
          uint32_t info = work.info[p];
          uint8_t bits = 0;
          if ((info & 7) == o) bits |= CAPTURE_KEEPS_OUTCOME;
          if ((info >> 3 & 7) == o) bits |= PAWN_MOVE_KEEPS_OUTCOME;
          if ((o == LOSS || o == BLESSED_LOSS) && int(info >> 6) == d) bits |= CAPTURE_AS_SLOW_AS_MATE;
          t.moveInfo[stm][idx] = bits;
        }
      }
    };
    parallel(2 * sliceSize, final_range);
  }
  report(t, "dtz", 1.0);
}

}  // namespace tbgen
