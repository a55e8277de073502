// korvale-tbgen: retrograde analysis of one ending, slice by slice.
#include "solve.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <vector>

namespace tbgen {

namespace {

constexpr uint16_t NO_WIN = 0xFFFF;  // no move reaches a lost position (yet)

// Runs work(from, to) over [0, size) split into count parts, one POSIX
// thread each (the engine's threads too; on Windows mingw-w64's static
// winpthreads). A part whose thread cannot be started runs here.
template <class Work>
void run_in_parallel(int count, uint64_t size, const Work &work) {
  struct Part {
    const Work *work;
    uint64_t from, to;
  };
  void *(*entry)(void *) = [](void *arg) -> void * {
    const Part *part = static_cast<const Part *>(arg);
    (*part->work)(part->from, part->to);
    return nullptr;
  };
  std::vector<Part> parts(count);
  std::vector<pthread_t> ids(count);
  std::vector<bool> started(count);
  for (int k = 0; k < count; k++) {
    parts[k] = {&work, size * k / count, size * (k + 1) / count};
    started[k] = pthread_create(&ids[k], nullptr, entry, &parts[k]) == 0;
    if (!started[k]) entry(&parts[k]);
  }
  for (int k = 0; k < count; k++)
    if (started[k]) pthread_join(ids[k], nullptr);
}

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

// Per-slice working state of one position.
enum : uint8_t { LEGAL = 1, DRAW_EXIT = 2, IN_CHECK = 4, HAS_MOVE = 8 };

struct Slice {
  uint64_t base = 0;      // index of the slice's first position
  int pawnSquares[8]{};   // by table slot; only the pawn slots are used
  int advance = 0;        // how far the pawns have come: pushes raise it
};

struct SliceWork {
  uint64_t size;
  std::vector<uint8_t> flags, moves;
  std::vector<uint16_t> winMate, winZero, lossMate, lossZero;
  explicit SliceWork(uint64_t s)
      : size(s), flags(2 * s), moves(2 * s), winMate(2 * s), winZero(2 * s), lossMate(2 * s), lossZero(2 * s) {}
};

// Solves one metric over a slice by increasing distance, like a shortest
// path search with buckets: a won position is final the first time it is
// reached (the quickest win), a lost one once all its moves are known to
// lose (the slowest loss).
struct Propagation {
  std::vector<uint8_t> state;  // 0 open, 1 won, 2 lost
  std::vector<uint16_t> value;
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
    std::vector<uint32_t>().swap(it->second->moveInfo[c]);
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

  // Index weights: non-pawn pieces in the low digits, pawns above them.
  std::vector<int> pawnSlots, pieceSlots;
  for (int i = 0; i < n; i++) (type_of(pcs[i]) == PAWN ? pawnSlots : pieceSlots).push_back(i);
  uint64_t w = 1;
  for (int i : pieceSlots) t.mult[i] = w, w *= 64;
  const uint64_t sliceSize = w;
  for (int i : pawnSlots) t.mult[i] = w, w *= 64;
  t.size = w;
  for (int c = 0; c < 2; c++) {
    t.result[c].assign(t.size, pack(NONE, 0));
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
  for (int i : pawnSlots)
    for (int promo = KNIGHT; promo <= QUEEN; promo++) {
      make_link(-1, i, promo);
      for (int j = 0; j < n; j++)
        if (color_of(pcs[j]) != color_of(pcs[i]) && type_of(pcs[j]) != KING) make_link(j, i, promo);
    }
  auto link_of = [&](int removed, int pawn, int promoted) -> const Link & {
    return links.find({removed, pawn, promoted})->second;
  };

  // Pawn structures, most advanced first: pawn moves only go forward.
  std::vector<Slice> slices;
  {
    Slice s;
    auto rec = [&](auto &&self, size_t k, Bitboard used) -> void {
      if (k == pawnSlots.size()) {
        s.base = 0, s.advance = 0;
        for (int i : pawnSlots) {
          s.base += s.pawnSquares[i] * t.mult[i];
          s.advance += color_of(pcs[i]) == WHITE ? rank_of(s.pawnSquares[i]) : 7 - rank_of(s.pawnSquares[i]);
        }
        slices.push_back(s);
        return;
      }
      int i = pawnSlots[k];
      for (int sq = 8; sq < 56; sq++)
        if (!(used & bit(sq))) s.pawnSquares[i] = sq, self(self, k + 1, used | bit(sq));
    };
    rec(rec, 0, 0);
    std::stable_sort(slices.begin(), slices.end(), [](const Slice &a, const Slice &b) { return a.advance > b.advance; });
  }

  SliceWork work(sliceSize);
  auto decode = [&](const Slice &s, uint64_t off, int *sq) {
    for (int i : pawnSlots) sq[i] = s.pawnSquares[i];
    for (int i : pieceSlots) sq[i] = int(off / t.mult[i] % 64);
  };

  for (const Slice &slice : slices) {
    // Forward pass: legality, the number of moves that stay in the slice,
    // and the best outcomes of the moves that leave it.
    auto init_range = [&](uint64_t from, uint64_t to) {
      int sq[8];
      for (uint64_t off = from; off < to; off++) {
        decode(slice, off, sq);
        Bitboard occ = occupancy(sq, n);
        bool distinct = __builtin_popcountll(occ) == n;
        for (int stm = 0; stm < 2; stm++) {
          uint64_t p = uint64_t(stm) * sliceSize + off;
          work.flags[p] = 0, work.moves[p] = 0;
          work.winMate[p] = work.winZero[p] = NO_WIN;
          work.lossMate[p] = work.lossZero[p] = 0;
          if (!distinct || king_capturable(pcs, sq, n, stm)) continue;
          uint8_t flags = LEGAL;
          if (in_check(pcs, sq, n, stm)) flags |= IN_CHECK;
          int moves = 0;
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
              work.winMate[p] = std::min<int>(work.winMate[p], d);
              work.winZero[p] = std::min<int>(work.winZero[p], o == LOSS ? 1 : 101);
            } else if (o == WIN || o == CURSED_WIN) {
              work.lossMate[p] = std::max<int>(work.lossMate[p], d);
              work.lossZero[p] = std::max<int>(work.lossZero[p], o == WIN ? 1 : 101);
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
              uint64_t idx = 0;
              for (int k = 0; k < n; k++) idx += sq2[k] * t.mult[k];
              uint16_t r = t.result[stm ^ 1][idx];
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
            bool free = type_of(pcs[i]) != KING && !(flags & IN_CHECK) &&
                        !attacked_by(pcs, sq, n, stm ^ 1, king_square(pcs, sq, n, stm), occ & ~bit(from));
            for (Bitboard b = attacks(pcs[i], from, occ); b; b &= b - 1) {
              int to = __builtin_ctzll(b);
              if (occ & bit(to)) {
                int k = slot_on(to);
                if (color_of(pcs[k]) != stm) try_exit(i, to, k, 0);
                continue;
              }
              // A quiet piece move: stays in the slice.
              if (free) {
                moves++, flags |= HAS_MOVE;
                continue;
              }
              int save = sq[i];
              sq[i] = to;
              bool legal = !in_check(pcs, sq, n, stm);
              sq[i] = save;
              if (legal) moves++, flags |= HAS_MOVE;
            }
          }
          work.flags[p] = flags;
          work.moves[p] = uint8_t(moves);
          if (keepInfo) t.moveInfo[stm][slice.base + off] = info;
        }
      }
    };
    {
      int nt = std::max(1, std::min<int>(threads_, int(sliceSize / 4096) + 1));
      run_in_parallel(nt, sliceSize, init_range);
    }

    // Backward passes, one per metric.
    Propagation prop[2];
    for (int metric = 0; metric < 2; metric++) {
      Propagation &pr = prop[metric];
      pr.state.assign(2 * sliceSize, 0);
      pr.value.assign(2 * sliceSize, 0);
      std::vector<uint8_t> count = work.moves;
      std::vector<uint16_t> pending = metric == 0 ? work.winMate : work.winZero;
      const std::vector<uint16_t> &lossExit = metric == 0 ? work.lossMate : work.lossZero;
      std::vector<std::vector<uint32_t>> buckets;
      auto push = [&](int level, uint64_t p, bool lost) {
        if (int(buckets.size()) <= level) buckets.resize(level + 1);
        buckets[level].push_back(uint32_t(p << 1 | lost));
      };
      for (uint64_t p = 0; p < 2 * sliceSize; p++) {
        uint8_t f = work.flags[p];
        if (!(f & LEGAL)) continue;
        if (pending[p] != NO_WIN)
          push(pending[p], p, false);
        else if (count[p] == 0 && !(f & DRAW_EXIT)) {
          if (f & HAS_MOVE)
            push(lossExit[p], p, true);
          else if (f & IN_CHECK)
            push(0, p, true);  // checkmated
        }
      }
      int sq[8];
      for (size_t level = 0; level < buckets.size(); level++) {
        for (size_t k = 0; k < buckets[level].size(); k++) {
          uint32_t e = buckets[level][k];
          uint64_t p = e >> 1;
          bool lost = e & 1;
          if (pr.state[p]) continue;
          pr.state[p] = lost ? 2 : 1;
          pr.value[p] = uint16_t(level);
          int stm = int(p / sliceSize);
          uint64_t off = p % sliceSize;
          int mover = stm ^ 1;
          decode(slice, off, sq);
          Bitboard occ = occupancy(sq, n);
          for (int i : pieceSlots) {
            if (color_of(pcs[i]) != mover) continue;
            for (Bitboard b = attacks(pcs[i], sq[i], occ) & ~occ; b; b &= b - 1) {
              int from = __builtin_ctzll(b);
              uint64_t q = uint64_t(mover) * sliceSize + off + (uint64_t(from) - uint64_t(sq[i])) * t.mult[i];
              if (!(work.flags[q] & LEGAL) || pr.state[q]) continue;
              if (lost) {
                if (pending[q] > level + 1) pending[q] = uint16_t(level + 1), push(int(level + 1), q, false);
              } else if (--count[q] == 0 && pending[q] == NO_WIN && !(work.flags[q] & DRAW_EXIT)) {
                push(std::max<int>(int(level + 1), lossExit[q]), q, true);
              }
            }
          }
        }
        std::vector<uint32_t>().swap(buckets[level]);
      }
    }

    for (uint64_t p = 0; p < 2 * sliceSize; p++) {
      if (!(work.flags[p] & LEGAL)) continue;
      int stm = int(p / sliceSize);
      uint64_t idx = slice.base + p % sliceSize;
      assert(prop[0].state[p] == prop[1].state[p]);
      int z = prop[1].value[p];
      Outcome o = prop[1].state[p] == 1 ? (z <= 100 ? WIN : CURSED_WIN)
                  : prop[1].state[p] == 2 ? (z <= 100 ? LOSS : BLESSED_LOSS)
                                          : DRAW;
      t.result[stm][idx] = pack(o, o == DRAW ? 0 : prop[0].value[p]);
      t.zeroing[stm][idx] = uint16_t(z);
    }
  }
}

void Solver::set_progress(std::function<void(const std::string &, const std::string &, double)> f) {
  progress_ = std::move(f);
}

}  // namespace tbgen
