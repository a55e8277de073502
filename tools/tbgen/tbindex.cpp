// korvale-tbgen: the position index of the table files.
#include "tbindex.h"

#include <algorithm>
#include <cassert>

namespace tbgen {

// The group size comes first: Binomial[2][5] is 5 * 4 / 2 = 10. Entries with n below k are 0, so a
// group standing on the lowest free squares adds nothing to an index.
uint32_t Binomial[7][64];

namespace {

// On files a to d PawnTwist is 47 - 2 * Flap, and the mirrored square holds one less (a2 47, h2
// 46). So the pawn of smallest Flap, once mirrored to those files, has the highest twist of its
// colour. The first subscript is 0 for numbering by file, 1 by rank.
uint8_t PawnTwist[2][64], Flap[2][64], FlipDiag[64], Triangle[64], Diag[64], Lower[64];
// 1 above the a1-h8 diagonal, -1 below it, 0 on it.
int8_t OffDiag[64];
// Triangle number of the first king and square of the second, giving 0 to 461, or -1 for a pair
// that has no number.
int16_t KKIdx[10][64];
uint8_t KKSquares[462][2], TripleSquares[31332][3], TwistSquare[2][48];
// PawnIdx holds where the placements of a leading pawn start within its sub-table, by twist,
// number of leading pawns less one, and Flap. The factor tables hold how many leading-group
// placements each sub-table has.
uint32_t PawnIdx[2][6][24], PawnFactorFile[6][4], PawnFactorRank[6][6];
constexpr int FileToFile[8] = {0, 1, 2, 3, 3, 2, 1, 0};
constexpr int TriangleSquares[10] = {1, 2, 3, 10, 11, 19, 0, 9, 18, 27};  // b1 c1 d1 c2 d2 d3 a1 b2 c3 d4

uint32_t choose(int n, int k) {
  uint32_t r = 1;
  for (int i = 0; i < k; i++) r = r * uint32_t(n - i);
  // Dividing after the whole product keeps every step exact: choose(62, 2) is 62 * 61 / 2 = 1891.
  // For k = 0 the result is 1.
  for (int i = 2; i <= k; i++) r /= uint32_t(i);
  return r;
}

bool adjacent_or_same(int a, int b) {
  return std::abs(file_of(a) - file_of(b)) <= 1 && std::abs(rank_of(a) - rank_of(b)) <= 1;
}

}  // namespace

void index_init() {
  for (int sq = 0; sq < 64; sq++) {
    int f = file_of(sq), r = rank_of(sq);
    int ff = std::min(f, 7 - f);
    if (r >= 1 && r <= 6) {
      int top = f <= 3 ? 47 : 46;
      PawnTwist[0][sq] = uint8_t(top - 12 * ff - 2 * (r - 1));
      PawnTwist[1][sq] = uint8_t(top - 8 * (r - 1) - 2 * ff);
      Flap[0][sq] = uint8_t(6 * ff + (r - 1));
      Flap[1][sq] = uint8_t(4 * (r - 1) + ff);
    }
    OffDiag[sq] = int8_t(r > f ? 1 : r < f ? -1 : 0);
    FlipDiag[sq] = uint8_t(8 * f + r);
    int mf = ff, mr = std::min(r, 7 - r);
    // With file and rank both folded to 0-3, the swap brings the square on or below the diagonal.
    // h6 folds to file 0, rank 2, swaps to c1 and so gets Triangle 1.
    if (mr > mf) std::swap(mf, mr);
    int reduced = 8 * mr + mf;
    for (int t = 0; t < 10; t++)
      if (TriangleSquares[t] == reduced) Triangle[sq] = uint8_t(t);
    Diag[sq] = f == r ? uint8_t(f) : f + r == 7 ? uint8_t(8 + r) : 0;
  }
  int lower = 0;
  for (int sq = 0; sq < 64; sq++)
    if (file_of(sq) > rank_of(sq)) Lower[sq] = uint8_t(lower++);
  // Squares above the diagonal share the number of their mirror image, which lies below it and so
  // was numbered by the loop before.
  for (int sq = 0; sq < 64; sq++) {
    if (file_of(sq) == rank_of(sq)) Lower[sq] = uint8_t(28 + file_of(sq));
    if (file_of(sq) < rank_of(sq)) Lower[sq] = Lower[FlipDiag[sq]];
  }
  for (auto &row : KKIdx) std::fill(row, row + 64, int16_t(-1));
  int idx = 0;
  // The first six triangle squares lie off the diagonal, so no symmetry is left and the other king
  // may stand on any square not touching: 339 pairs.
  for (int t = 0; t < 6; t++)
    for (int s = 0; s < 64; s++)
      if (!adjacent_or_same(TriangleSquares[t], s)) KKIdx[t][s] = int16_t(idx++);
  // With the first king on the diagonal, a flip along it can still bring the second king below.
  // Those 102 pairs come first, then the 21 with both kings on the diagonal.
  for (int pass = 0; pass < 2; pass++)
    for (int t = 6; t < 10; t++)
      for (int s = 0; s < 64; s++) {
        bool wanted = pass == 0 ? file_of(s) > rank_of(s) : file_of(s) == rank_of(s);
        if (wanted && !adjacent_or_same(TriangleSquares[t], s)) KKIdx[t][s] = int16_t(idx++);
      }
  assert(idx == 462);
  for (int t = 0; t < 10; t++)
    for (int s = 0; s < 64; s++)
      if (KKIdx[t][s] >= 0) KKSquares[KKIdx[t][s]][0] = uint8_t(TriangleSquares[t]), KKSquares[KKIdx[t][s]][1] = uint8_t(s);
  // Three single pieces lead: the first in the triangle, and the first of
  // them off the a1-h8 diagonal below it.
  int triples = 0;
  for (int p0 : TriangleSquares)
    for (int p1 = 0; p1 < 64; p1++)
      for (int p2 = 0; p2 < 64; p2++) {
        if (p1 == p0 || p2 == p0 || p2 == p1) continue;
        // Each square is counted without the earlier pieces' squares below it, so p1 - s1 runs
        // from 0 to 62 and p2 - s2 from 0 to 61.
        int s1 = p1 > p0, s2 = (p2 > p0) + (p2 > p1);
        // The four cases follow each other without gaps: 6 * 63 * 62 = 23436 with the first piece
        // off the diagonal, 4 * 28 * 62 more up to 30380 with the second the first one off it, 4 *
        // 7 * 28 more up to 31164 with the third, and 4 * 7 * 6 with all three on it, 31332 in
        // all.
        int i;
        if (OffDiag[p0])
          i = Triangle[p0] * 3906 + (p1 - s1) * 62 + (p2 - s2);
        else if (OffDiag[p1])
          i = OffDiag[p1] > 0 ? -1 : 23436 + Diag[p0] * 1736 + Lower[p1] * 62 + (p2 - s2);
        else if (OffDiag[p2])
          i = OffDiag[p2] > 0 ? -1 : 30380 + Diag[p0] * 196 + (Diag[p1] - s1) * 28 + Lower[p2];
        else
          i = 31164 + Diag[p0] * 42 + (Diag[p1] - s1) * 6 + (Diag[p2] - s2);
        // A triple whose first piece off the diagonal stands above it is numbered through its
        // mirror image.
        if (i < 0) continue;
        TripleSquares[i][0] = uint8_t(p0), TripleSquares[i][1] = uint8_t(p1), TripleSquares[i][2] = uint8_t(p2);
        triples++;
      }
  assert(triples == 31332);

  for (int k = 0; k < 7; k++)
    for (int n = 0; n < 64; n++) {
      uint32_t f = 1, d = 1;
      for (int i = 0; i < k; i++) f *= uint32_t(n - i), d *= uint32_t(i + 1);
      Binomial[k][n] = f / d;
    }
  for (int i = 0; i < 6; i++) {
    uint32_t s = 0;
    // j is a Flap value and s the number of placements before it: a leading pawn of twist x leaves
    // the i others any squares of lower twist, Binomial[i][x] ways. With two pawns, file a sums 47
    // + 45 + 43 + 41 + 39 + 37 = 252.
    for (int j = 0; j < 24; j++) {
      PawnIdx[0][i][j] = s;
      s += Binomial[i][PawnTwist[0][8 * (1 + j % 6) + j / 6]];
      // The sum restarts with each file, as each file is a sub-table with an index of its own.
      if ((j + 1) % 6 == 0) PawnFactorFile[i][j / 6] = s, s = 0;
    }
    s = 0;
    for (int j = 0; j < 24; j++) {
      PawnIdx[1][i][j] = s;
      s += Binomial[i][PawnTwist[1][8 * (1 + j / 4) + j % 4]];
      if ((j + 1) % 4 == 0) PawnFactorRank[i][j / 4] = s, s = 0;
    }
  }
  for (int sq = 8; sq < 56; sq++)
    for (int tw = 0; tw < 2; tw++) TwistSquare[tw][PawnTwist[tw][sq]] = uint8_t(sq);
}

ConfigInfo config_info(const Material &m) {
  ConfigInfo ci;
  ci.pieceCount = m.count();
  ci.withPawns = m.has_pawns();
  ci.symmetric = m.symmetric();
  int once = 0;
  for (int pc = 0; pc < 16; pc++) once += m.count_of(pc) == 1;
  ci.kingPair = once == 2;
  int wp = m.count_of(make_piece(WHITE, PAWN)), bp = m.count_of(make_piece(BLACK, PAWN));
  ci.pawnCounts[0] = wp, ci.pawnCounts[1] = bp;
  // The colour with fewer pawns leads, white on a tie, and a colour without pawns does not: two
  // white pawns against one black give counts {1, 2} with black leading. With pawns on the board
  // pawnCounts[0] is thus at least 1, which the tables subscripted by it less one rely on.
  if (bp > 0 && (wp == 0 || wp > bp)) {
    ci.pawnCounts[0] = bp, ci.pawnCounts[1] = wp;
    ci.leadingColor = BLACK;
  }
  return ci;
}

PieceEncoding setup_encoding(const ConfigInfo &ci, Encoding enc, int t, const std::vector<int> &codes, int order,
                             int order2) {
  PieceEncoding e;
  e.pieceCount = ci.pieceCount;
  bool morePawns = ci.withPawns && ci.pawnCounts[1] > 0;
  for (int i = 0; i < ci.pieceCount; i++) e.pieceCodes[i] = uint8_t(codes[i]);
  int k = e.groupSize[0] = uint8_t(enc == ENC_PIECE ? (ci.kingPair ? 2 : 3) : ci.pawnCounts[0]);
  if (morePawns) {
    e.groupSize[k] = uint8_t(ci.pawnCounts[1]);
    k += ci.pawnCounts[1];
  }
  // Group sizes stand at the index of the group's first piece. Equal pieces must be adjacent in
  // `codes`, or they would be split into separate groups.
  for (int i = k; i < ci.pieceCount; i += e.groupSize[i]) {
    int j = i;
    while (j < ci.pieceCount && e.pieceCodes[j] == e.pieceCodes[i]) j++;
    e.groupSize[i] = uint8_t(j - i);
  }
  int n = 64 - k;
  uint64_t f = 1;
  // i counts the index slots, and f is the product of the group sizes placed so far, so a group in
  // an earlier slot varies faster. For two kings and two queens, order 0 gives the kings factor 1
  // and the queens 462; order 1 gives the queens 1 and the kings 1891. The size is 873642 either
  // way.
  for (int i = 0; k < ci.pieceCount || i == order || i == order2; i++) {
    if (i == order) {
      e.factor[0] = uint32_t(f);
      f *= enc == ENC_FILE   ? PawnFactorFile[e.groupSize[0] - 1][t]
           : enc == ENC_RANK ? PawnFactorRank[e.groupSize[0] - 1][t]
           : ci.kingPair     ? 462
                             : 31332;
    } else if (i == order2) {
      e.factor[e.groupSize[0]] = uint32_t(f);
      f *= choose(48 - e.groupSize[0], e.groupSize[e.groupSize[0]]);
    } else {
      e.factor[k] = uint32_t(f);
      f *= choose(n, e.groupSize[k]);
      n -= e.groupSize[k];
      k += e.groupSize[k];
    }
  }
  e.size = f;
  return e;
}

namespace {

// Adds the groups after the leading ones: each group's squares, less the
// earlier pieces below them, as a combination number.
uint64_t encode_groups(int *p, const PieceEncoding &e, int k, uint64_t idx) {
  int n = e.pieceCount;
  uint64_t earlier = 0;  // squares of the pieces before the group
  for (int j = 0; j < k; j++) earlier |= uint64_t(1) << p[j];
  while (k < n) {
    int t = k + e.groupSize[k];
    // The sum below numbers a combination only if its squares rise.
    for (int i = k + 1; i < t; i++)  // a few squares: insertion sort
      for (int j = i; j > k && p[j - 1] > p[j]; j--) std::swap(p[j - 1], p[j]);
    uint64_t s = 0;
    for (int i = k; i < t; i++) {
      // Pieces of the same group are not subtracted. With kings on 5 and 15, queens on 10 and 20
      // count as 9 and 18 and give 9 + 153 = 162.
      int below = __builtin_popcountll(earlier & ((uint64_t(1) << p[i]) - 1));
      s += Binomial[i - k + 1][p[i] - below];
    }
    for (int i = k; i < t; i++) earlier |= uint64_t(1) << p[i];
    idx += s * e.factor[k];
    k = t;
  }
  return idx;
}

}  // namespace

// Folds and sorts `p` in place, so the caller's squares are changed.
uint64_t encode_piece(int *p, const PieceEncoding &e, const ConfigInfo &ci) {
  int n = e.pieceCount;
  if (p[0] & 4)
    for (int i = 0; i < n; i++) p[i] ^= 7;
  if (p[0] & 32)
    for (int i = 0; i < n; i++) p[i] ^= 56;
  // Pieces on the diagonal stay put under the flip, so the first one off it decides. If that one
  // comes after the leading group, nothing is flipped, and the position and its mirror image keep
  // separate indexes.
  for (int i = 0; i < n; i++) {
    if (!OffDiag[p[i]]) continue;
    if (OffDiag[p[i]] > 0 && i < (ci.kingPair ? 2 : 3))
      for (int j = 0; j < n; j++) p[j] = FlipDiag[p[j]];
    break;
  }
  uint64_t idx;
  int k;
  if (ci.kingPair) {
    // The kings must not touch, as such a pair has no number in the table.
    idx = uint64_t(KKIdx[Triangle[p[0]]][p[1]]);
    k = 2;
  } else {
    // The same numbering as in index_init, which TripleSquares inverts; the two must change
    // together. Pieces on b2, c1 and h8 give 23436 + 1736 + 62 + 61 = 25295.
    int s1 = p[1] > p[0];
    int s2 = (p[2] > p[0]) + (p[2] > p[1]);
    if (OffDiag[p[0]])
      idx = Triangle[p[0]] * 3906 + (p[1] - s1) * 62 + (p[2] - s2);
    else if (OffDiag[p[1]])
      idx = 23436 + Diag[p[0]] * 1736 + Lower[p[1]] * 62 + (p[2] - s2);
    else if (OffDiag[p[2]])
      idx = 30380 + Diag[p[0]] * 196 + (Diag[p[1]] - s1) * 28 + Lower[p[2]];
    else
      idx = 31164 + Diag[p[0]] * 42 + (Diag[p[1]] - s1) * 6 + (Diag[p[2]] - s2);
    k = 3;
  }
  idx *= e.factor[0];
  return encode_groups(p, e, k, idx);
}

uint64_t encode_pawn(int *p, const PieceEncoding &e, const ConfigInfo &ci, Encoding enc) {
  int n = e.pieceCount, k0 = ci.pawnCounts[0];
  int tw = enc == ENC_RANK ? 1 : 0;
  // Expects the leading pawn in p[0], as locate puts it there. Flap is the same on mirrored files,
  // so the mirroring leaves it the leading one.
  if (p[0] & 4)
    for (int i = 0; i < n; i++) p[i] ^= 7;
  for (int i = 1; i < k0; i++)
    for (int j = i + 1; j < k0; j++)
      if (PawnTwist[tw][p[i]] < PawnTwist[tw][p[j]]) std::swap(p[i], p[j]);
  uint64_t idx = PawnIdx[tw][k0 - 1][Flap[tw][p[0]]];
  // The other leading pawns form a combination of twists, the highest with the largest binomial,
  // hence the falling sort. By file, pawns on a2 and b2 give 0 + Binomial[1][35] = 35.
  for (int i = 1; i < k0; i++) idx += Binomial[k0 - i][PawnTwist[tw][p[i]]];
  idx *= e.factor[0];
  int k = k0;
  if (ci.pawnCounts[1] > 0) {
    int t = k0 + ci.pawnCounts[1];
    std::sort(p + k0, p + t);
    uint64_t s = 0;
    for (int i = k0; i < t; i++) {
      int below = 0;
      for (int j = 0; j < k0; j++) below += p[j] < p[i];
      // Pawn squares are counted from a2, hence the 8. Against a leading pawn on a2, a pawn on h7
      // counts as 55 - 1 - 8 = 46, the last of the 47 squares left.
      s += Binomial[i - k0 + 1][p[i] - below - 8];
    }
    idx += s * e.factor[k0];
    k = t;
  }
  return encode_groups(p, e, k, idx);
}

Location locate(const ConfigInfo &ci, Encoding enc, const std::vector<PieceEncoding> &encs, int subtables,
                const int *pieces, const int *squares, int n, int stm) {
  // The position has the file's own material, so only a symmetric
  // configuration flips colours: black to move is read as white to move.
  bool flip = ci.symmetric && stm == BLACK;
  int bside = ci.symmetric ? 0 : stm == WHITE ? 0 : 1;
  int p[8] = {};
  // One pass over the list takes all the pieces equal to the code, moving i past their group. The
  // list must hold the encoding's material, since i advances only on a match. Without pawns the
  // ranks need no flip, because encode_piece folds them anyway.
  auto collect = [&](const PieceEncoding &e, int from) {
    for (int i = from; i < ci.pieceCount;) {
      int code = e.pieceCodes[i];
      int color = (code >> 3) ^ int(flip), type = code & 7;
      for (int k = 0; k < n; k++)
        if (pieces[k] == make_piece(color, type)) p[i++] = flip && ci.withPawns ? squares[k] ^ 56 : squares[k];
    }
  };
  if (!ci.withPawns) {
    const PieceEncoding &e = encs[bside];
    collect(e, 0);
    return {bside, 0, encode_piece(p, e, ci)};
  }
  // The leading pawns, then the leading pawn itself: the first one of
  // smallest Flap.
  int code = encs[0].pieceCodes[0];
  int color = (code >> 3) ^ int(flip);
  int k0 = 0;
  for (int k = 0; k < n; k++)
    if (pieces[k] == make_piece(color, PAWN)) p[k0++] = flip ? squares[k] ^ 56 : squares[k];
  int tw = enc == ENC_RANK ? 1 : 0;
  for (int i = 1; i < k0; i++)
    if (Flap[tw][p[0]] > Flap[tw][p[i]]) std::swap(p[0], p[i]);
  // The sub-table follows from the leading pawn alone, so it has to be found before the encoding
  // that orders the other pieces can be picked.
  int t = enc == ENC_FILE ? FileToFile[file_of(p[0])] : (p[0] - 8) >> 3;
  const PieceEncoding &e = encs[bside * subtables + t];
  collect(e, k0);
  return {bside, t, encode_pawn(p, e, ci, enc)};
}

// Reads the tables that index_init fills, and without pawns keeps a pointer into them, so
// index_init must have run first.
PlacementDecoder::PlacementDecoder(const ConfigInfo &ci, Encoding enc, int t, const PieceEncoding &e,
                                   const std::vector<int> &slots) {
  const int n = e.pieceCount;
  for (int i = 0; i < n; i++) slot_[size_t(i)] = uint8_t(slots.empty() ? i : slots[size_t(i)]);
  int k = 0;
  if (enc == ENC_PIECE) {
    leadCount_ = ci.kingPair ? 2 : 3;
    leadRadix_ = ci.kingPair ? 462 : 31332;
    sharedLead_ = ci.kingPair ? &KKSquares[0][0] : &TripleSquares[0][0];
    k = leadCount_;
  } else {
    // The leading pawn on one of the sub-table's squares, the others of
    // its colour on squares that twist below it, in falling twist.
    const int k0 = leadCount_ = ci.pawnCounts[0];
    const int tw = enc == ENC_RANK ? 1 : 0;
    leadRadix_ = enc == ENC_FILE ? PawnFactorFile[k0 - 1][t] : PawnFactorRank[k0 - 1][t];
    lead_.resize(leadRadix_ * uint64_t(k0));
    const int perTable = enc == ENC_FILE ? 6 : 4;
    uint8_t sq[8];
    auto rec = [&](auto &&self, int i, int below, uint64_t idx) -> void {
      if (i == k0) {
        for (int j = 0; j < k0; j++) lead_[idx * uint64_t(k0) + uint64_t(j)] = sq[j];
        return;
      }
      // Starts high enough to leave a lower twist for each pawn still to come: with three pawns
      // the second starts at 1, so that the third can take 0. The index adds up as in encode_pawn.
      for (int x = k0 - i - 1; x < below; x++) {
        sq[i] = TwistSquare[tw][x];
        self(self, i + 1, x, idx + Binomial[k0 - i][x]);
      }
    };
    for (int j = perTable * t; j < perTable * (t + 1); j++) {
      // Turns a Flap value back into its square: by file, 7 is b3.
      const int p0 = enc == ENC_FILE ? 8 * (1 + j % 6) + j / 6 : 8 * (1 + j / 4) + j % 4;
      sq[0] = uint8_t(p0);
      rec(rec, 1, PawnTwist[tw][p0], PawnIdx[tw][k0 - 1][j]);
    }
    k = k0;
    if (ci.pawnCounts[1] > 0) {
      groups_.push_back({k0, ci.pawnCounts[1], e.factor[k0], choose(48 - k0, ci.pawnCounts[1]), true});
      k += ci.pawnCounts[1];
    }
  }
  leadFactor_ = e.factor[0];
  for (int free = 64 - k; k < n; k += e.groupSize[k]) {
    groups_.push_back({k, e.groupSize[k], e.factor[k], choose(free, e.groupSize[k]), false});
    free -= e.groupSize[k];
  }
  for (size_t d = 0; d <= groups_.size(); d++) byWeight_.push_back(d);
  std::sort(byWeight_.begin(), byWeight_.end(), [&](size_t a, size_t b) { return factor_of(a) < factor_of(b); });
  pieces_ = n;
  // step can only advance a lone piece outside the leading group; otherwise moving_ stays -1 and
  // for_range places each index afresh.
  if (const size_t fast = byWeight_[0]; fast > 0 && groups_[fast - 1].size == 1) moving_ = groups_[fast - 1].first;
}

void PlacementDecoder::placement(uint64_t idx, int *p) const {
  uint64_t digit[9];
  // Dividing by the factor drops the faster digits, and the remainder drops the slower ones.
  for (size_t k = 0; k <= groups_.size(); k++) digit[k] = idx / factor_of(k) % radix_of(k);
  place(digit, p);
}

void PlacementDecoder::place(const uint64_t *digits, int *p) const {
  const uint8_t *lead = (sharedLead_ ? sharedLead_ : lead_.data()) + digits[0] * uint64_t(leadCount_);
  uint64_t earlier = 0;
  for (int i = 0; i < leadCount_; i++) p[slot_[size_t(i)]] = lead[i], earlier |= uint64_t(1) << lead[i];
  for (size_t k = 0; k < groups_.size(); k++) {
    const Group &g = groups_[k];
    // The group's squares as a combination: the largest first, each the
    // greatest x whose binomial still fits, counted among the free squares.
    uint64_t digit = digits[k + 1], taken = 0;
    for (int i = g.size; i >= 1; i--) {
      // i - 1 is the smallest possible start, its binomial being 0. For two pieces, digit 162
      // gives x = 18 (153, while 19 would need 171) and leaves 9 for the other; with 5 and 15
      // taken these become squares 20 and 10.
      int x = i - 1;
      if (i == 1)
        x = int(digit);
      else
        for (int step = 32; step; step >>= 1)
          if (x + step < 64 && Binomial[i][x + step] <= digit) x += step;
      digit -= Binomial[i][x];
      int sq = g.pawnRanks ? x + 8 : x;
      // Skip the squares taken before, lowest first: once one lies beyond
      // sq so do the rest, so visiting them all changes nothing and keeps
      // the loop's length the same from one index to the next.
      for (uint64_t b = earlier; b; b &= b - 1) sq += __builtin_ctzll(b) <= sq;
      // The largest square goes to the last piece of the group, so equal pieces stand on
      // increasing squares.
      p[slot_[size_t(g.first + i - 1)]] = sq, taken |= uint64_t(1) << sq;
    }
    // Added only now, as encode_groups does, because squares within one group are counted without
    // regard to each other.
    earlier |= taken;
  }
}

}  // namespace tbgen
