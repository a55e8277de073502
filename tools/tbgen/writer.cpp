// korvale-tbgen: writing the WDL, DTZ and DTM files of a solved ending.
//
// Each value the engine can read is fixed by the position's outcome and
// distances; many values are never read (illegal placements, draws in a
// DTZ table, positions whose best capture already gives the answer) and are
// filled with whatever compresses best, which here is simply the previous
// value when it is allowed.
#include "writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>

#include "output.h"
#include "tbindex.h"
#include "threads.h"

namespace tbgen {

namespace {

enum Kind { KIND_WDL = 0, KIND_DTM = 1, KIND_DTZ = 2 };
constexpr uint32_t Magic[3] = {0x5D23E871, 0x88AC504B, 0xA50C66D7};
const char *const Suffix[3] = {".rtbw", ".rtbm", ".rtbz"};

// DTZ flags of a sub-table (the flags byte of its pair header).
enum : uint8_t { DTZ_STORED_SIDE = 1, DTZ_MAPPED = 2, DTZ_WIN_PLIES = 4, DTZ_LOSS_PLIES = 8, DTZ_WIDE = 16 };
// The value map that a DTZ value of each outcome goes through.
int dtz_map_of(Outcome o) {
  switch (o) {
    case WIN: return 0;
    case LOSS: return 1;
    case CURSED_WIN: return 2;
    case BLESSED_LOSS: return 3;
    default: return -1;
  }
}

bool wanted(const WriteOptions &opt, Kind kind) {
  return kind == KIND_WDL ? opt.wdl : kind == KIND_DTZ ? opt.dtz : opt.dtm;
}

std::string output_path(const Material &m, const WriteOptions &opt, Kind kind) {
  return opt.dir + "/" + m.name() + Suffix[kind];
}

// What one table entry must hold, in two bytes: anything at all, or,
// read through value map `cls` (0-3), either exactly v or any value from 0
// to v. These are the only demands the probes make (a capture that keeps
// the outcome lets the probe accept any smaller WDL value or DTM loss), and
// two of them on one entry meet again in one of these forms, or clash.
// Bit 15: anything; bits 13-14: the class; bit 12: from 0; bits 0-11: v.
using Want = uint16_t;
constexpr Want ANYTHING = 0xFFFF;
constexpr int WantValueLimit = 4096;
constexpr Want want_exactly(int cls, int v) { return Want(cls << 13 | v); }
constexpr Want want_up_to(int cls, int v) { return Want(cls << 13 | 1 << 12 | v); }
constexpr bool is_anything(Want w) { return w & 0x8000; }
constexpr int want_class(Want w) { return w >> 13 & 3; }
constexpr int want_hi(Want w) { return w & 0xFFF; }
constexpr int want_lo(Want w) { return w & 0x1000 ? 0 : w & 0xFFF; }

// One stored side of one sub-table.
struct Part {
  PieceEncoding enc;
  std::vector<Want> want;  // turned into the symbols in place
  std::vector<std::vector<uint16_t>> maps;  // by class, when values are mapped
  std::vector<uint16_t> symbols;  // until compressed
  // Others to try, if any (see choose_symbols): the wanted values, until
  // filled by rows once the part is a finalist.
  std::vector<uint16_t> rowSymbols;
  Compressed comp;
  Compressed rowComp;  // rowSymbols compressed ahead, if rowCompressed
  bool rowCompressed = false;
  uint64_t pairedBytes = 0;  // compressed size with pair substitution
  uint8_t flags = 0;
  int order = 0, order2 = 15;
  bool byRows = false;  // a large part filled by rows (see choose_symbols)
};

void put8(std::vector<uint8_t> &out, unsigned v) { out.push_back(uint8_t(v)); }
void put16(std::vector<uint8_t> &out, unsigned v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void pad_to(std::vector<uint8_t> &out, size_t multiple) {
  while (out.size() % multiple) out.push_back(0);
}

// Piece order of every sub-table: the leading group first (the two kings
// or three unique pieces, or the leading colour's pawns), then the other
// colour's pawns, then the remaining pieces with equal pieces together.
std::vector<int> piece_codes(const Material &m, const ConfigInfo &ci) {
  std::vector<int> codes, rest = m.pieces;
  auto take = [&](int pc) {
    auto it = std::find(rest.begin(), rest.end(), pc);
    codes.push_back(pc);
    rest.erase(it);
  };
  if (ci.withPawns) {
    for (int c : {ci.leadingColor, ci.leadingColor ^ 1})
      while (std::count(rest.begin(), rest.end(), make_piece(c, PAWN))) take(make_piece(c, PAWN));
  } else {
    take(make_piece(WHITE, KING));
    take(make_piece(BLACK, KING));
    if (!ci.kingPair)
      for (int pc : m.pieces)
        if (type_of(pc) != KING && m.count_of(pc) == 1) {
          take(pc);
          break;
        }
  }
  for (int pc : rest) codes.push_back(pc);
  return codes;
}

// One way of numbering the positions of a sub-table: the piece order and
// where the leading group (and the other colour's pawns) go among the
// index groups.
struct IndexOrder {
  std::vector<int> codes;
  int order, order2;
  bool dtzOnly = false;  // tried by five-piece DTZ files only (see index_orders)
};

// The piece orders of a pawn ending that put the pieces other than the
// pawns and kings first: in their usual order (white's first), then with
// black's first (or, when that changes nothing, the kings exchanged), the
// kings last. The pawns keep their places at the front.
std::vector<std::vector<int>> pieces_before_kings(const ConfigInfo &ci, const std::vector<int> &codes) {
  const size_t lead = size_t(ci.pawnCounts[0] + ci.pawnCounts[1]);
  std::vector<int> pieces, kings;
  for (size_t i = lead; i < codes.size(); i++) (type_of(codes[i]) == KING ? kings : pieces).push_back(codes[i]);
  std::vector<int> others = pieces;
  std::stable_sort(others.begin(), others.end(),
                   [](int a, int b) { return color_of(a) != color_of(b) && color_of(a) == BLACK; });
  std::vector<int> otherKings = kings;
  if (others == pieces) std::reverse(otherKings.begin(), otherKings.end());
  std::vector<std::vector<int>> out;
  for (const auto &[p, k] : {std::pair(pieces, kings), std::pair(others, otherKings)}) {
    std::vector<int> c(codes.begin(), codes.begin() + long(lead));
    c.insert(c.end(), p.begin(), p.end());
    c.insert(c.end(), k.begin(), k.end());
    out.push_back(c);
  }
  return out;
}

// The usual numberings, tried for each kind. The order of the index groups
// decides which pieces run through their squares with the others fixed,
// and so how long the stretches of equal values are: the leading group
// varying fastest or slowest, and with it slowest, every order of the
// further groups (up to a few tries for five pieces).
std::vector<IndexOrder> usual_orders(const ConfigInfo &ci, const std::vector<int> &codes) {
  const bool morePawns = ci.withPawns && ci.pawnCounts[1] > 0;
  const size_t lead = !ci.withPawns ? (ci.kingPair ? 2 : 3) : size_t(ci.pawnCounts[0] + ci.pawnCounts[1]);
  std::vector<std::vector<int>> groups;  // the further groups, as in `codes`
  for (size_t i = lead; i < codes.size(); i++)
    if (i == lead || codes[i] != codes[i - 1]) groups.push_back({codes[i]});
    else groups.back().push_back(codes[i]);
  // Index slots: the leading group, the other colour's pawns, then each
  // further group.
  const int slots = 1 + (morePawns ? 1 : 0) + int(groups.size());
  std::vector<IndexOrder> out;
  const int slowest = slots - 1, slowest2 = morePawns ? slots - 2 : 15;
  out.push_back({codes, 0, morePawns ? 1 : 15});
  out.push_back({codes, slowest, slowest2});
  const size_t maxTries = ci.pieceCount <= 4 ? 8 : 4;
  // Without pawns and king pair, the three leading pieces may be any three
  // single pieces: each of the usual three in turn is left out of them (the
  // next single piece takes its place) and runs through its squares
  // fastest, or, with the leading group fastest, next to slowest.
  // With the king pair the kings keep their order: the numbering led by
  // the other king wrote DTZ files that disagree with the probes (KBBvK).
  auto single = [&](int pc) { return std::count(codes.begin(), codes.end(), pc) == 1; };
  if (!ci.withPawns && !ci.kingPair)
    for (size_t x = 0; x < 3 && out.size() + 2 <= maxTries; x++) {
      std::vector<int> c, rest = {codes[x]};
      for (size_t i = 0; i < codes.size(); i++) {
        if (i == x) continue;
        if (c.size() < 3 && single(codes[i]))
          c.push_back(codes[i]);
        else
          rest.push_back(codes[i]);
      }
      if (c.size() < 3) break;  // no single piece to take its place
      int restGroups = 0;
      for (size_t i = 0; i < rest.size(); i++) restGroups += i == 0 || rest[i] != rest[i - 1];
      c.insert(c.end(), rest.begin(), rest.end());
      out.push_back({c, 0, 15});
      out.push_back({c, restGroups, 15});
    }
  std::vector<size_t> perm(groups.size());
  for (size_t i = 0; i < perm.size(); i++) perm[i] = i;
  while (std::next_permutation(perm.begin(), perm.end()) && out.size() < maxTries) {
    std::vector<int> c(codes.begin(), codes.begin() + long(lead));
    for (size_t g : perm) c.insert(c.end(), groups[g].begin(), groups[g].end());
    out.push_back({c, slowest, slowest2});
  }
  // Five pieces with pawns also put the kings behind the other pieces, so
  // that those run through their squares fastest with the kings and pawns
  // fixed, which keeps longer stretches of equal values than a king moving
  // fastest does (KRPvKR: WDL 16.7 MB instead of 27.4, DTZ 14.1 instead of
  // 18.2, DTM 123 instead of 145). Neither kind of order is best
  // everywhere: with two pawns on one side, or a queen and a minor piece
  // beside the pawn, a king moving fastest often keeps the files smaller
  // (KPPvKQ's WDL by a quarter), so both are tried; their samples rank
  // them (see write_files).
  if (ci.withPawns && ci.pieceCount == 5)
    for (const std::vector<int> &c : pieces_before_kings(ci, codes))
      if (std::none_of(out.begin(), out.end(), [&](const IndexOrder &io) { return io.codes == c && io.order == slowest; }))
        out.push_back({c, slowest, slowest2});
  return out;
}

// How a kind's file numbers an ending: by the leading pawn's file (WDL,
// DTZ) or rank (DTM) in 4 or 6 parts with pawns, in one part without.
struct KindLayout {
  Encoding enc;
  int parts;
};
KindLayout kind_layout(const ConfigInfo &ci, Kind kind) {
  if (!ci.withPawns) return {ENC_PIECE, 1};
  return kind == KIND_DTM ? KindLayout{ENC_RANK, 6} : KindLayout{ENC_FILE, 4};
}

// Entries of one stored side under numbering `io` (every numbering numbers
// the same entries), and of its largest part.
uint64_t side_entries(const ConfigInfo &ci, KindLayout layout, const IndexOrder &io, uint64_t *largestPart = nullptr) {
  uint64_t entries = 0, largest = 0;
  for (int sub = 0; sub < layout.parts; sub++) {
    const uint64_t size = setup_encoding(ci, layout.enc, sub, io.codes, io.order, io.order2).size;
    entries += size, largest = std::max(largest, size);
  }
  if (largestPart) *largestPart = largest;
  return entries;
}

// Every numbering tried, the smallest file kept: the usual ones, then,
// without pawns and for up to four pieces, leading groups led by other
// pieces. The piece folded into the a1-d1-d4 triangle, and the order of the
// leading pieces in their joint index, change the stretches of equal values
// a great deal (KQQvK, for one, is half the size led by the lone king). So
// with the king pair the other king may lead; otherwise any single piece,
// followed by any two of the other single pieces in their usual order (in
// either order with three pieces), the leading group varying fastest or
// slowest. Each new piece order costs a fill of the whole ending, too
// much to try them all for five pieces; with pawns the usual ones already
// try the pieces before and behind the kings.
std::vector<IndexOrder> index_orders(const ConfigInfo &ci, const std::vector<int> &codes) {
  std::vector<IndexOrder> out;
  auto add = [&](const IndexOrder &io) {
    auto same = [&](const IndexOrder &x) { return x.codes == io.codes && x.order == io.order && x.order2 == io.order2; };
    if (std::none_of(out.begin(), out.end(), same)) out.push_back(io);
  };
  for (const IndexOrder &io : usual_orders(ci, codes)) add(io);
  // The leading pieces, then the pieces `next`, then the others in their
  // usual order; the leading group varying fastest or slowest.
  auto add_lead = [&](const std::vector<int> &lead, const std::vector<int> &next) {
    std::vector<int> c = lead, placed = lead;
    c.insert(c.end(), next.begin(), next.end());
    placed.insert(placed.end(), next.begin(), next.end());  // single pieces only
    for (int pc : codes)
      if (std::find(placed.begin(), placed.end(), pc) == placed.end()) c.push_back(pc);
    int groups = 0;
    for (size_t i = lead.size(); i < c.size(); i++) groups += i == lead.size() || c[i] != c[i - 1];
    add({c, 0, 15});
    add({c, groups, 15});
  };
  if (!ci.withPawns && !ci.kingPair && ci.pieceCount == 5) {
    // Five pieces: a fill of the whole ending for each new piece order
    // is dear, so two more, led by the weaker side (a fifth smaller than
    // the usual ones in both KRBvKR files): its king before the other
    // side's single pieces, or its single piece before its king and one of
    // the other side's. The other side's single pieces come last listed
    // first.
    std::vector<int> strong, weak;
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
      if (type_of(*it) != KING && std::count(codes.begin(), codes.end(), *it) == 1)
        (color_of(*it) == WHITE ? strong : weak).push_back(*it);
    const int K = make_piece(WHITE, KING), k = make_piece(BLACK, KING);
    if (strong.size() >= 2) add_lead({k, strong[0], strong[1]}, {});
    if (!weak.empty())
      add_lead({weak[0], k, strong.empty() ? K : strong[0]},
               std::vector<int>(strong.begin() + std::min<size_t>(1, strong.size()), strong.end()));
    // DTZ has one of its own, which WDL does not try: the weaker side's
    // king, the other king and the weaker side's single piece lead,
    // varying slowest, so that the stronger side's pieces run through
    // their squares fastest with the kings and the defender fixed. In
    // KRBvKR and KRNvKR, whose DTZ files keep the defender to move, that
    // is 6 and 7 percent smaller than the best of the usual numberings.
    if (!weak.empty()) {
      std::vector<int> c = {k, K, weak[0]};
      for (int pc : codes)
        if (pc != k && pc != K && pc != weak[0]) c.push_back(pc);
      int groups = 0;
      for (size_t i = 3; i < c.size(); i++) groups += i == 3 || c[i] != c[i - 1];
      out.push_back({c, groups, 15, true});
    }
  }
  if (ci.withPawns || ci.pieceCount > 4) return out;
  std::vector<int> singles;
  for (int pc : codes)
    if (std::count(codes.begin(), codes.end(), pc) == 1) singles.push_back(pc);
  std::vector<std::vector<int>> leads;
  if (ci.kingPair)
    leads.push_back({codes[1], codes[0]});
  else
    for (int first : singles) {
      std::vector<int> others;
      for (int pc : singles)
        if (pc != first) others.push_back(pc);
      for (size_t a = 0; a < others.size(); a++)
        for (size_t b = 0; b < others.size(); b++)
          if (a < b || (a > b && ci.pieceCount == 3)) leads.push_back({first, others[a], others[b]});
    }
  for (const std::vector<int> &lead : leads) add_lead(lead, {});
  return out;
}

// Runs job(0) ... job(count - 1) on `workers` threads.
void run_parallel(int count, int workers, const std::function<void(int)> &job) {
  std::atomic<int> next{0};
  run_workers(workers, [&](int) {
    for (int i; (i = next++) < count;) job(i);
  });
}

// Bytes a compression holds beyond its symbols, per entry, at most: it
// works in the symbols' own storage, and its pair counts take well under
// one byte an entry.
constexpr uint64_t CompressBytesPerEntry = 1;

// Workers for `jobs` jobs of `each` bytes apiece, on top of `held` bytes
// that stay while they run: as many as there are threads and as the
// memory budget takes (always one).
int budget_workers(const WriteOptions &opt, int jobs, uint64_t each, uint64_t held) {
  uint64_t workers = uint64_t(std::max(1, std::min(opt.threads, jobs)));
  if (opt.memoryBudget) {
    uint64_t room = opt.memoryBudget > held ? opt.memoryBudget - held : 0;
    workers = std::min(workers, std::max<uint64_t>(1, room / std::max<uint64_t>(each, 1)));
  }
  return int(workers);
}

// Entries per piece of a part whose symbols are chosen on a thread of its own.
constexpr size_t SymbolPiece = size_t(1) << 22;

uint64_t compressed_bytes(const Compressed &c) {
  return c.header.size() + c.sparseIndex.size() + c.blockLengths.size() + c.data.size();
}

// Sub-tables of up to this many entries have their symbols chosen both
// ways below and compressed each way, the smaller kept. Larger ones are
// filled one way only, as a second filling and compression of a hundred
// million entries costs too much time and memory: by rows when at most
// one entry in RowFillSparse wants a value, else as usual (see
// choose_symbols).
constexpr size_t RowFillLimit = size_t(1) << 22;
constexpr uint64_t RowFillSparse = 8;

// What a part's symbols may be: which symbol gives an entry a value it
// wants, through the part's value maps if it has them.
struct SymbolRules {
  const std::vector<std::vector<uint16_t>> &maps;
  const bool mapped;
  const size_t N;
  std::vector<std::vector<int>> index;  // by class: value -> map index

  // For the N entries of a part whose value maps (if `mapped_`) are made.
  SymbolRules(const Part &part, bool mapped_, size_t N_) : maps(part.maps), mapped(mapped_), N(N_) {
    if (!mapped) return;
    index.assign(maps.size(), std::vector<int>(WantValueLimit, -1));
    for (size_t c = 0; c < maps.size(); c++)
      for (size_t k = 0; k < maps[c].size(); k++) index[c][maps[c][k]] = int(k);
  }
  bool allowed(Want w, int sym) const {
    if (is_anything(w)) return true;
    if (!mapped) return sym >= want_lo(w) && sym <= want_hi(w);
    const auto &m = maps[size_t(want_class(w))];
    return sym < int(m.size()) && m[size_t(sym)] >= want_lo(w) && m[size_t(sym)] <= want_hi(w);
  }
  int exact(Want w) const { return mapped ? index[size_t(want_class(w))][size_t(want_hi(w))] : want_hi(w); }
  // The symbol that entry i, which does not allow the one before, changes
  // to: with a value map the one of the value it wants; else a value that
  // the entries ahead (`at(j)`) allow for as long as possible (once down to
  // one value, no further entry changes it).
  template <class At>
  int change_to(Want w, size_t i, At at) const {
    if (mapped) return exact(w);
    int lo = want_lo(w), hi = want_hi(w);
    for (size_t j = i + 1; j < N && lo < hi; j++) {
      const Want u = at(j);
      if (is_anything(u)) continue;
      if (std::max(lo, want_lo(u)) > std::min(hi, want_hi(u))) break;
      lo = std::max(lo, want_lo(u)), hi = std::min(hi, want_hi(u));
    }
    return hi;
  }
};

// Fills w, wanted values of `part`'s entries, by rows (see choose_symbols),
// in place, on one thread: each change may copy the row before, as already
// filled, while the entries ahead still hold their wanted values. Returns
// the entries left without a wanted value.
uint64_t fill_by_rows(const Part &part, const SymbolRules &rules, std::vector<Want> &w) {
  const size_t N = w.size();
  auto allowed = [&](Want u, int sym) { return rules.allowed(u, sym); };
  auto exact = [&](Want u) { return rules.exact(u); };
  // The rows before: the weights of the second and third fastest index
  // groups.
  std::vector<uint64_t> weights;
  for (int k = 0; k < part.enc.pieceCount; k += part.enc.groupSize[k]) weights.push_back(part.enc.factor[k]);
  std::sort(weights.begin(), weights.end());
  weights.erase(weights.begin(), weights.begin() + std::min<size_t>(1, weights.size()));
  weights.resize(std::min<size_t>(2, weights.size()));
  int prev = -1;
  for (size_t i = 0; i < N && prev < 0; i++)
    if (!is_anything(w[i])) prev = exact(w[i]);
  if (prev < 0) prev = 0;
  // The first entry from j on that wants something (or N), four at a
  // time: most of a sparse part wants anything.
  auto next_wanting = [&](size_t j) {
    constexpr uint64_t AllAnything = 0x8000800080008000;
    for (uint64_t x; j + 4 <= N; j += 4)
      if (std::memcpy(&x, w.data() + j, sizeof x), (x & AllAnything) != AllAnything) break;
    while (j < N && is_anything(w[j])) j++;
    return j;
  };
  uint64_t rowBad = 0;
  size_t next = 0;  // the first entry after i that wants something
  // Whether that entry refuses the symbol carried along: found with it,
  // as only an entry that wants something changes the symbol otherwise
  // (and the one after it looks for the next).
  bool refuses = false;
  for (size_t i = 0; i < N; i++) {
    const Want u = w[i];
    if (!allowed(u, prev)) {
      prev = rules.change_to(u, i, [&](size_t j) { return w[j]; });
    } else {
      if (next <= i) {
        next = next_wanting(i + 1);
        refuses = next < N && !allowed(w[next], prev);
      }
      if (!refuses && is_anything(u)) {
        // The symbol stays up to the next entry that wants something.
        std::fill(w.begin() + long(i), w.begin() + long(next), uint16_t(prev));
        i = next - 1;
        continue;
      }
      if (refuses)
        for (uint64_t r : weights)
          if (i >= r && allowed(u, w[i - r]) && allowed(w[next], w[i - r])) {
            prev = w[i - r];
            refuses = false;
            break;
          }
    }
    rowBad += !allowed(u, prev);
    w[i] = uint16_t(prev);  // entries ahead are still wanted values
  }
  return rowBad;
}

// The symbol sequence of a part, made in place of its wanted values: each
// entry gets the previous symbol when that is allowed, else the value it
// wants. Returns the number of entries whose symbol does not give a wanted
// value (none, unless this is wrong).
//
// An entry that wants one value exactly leaves that value's symbol behind,
// whatever came before it; so the part is cut at such entries into pieces
// that `workers` threads choose on their own, with the same result.
//
// Where entries that want anything lie between two that want different
// values, the change of value can go anywhere among them. Left to itself
// it comes as late as possible; with `tryRows` it may also come where the
// row before made the same change (the entry one or two steps back of the
// next index groups up, which stand for the same placement with one piece
// a square further on): rows that change in the same places repeat, and
// pair substitution takes repeats for symbols of their own. That suits the
// small sparse DTZ sub-tables and not every large one, so small ones (up
// to `rowFillLimit` entries) are filled both ways (the second kept in
// `rowSymbols`), compressed each way, and keep the smaller. Of the large
// ones, those of mostly drawn endings are sparse (KRBvKR and KRNvKR: one
// entry in thirty wants a value, the wins and losses stand apart among
// draws), and there the rows filling is smaller under every numbering, by
// 3 to 15 percent; where most entries want a value (KQRvKR, KRRvKR) the
// two fillings come within a percent of each other, either way. So the
// large ones are filled by rows only when sparse.
uint64_t choose_symbols(Part &part, bool mapped, bool tryRows, size_t rowFillLimit, int workers) {
  std::vector<Want> &want = part.want;
  const size_t N = want.size();
  constexpr size_t Piece = SymbolPiece;
  const int pieces = int((N + Piece - 1) / Piece);
  uint64_t wanting = 0;  // entries that want a value, when mapped
  if (mapped) {
    // Most frequent values first, so small map indexes dominate.
    const size_t classes = part.maps.size();
    std::vector<std::vector<uint64_t>> pieceFreq(static_cast<size_t>(pieces));
    run_parallel(pieces, workers, [&](int c) {
      std::vector<uint64_t> &f = pieceFreq[size_t(c)];
      f.assign(classes * WantValueLimit, 0);
      for (size_t i = size_t(c) * Piece, end = std::min(N, i + Piece); i < end; i++)
        if (!is_anything(want[i])) f[size_t(want_class(want[i])) * WantValueLimit + size_t(want_hi(want[i]))]++;
    });
    std::vector<std::vector<uint64_t>> freq(classes, std::vector<uint64_t>(WantValueLimit, 0));
    for (const std::vector<uint64_t> &f : pieceFreq)
      for (size_t c = 0; c < classes; c++)
        for (size_t v = 0; v < WantValueLimit; v++) {
          freq[c][v] += f[c * WantValueLimit + v];
          wanting += f[c * WantValueLimit + v];
        }
    for (size_t c = 0; c < classes; c++) {
      std::vector<std::pair<uint64_t, uint16_t>> byCount;
      for (int v = 0; v < WantValueLimit; v++)
        if (freq[c][size_t(v)]) byCount.push_back({freq[c][size_t(v)], uint16_t(v)});
      std::stable_sort(byCount.begin(), byCount.end(), [](auto &a, auto &b) { return a.first > b.first; });
      part.maps[c].clear();
      for (auto &[n, v] : byCount) part.maps[c].push_back(v);
    }
  }
  const SymbolRules rules(part, mapped, N);
  auto allowed = [&](Want w, int sym) { return rules.allowed(w, sym); };
  auto exact = [&](Want w) { return rules.exact(w); };
  if (tryRows && mapped && N > rowFillLimit && wanting * RowFillSparse <= N) {
    const uint64_t rowBad = fill_by_rows(part, rules, want);
    part.byRows = true;
    part.symbols = std::move(want);
    want = {};
    return rowBad;
  }
  // The other filling waits until the part is a finalist (see
  // fill_finalist_rows): most numberings are not.
  if (tryRows && N <= rowFillLimit) part.rowSymbols = want;
  auto resets = [](Want w) { return !is_anything(w) && want_lo(w) == want_hi(w); };
  // Where each piece starts: at the first entry of its stretch that wants
  // one value exactly (the first piece at 0), and what that entry wants,
  // kept for the piece before, which may look that far ahead.
  std::vector<size_t> start(size_t(pieces) + 1, N);
  start[0] = 0;
  run_parallel(pieces - 1, workers, [&](int c) {
    size_t i = size_t(c + 1) * Piece;
    const size_t end = std::min(N, i + Piece);
    while (i < end && !resets(want[i])) i++;
    start[size_t(c) + 1] = i < end ? i : N;  // none: the piece joins the one before
  });
  for (int c = pieces - 1; c > 0; c--) start[size_t(c)] = std::min(start[size_t(c)], start[size_t(c) + 1]);
  std::vector<Want> startWant(size_t(pieces) + 1, ANYTHING);
  for (size_t c = 0; c <= size_t(pieces); c++)
    if (start[c] < N) startWant[c] = want[start[c]];
  int first = -1;
  for (size_t i = 0; i < N && first < 0; i++)
    if (!is_anything(want[i])) first = exact(want[i]);
  std::vector<uint64_t> bad(size_t(pieces), 0);
  run_parallel(pieces, workers, [&](int c) {
    const size_t begin = start[size_t(c)], end = start[size_t(c) + 1];
    if (begin >= end) return;
    const Want endWant = startWant[size_t(c) + 1];
    int prev = c == 0 ? std::max(first, 0) : exact(want[begin]);
    // A wanted value seen to allow the symbol carried along (anything
    // until one is): long stretches want the same value again, and those
    // and the entries that want anything keep the symbol, found four at a
    // time.
    Want fits = ANYTHING;
    constexpr uint64_t Lanes = 0x0001000100010001, LowBits = 0x7FFF * Lanes, HighBits = 0x8000 * Lanes;
    auto nonzero_lanes = [](uint64_t x) { return (((x & LowBits) + LowBits) | x) & HighBits; };
    for (size_t i = begin; i < end; i++) {
      size_t j = i;
      const uint64_t anything4 = ANYTHING * Lanes, fits4 = fits * Lanes;
      for (uint64_t x; j + 4 <= end; j += 4)
        if (std::memcpy(&x, want.data() + j, sizeof x), nonzero_lanes(x ^ anything4) & nonzero_lanes(x ^ fits4)) break;
      while (j < end && (is_anything(want[j]) || want[j] == fits)) j++;
      std::fill(want.begin() + long(i), want.begin() + long(j), uint16_t(prev));
      if ((i = j) == end) break;
      const Want w = want[i];
      if (!allowed(w, prev)) {
        prev = rules.change_to(w, i, [&](size_t k) { return k == end ? endWant : want[k]; });
        fits = ANYTHING;
      }
      if (allowed(w, prev))
        fits = w;
      else
        bad[size_t(c)]++;
      want[i] = uint16_t(prev);  // entries ahead are still wanted values
    }
  });
  part.symbols = std::move(want);
  want = {};
  return std::accumulate(bad.begin(), bad.end(), uint64_t(0));
}

// A finalist's filling by rows, made from the wanted values that
// choose_symbols kept in `rowSymbols` while its symbols are still there:
// dropped if some entry gets no wanted value or if it is the same
// sequence, which would only compress to the same size again.
void fill_finalist_rows(Part &part, bool mapped) {
  if (part.rowSymbols.empty()) return;
  const SymbolRules rules(part, mapped, part.rowSymbols.size());
  if (fill_by_rows(part, rules, part.rowSymbols) || part.rowSymbols == part.symbols) std::vector<uint16_t>().swap(part.rowSymbols);
}

// Checks that every entry decodes to its symbol (which choose_symbols
// checked against the wanted values): all of them block after block (on
// `threads` threads, each block compared as it is decoded), and
// through the engine's way of finding one value (sparse index, then block
// lengths) the first and last value of every block and the value each
// sparse-index entry points at.
uint64_t verify(const Compressed &comp, const std::vector<uint16_t> &symbols, bool wdl, int threads) {
  // The pair header as the file holds it, flags byte first.
  std::vector<uint8_t> hdr{uint8_t(comp.constant ? 0x80 : 0)};
  if (comp.constant)
    hdr.push_back(uint8_t(comp.constantValue));
  else
    hdr.insert(hdr.end(), comp.header.begin(), comp.header.end());
  Decoder d(hdr.data(), comp.sparseIndex.data(), comp.blockLengths.data(), comp.data.data());
  const uint64_t N = symbols.size();
  if (comp.constant) {
    // A constant DTZ or DTM sub-table reads as 0.
    const int reads = wdl ? d.value(0) : 0;
    return uint64_t(std::count_if(symbols.begin(), symbols.end(), [&](uint16_t s) { return s != reads; }));
  }
  uint64_t bad = d.mismatches(symbols.data(), N, threads);
  if (N == 0) return bad;
  std::vector<uint64_t> probes;
  const uint8_t *lengths = comp.blockLengths.data();
  for (uint64_t b = 0, start = 0; start < N; b++) {
    probes.push_back(start);
    start += uint64_t(lengths[2 * b] | lengths[2 * b + 1] << 8) + 1;
    probes.push_back(std::min(start, N) - 1);
  }
  const int indexBits = hdr[2];
  for (uint64_t k = 0; (k << indexBits) < N; k++) probes.push_back(std::min(N - 1, (k << indexBits) + (uint64_t(1) << (indexBits - 1))));
  for (uint64_t i : probes) bad += d.value(i) != symbols[i];
  return bad;
}

// Calls fn(from, to) for the entries `begin` to `end` (exclusive) of a
// sub-table numbered by `a`, with their numbers under `b`: the same pieces
// in the same order, so the same index groups with the same digits, only
// weighted in another order.
template <class Fn>
void renumber(const PieceEncoding &a, const PieceEncoding &b, uint64_t begin, uint64_t end, Fn fn) {
  struct Digit {
    uint64_t from, to, radix;
  };
  std::vector<Digit> digits;
  for (int i = 0; i < a.pieceCount; i += a.groupSize[i]) digits.push_back({a.factor[i], b.factor[i], 0});
  std::sort(digits.begin(), digits.end(), [](const Digit &x, const Digit &y) { return x.from < y.from; });
  for (size_t d = 0; d < digits.size(); d++)
    digits[d].radix = (d + 1 < digits.size() ? digits[d + 1].from : a.size) / digits[d].from;
  // Counts through the digits, lowest first, as the entries follow each
  // other under `a`.
  std::vector<uint64_t> digit(digits.size(), 0);
  uint64_t to = 0;
  for (size_t d = 0; d < digits.size(); d++) {
    digit[d] = begin / digits[d].from % digits[d].radix;
    to += digit[d] * digits[d].to;
  }
  // The lowest digit runs through its values in a loop of its own.
  const uint64_t step = digits[0].to, radix = digits[0].radix;
  for (uint64_t i = begin; i < end;) {
    const uint64_t run = std::min(end - i, radix - digit[0]);
    for (uint64_t k = 0; k < run; k++) fn(i + k, to + k * step);
    i += run;
    to += run * step;
    digit[0] += run;
    if (digit[0] < radix) break;  // the end reached
    to -= radix * step;
    digit[0] = 0;
    for (size_t d = 1; d < digits.size(); d++) {
      to += digits[d].to;
      if (++digit[d] < digits[d].radix) break;
      to -= digits[d].radix * digits[d].to;
      digit[d] = 0;
    }
  }
}

// What a numbering's symbols are likely to cost, cheaply: the sequence
// as runs of equal symbols, each run a token of its symbol and the length
// rounded down to a power of two, and the tokens' entropy in bytes. Pair
// substitution mostly turns runs into symbols of their own, so this ranks
// the numberings nearly as their full compression does; the best two are
// then compressed in full.
double estimated_bytes(const std::vector<uint16_t> &symbols, int workers) {
  constexpr int LengthClasses = 64;
  // Each run is counted by the stretch it starts in, on `workers` threads.
  constexpr size_t Stretch = size_t(1) << 24;
  const size_t N = symbols.size();
  const int stretches = std::max(1, int((N + Stretch - 1) / Stretch));
  std::vector<std::vector<uint32_t>> counts(static_cast<size_t>(stretches));
  std::vector<uint64_t> tokenCounts(counts.size(), 0);
  run_parallel(stretches, workers, [&](int c) {
    std::vector<uint32_t> &count = counts[size_t(c)];
    count.assign(4096 * LengthClasses, 0);
    size_t i = size_t(c) * Stretch;
    const size_t end = std::min(N, i + Stretch);
    while (i > 0 && i < end && symbols[i] == symbols[i - 1]) i++;  // the run began before
    while (i < end) {
      const size_t j = run_end(symbols.data(), i + 1, N, symbols[i]);
      int lengthClass = 63 - __builtin_clzll(uint64_t(j - i));
      count[size_t(symbols[i]) * LengthClasses + size_t(lengthClass)]++;
      tokenCounts[size_t(c)]++;
      i = j;
    }
  });
  std::vector<uint32_t> &count = counts[0];
  for (size_t k = 1; k < counts.size(); k++)
    for (size_t x = 0; x < count.size(); x++) count[x] += counts[k][x];
  const uint64_t tokens = std::accumulate(tokenCounts.begin(), tokenCounts.end(), uint64_t(0));
  double bits = 0;
  for (uint32_t c : count)
    if (c) bits += double(c) * std::log2(double(tokens) / double(c));
  return bits / 8;
}

// Endings with a part of more entries than this (those of five pieces)
// rank their numberings on a sample: each numbering fills only some
// windows of its parts and compresses them, and only the best by that
// size are filled in full and compressed (see write_files).
constexpr uint64_t SampleFrom = uint64_t(1) << 24;
constexpr double SampleMargin = 0.03;

// The windows of a part of `size` entries that its sample fills, as
// (first, end): an eighth of the part together, in many short windows
// evenly spaced. Long windows see only a few placements of the pieces
// whose index digits vary slowest, which under some numberings are the
// kings, and the sizes depend on those most; many short ones see them
// all, and still rank the numberings as their whole parts do (KRBvKR's
// and KQRvKR's WDL and DTZ files pick the same numberings from them).
// An eighth of a part, in windows of 64K entries.
constexpr uint64_t SampleShare = 8, SampleWindow = uint64_t(1) << 16;
std::vector<std::pair<uint64_t, uint64_t>> sample_windows(uint64_t size) {
  const uint64_t count = size / SampleShare / SampleWindow;
  if (count == 0 || 2 * count * SampleWindow >= size) return {{0, size}};
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint64_t k = 0; k < count; k++) {
    const uint64_t middle = (2 * k + 1) * size / (2 * count);
    const uint64_t first = std::min(size - SampleWindow, middle > SampleWindow / 2 ? middle - SampleWindow / 2 : 0);
    out.push_back({first, first + SampleWindow});
  }
  return out;
}

}  // namespace

namespace {

// The files of one ending, each under its temporary name, then all renamed.
std::string write_files(const Table &t, const WriteOptions &opt, std::vector<WrittenFile> *written) {
  const Material &m = t.mat;
  const ConfigInfo ci = config_info(m);
  const int n = m.count();
  const std::vector<int> codes = piece_codes(m, ci);
  const bool morePawns = ci.withPawns && ci.pawnCounts[1] > 0;

  // Where the kinds number the same entries in the same numberings (up to
  // four pieces, the DTM files of pawn endings apart, which number the
  // pawns by rank), the first kind written also fills the wanted values of
  // the later ones, for each numbering and stored side, in the same visit
  // of the positions: finding a position's place in the solved table costs
  // more than reading its values. They wait in `ahead` (by kind, then by
  // the first numbering of the family and the stored side) while memory
  // allows.
  struct FilledAhead {
    std::vector<std::vector<Want>> want;  // by sub-table
    uint64_t tooLong = 0;                 // distances too long for the file format
    bool ready = false;
  };
  std::vector<FilledAhead> ahead[3];
  const Kind firstKind = opt.wdl ? KIND_WDL : opt.dtz ? KIND_DTZ : KIND_DTM;
  std::vector<Kind> fillsAhead;  // the later kinds that firstKind fills
  if (n <= 4 && !opt.sampleAll)
    for (Kind later : {KIND_DTZ, KIND_DTM})
      if (later != firstKind && wanted(opt, later) && !(ci.withPawns && (later == KIND_DTM || firstKind == KIND_DTM)))
        fillsAhead.push_back(later);

  for (Kind kind : {KIND_WDL, KIND_DTZ, KIND_DTM}) {
    if (!wanted(opt, kind)) continue;
    const int kindsBefore = (kind != KIND_WDL && opt.wdl) + (kind == KIND_DTM && opt.dtz);
    const int kinds = opt.wdl + opt.dtz + opt.dtm;
    auto progress = [&](double f) {
      if (opt.progress) opt.progress((kindsBefore + std::min(f, 1.0)) / kinds);
    };
    progress(0);
    const KindLayout layout = kind_layout(ci, kind);
    const Encoding enc = layout.enc;
    const int T = layout.parts;
    // DTZ keeps one side per sub-table; the others keep both unless the
    // colours are interchangeable.
    const int sides = ci.symmetric ? 1 : 2;
    const bool split = kind != KIND_DTZ && sides == 2;
    const bool dtmMapped = kind == KIND_DTM && !opt.lossesOnly;

    std::vector<IndexOrder> orders = index_orders(ci, codes);
    if (opt.numbering >= int(orders.size()))
      return m.name() + Suffix[kind] + ": no numbering " + std::to_string(opt.numbering) + ", " +
             std::to_string(orders.size()) + " are tried";
    if (opt.numbering >= 0) orders = {orders[size_t(opt.numbering)]};
    // The first `usual` numberings are the usual ones (see below).
    const int usual = opt.numbering >= 0 ? 1 : int(usual_orders(ci, codes).size());
    // With five pieces each further numbering costs a fill of the whole
    // ending: only WDL, which every search reads, tries them; DTZ keeps to
    // the usual ones and its own, DTM to the usual ones.
    if (n == 5 && opt.numbering < 0) {
      std::vector<IndexOrder> tried;
      for (size_t a = 0; a < orders.size(); a++)
        if (int(a) < usual || (kind == KIND_WDL ? !orders[a].dtzOnly : kind == KIND_DTZ && orders[a].dtzOnly))
          tried.push_back(orders[a]);
      orders = std::move(tried);
    }
    const int attempts = int(orders.size());
    const bool mapped = kind == KIND_DTZ || dtmMapped;
    CompressOptions copt;
    copt.pairs = opt.pairs;
    copt.threads = opt.threads;
    // WDL values are read throughout the search, so their blocks stay
    // small (a probe decodes half a block on average); DTZ and DTM values
    // are read at the root and along mate lines, and may take large blocks
    // where those compress better (small ones suit the sparse tables of
    // endings that are mostly drawn).
    copt.minBlockSizeLog2 = 5;
    copt.blockSizeLog2 = kind == KIND_WDL ? 7 : 10;
    // Each stored side of each sub-table gets the numbering that
    // compresses it best (the file declares the piece order of each one
    // apart). Each numbering is tried by a worker thread of its own when
    // there are threads and memory to spare and its values estimated; the
    // two best of each part, and the two best of the usual numberings, are
    // compressed in full and the smallest kept. Ties go to the earlier
    // numbering, so the files do not depend on the number of threads.
    struct Finalist {
      double estimate;
      int attempt;
      Part part;
      bool compressed = false;
    };
    constexpr size_t Finalists = 2, MostKept = 2 * Finalists;
    std::vector<std::vector<Finalist>> finalists(2 * T);
    Mutex bestLock;
    int attemptsDone = 0;
    // Whether the first numbering's parts of each stored side were large
    // and filled by rows (see the families below).
    std::vector<char> firstByRows(2, 0);
    // Each numbering's estimates from a sample, by part.
    std::vector<std::vector<double>> sampleEstimates(size_t(attempts), std::vector<double>(2 * T, 0.0));
    bool ranked = false;  // whether the numberings were ranked on samples
    // Chooses the symbols of one numbering's parts of stored side `side`
    // (its sub-tables on `workers` threads) and makes them finalists where
    // their estimates are among the best.
    // A sample (see run_family) only has its compressed size kept, its
    // symbols chosen as those of the whole part would be: a large part's
    // sample is filled as a large part. With `only` (by sub-table), only
    // the sub-tables it marks were filled.
    auto finish = [&](std::vector<Part> &parts, int attempt, int side, int workers, bool sampled = false,
                      const std::vector<char> &only = {}) -> std::string {
      std::vector<double> estimate(2 * T, 0.0);
      std::vector<uint64_t> bad(size_t(T), 0);
      run_parallel(T, workers, [&](int sub) {
        if (!only.empty() && !only[size_t(sub)]) return;
        Part &p = parts[side * T + sub];
        const size_t rowFillLimit = opt.largeFill || (sampled && p.enc.size > RowFillLimit) ? 0 : RowFillLimit;
        if ((bad[size_t(sub)] = choose_symbols(p, mapped, kind == KIND_DTZ, rowFillLimit, std::max(1, workers / T))))
          return;
        if (kind == KIND_DTZ) {
          bool wide = false;
          for (auto &mp : p.maps) {
            wide |= mp.size() > 255;
            for (uint16_t v : mp) wide |= v > 255;
          }
          if (wide) p.flags |= DTZ_WIDE;
        }
        const int slot = side * T + sub;
        if (sampled) {
          // A sample is compressed: the estimate ranks alike numberings
          // of nearly constant parts (KQRvKR's WDL) wrongly, as it knows
          // nothing of blocks.
          CompressOptions sampleOpt = copt;
          sampleOpt.threads = std::max(1, workers / T);
          estimate[slot] = double(compressed_bytes(compress_in_place(p.symbols, sampleOpt, kind == KIND_WDL)));
        } else {
          // Filled in full after a sample, the sample's size stands.
          estimate[slot] = ranked ? sampleEstimates[size_t(attempt)][size_t(slot)]
                                  : estimated_bytes(p.symbols, std::max(1, workers / T));
        }
      });
      for (uint64_t b : bad)
        if (b) return m.name() + Suffix[kind] + ": " + std::to_string(b) + " entries get no wanted value";
      if (sampled) {
        for (int slot = side * T; slot < (side + 1) * T; slot++) sampleEstimates[size_t(attempt)][size_t(slot)] = estimate[slot];
        return "";
      }
      for (int sub = 0; sub < T; sub++)
        if (attempt == 0 && parts[side * T + sub].byRows) firstByRows[size_t(side)] = 1;
      LockGuard lock(bestLock);
      for (int slot = side * T; slot < (side + 1) * T; slot++) {
        if (!only.empty() && !only[size_t(slot - side * T)]) continue;
        auto &f = finalists[slot];
        f.push_back({estimate[slot], attempt, std::move(parts[slot])});
        std::sort(f.begin(), f.end(), [](const Finalist &a, const Finalist &b) {
          return std::pair(a.estimate, a.attempt) < std::pair(b.estimate, b.attempt);
        });
        // Dropped: the one that is neither among the best nor among the
        // best usual ones.
        size_t rank = 0, usualRank = 0;
        for (auto it = f.begin(); it != f.end();) {
          bool isUsual = it->attempt < usual;
          bool keep = rank++ < Finalists || (isUsual && usualRank < Finalists);
          usualRank += isUsual;
          it = keep ? it + 1 : f.erase(it);
        }
      }
      progress(0.5 * ++attemptsDone / (attempts * sides));
      return "";
    };
    // Numberings with the same piece order differ only in the order of
    // their index groups; such a family is filled once.
    std::vector<std::vector<int>> families;
    for (int a = 0; a < attempts; a++) {
      auto same = [&](const std::vector<int> &f) { return orders[f[0]].codes == orders[a].codes; };
      auto it = std::find_if(families.begin(), families.end(), same);
      if (it == families.end())
        families.push_back({a});
      else
        it->push_back(a);
    }
    // Entries of one stored side and of its largest part, under any
    // numbering (they all number the same entries).
    uint64_t largestPart = 0;
    const uint64_t sideEntries = side_entries(ci, layout, orders[0], &largestPart);
    // What waits ahead for the later kinds, at most (the numberings of all
    // families filled): beside the working arrays of this kind, in half
    // the budget.
    if (kind == firstKind && !fillsAhead.empty()) {
      const uint64_t aheadBytes = uint64_t(families.size()) * uint64_t(sides) * sideEntries * sizeof(Want) * fillsAhead.size();
      if (opt.memoryBudget && aheadBytes > opt.memoryBudget / 2) fillsAhead.clear();
      for (Kind later : fillsAhead) ahead[later].resize(size_t(attempts) * 2);
    }
    // Every stage of a part runs on all threads. The stored sides, and a
    // family's numberings, are still worked on side by side where the
    // budget allows, which is faster (their stages overlap) and holds about
    // half as much again; a tighter --memory takes one at a time.
    const int threads = std::max(opt.threads, 1);
    // A family's numberings of one stored side at a time: the positions
    // of one side to move fill only that side's parts (with interchangeable
    // colours both sides to move fill the one stored side).
    //
    // With `sampled`, only the windows of each part that sample_windows
    // gives are filled, one after the other in a shorter part, and the
    // family's numberings (one, as sampled) only estimated, into
    // `sampleEstimates`. With `only` (by sub-table), only the sub-tables
    // it marks are filled.
    auto run_family = [&](const std::vector<int> &family, int side, int threads, bool sampled = false,
                          const std::vector<char> &only = {}) -> std::string {
      const IndexOrder &io = orders[family[0]];
      std::vector<Part> parts(2 * T);
      std::vector<PieceEncoding> encs(2 * T);
      constexpr uint64_t Stretch = 1 << 16;
      struct FillJob {
        int sub;
        uint64_t from, to, at;  // entries from-to of the part, filled from `at` on
      };
      std::vector<FillJob> stretches;
      for (int s = 0; s < 2; s++)
        for (int sub = 0; sub < T; sub++) {
          Part &p = parts[s * T + sub];
          p.order = io.order;
          p.order2 = io.order2;
          p.enc = encs[s * T + sub] = setup_encoding(ci, enc, sub, io.codes, p.order, p.order2);
          if (s != side || (!only.empty() && !only[size_t(sub)])) continue;
          uint64_t filled = 0;
          for (const auto &[begin, end] : sampled ? sample_windows(p.enc.size) : std::vector<std::pair<uint64_t, uint64_t>>{{0, p.enc.size}})
            for (uint64_t from = begin; from < end; from += Stretch, filled += Stretch)
              stretches.push_back({sub, from, std::min(end, from + Stretch), filled});
          p.want.assign(sampled ? std::min<uint64_t>(filled, p.enc.size) : p.enc.size, ANYTHING);
        }
      // Filled already, by the first kind, or also to be filled now for
      // the later ones.
      FilledAhead *const filledBefore =
          !sampled && !ahead[kind].empty() && ahead[kind][size_t(family[0] * 2 + side)].ready ? &ahead[kind][size_t(family[0] * 2 + side)] : nullptr;
      std::vector<FilledAhead *> fillingAhead;
      if (!sampled && kind == firstKind)
        for (Kind later : fillsAhead) {
          FilledAhead &a = ahead[later][size_t(family[0] * 2 + side)];
          a.want.resize(size_t(T));
          for (int sub = 0; sub < T; sub++) a.want[size_t(sub)].assign(parts[side * T + sub].want.size(), ANYTHING);
          fillingAhead.push_back(&a);
        }
      if (filledBefore) {
        for (int sub = 0; sub < T; sub++) parts[side * T + sub].want = std::move(filledBefore->want[size_t(sub)]);
        stretches.clear();
      }

      // Each entry of the stored side's parts from the file's side: the
      // placement its index numbers, with that side to move (with
      // interchangeable colours white; black to move is read as its colour
      // image), is legal or no position reaches the entry. A reached entry
      // is always the placement the file's folding makes of the position,
      // so the wanted value is that of the solved position standing for it.
      const int stm = sides == 1 ? WHITE : side;
      std::vector<int> slotOf(size_t(n), -1);  // solved-table slot of each piece of the file's order
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          if (m.pieces[size_t(j)] == io.codes[size_t(i)] && std::find(slotOf.begin(), slotOf.end(), j) == slotOf.end()) {
            slotOf[size_t(i)] = j;
            break;
          }
      std::vector<PlacementDecoder> decoders;
      for (int sub = 0; sub < T; sub++) decoders.emplace_back(ci, enc, sub, encs[side * T + sub], slotOf);
      // What an entry of `k` wants for the solved position idx of outcome o
      // (anything, if the probes never read it).
      auto want_of = [&](Kind k, Outcome o, uint64_t idx, uint64_t &tooLong) -> Want {
        bool won = o == WIN || o == CURSED_WIN, lost = o == LOSS || o == BLESSED_LOSS;
        if (k == KIND_WDL) {
          const int v = o - 1;  // WDL + 2
          return t.capture_keeps_outcome(stm, idx) ? want_up_to(0, v) : want_exactly(0, v);
        }
        if (k == KIND_DTZ) {
          // The probe answers a win by a zeroing capture or pawn move
          // without the table.
          if (o == DRAW || (won && (t.capture_keeps_outcome(stm, idx) || t.pawn_move_keeps_outcome(stm, idx))))
            return ANYTHING;
          const int d = t.zeroing_distance(stm, idx);
          if (d >= WantValueLimit) return tooLong++, ANYTHING;
          return want_exactly(dtz_map_of(o), d);
        }
        int d = t.dtm(stm, idx);
        if (d / 2 + 1 >= WantValueLimit) return tooLong++, ANYTHING;
        // Mated in d plies: d / 2 moves. A capture that is as slow as the
        // slowest defence lets the probe ignore the table.
        if (lost) return t.capture_as_slow_as_mate(stm, idx) ? want_up_to(0, d / 2) : want_exactly(0, d / 2);
        if (won && !opt.lossesOnly) return want_exactly(1, (d + 1) / 2);
        return ANYTHING;
      };
      const size_t aheadKinds = fillingAhead.size();
      std::vector<uint64_t> tooLongs(stretches.size() * (1 + aheadKinds), 0);
      run_parallel(int(stretches.size()), threads, [&](int job) {
        uint64_t *const tooLong = &tooLongs[size_t(job) * (1 + aheadKinds)];  // this kind's, then the later ones'
        const auto [sub, from, to, at] = stretches[size_t(job)];
        const PlacementDecoder &dec = decoders[size_t(sub)];
        Want *const want = parts[side * T + sub].want.data() + at;  // entry `from` first
        Want *wantAhead[2] = {nullptr, nullptr};
        for (size_t k = 0; k < aheadKinds; k++) wantAhead[k] = fillingAhead[k]->want[size_t(sub)].data() + at;
        // The solved values are read in batches, each fetched ahead while
        // the next placements are found: the entries of a part visit the
        // solved table far from its own order.
        constexpr int Batch = 32;
        uint64_t entries[Batch], positions[Batch];
        int batched = 0;
        auto fill = [&](uint64_t e, uint64_t idx) {
          Outcome o = t.outcome(stm, idx);
          if (o == NONE) return;
          want[e - from] = want_of(kind, o, idx, tooLong[0]);
          for (size_t k = 0; k < aheadKinds; k++) wantAhead[k][e - from] = want_of(fillsAhead[k], o, idx, tooLong[1 + k]);
        };
        bool zeroingToo = kind == KIND_DTZ, matesToo = kind == KIND_DTM;
        for (size_t k = 0; k < aheadKinds; k++) zeroingToo |= fillsAhead[k] == KIND_DTZ, matesToo |= fillsAhead[k] == KIND_DTM;
        const uint8_t *values = t.value[stm].data();
        const uint8_t *zeroing = zeroingToo ? t.zeroingCode[stm].data() : nullptr;
        const uint16_t *mates = matesToo && !t.mate[stm].empty() ? t.mate[stm].data() : nullptr;
        const int whiteKing = t.kingSlot[WHITE], blackKing = t.kingSlot[BLACK];
        dec.for_range(from, to, [&](uint64_t e, const int *sq) {
          const int wk = sq[whiteKing], bk = sq[blackKing];
          if (std::abs(file_of(wk) - file_of(bk)) <= 1 && std::abs(rank_of(wk) - rank_of(bk)) <= 1) return;
          const uint64_t idx = t.index(sq);
          if (idx >= t.size) return;
          __builtin_prefetch(values + idx);
          if (zeroing) __builtin_prefetch(zeroing + idx);
          if (mates) __builtin_prefetch(mates + idx);
          entries[batched] = e, positions[batched] = idx;
          if (++batched == Batch) {
            for (int k = 0; k < Batch; k++) fill(entries[k], positions[k]);
            batched = 0;
          }
        });
        for (int k = 0; k < batched; k++) fill(entries[k], positions[k]);
      });
      uint64_t tooLong = filledBefore ? filledBefore->tooLong : 0;
      for (size_t job = 0; job < stretches.size(); job++) {
        tooLong += tooLongs[job * (1 + aheadKinds)];
        for (size_t k = 0; k < aheadKinds; k++) fillingAhead[k]->tooLong += tooLongs[job * (1 + aheadKinds) + 1 + k];
      }
      for (FilledAhead *a : fillingAhead) a->ready = true;
      if (filledBefore) *filledBefore = FilledAhead();
      if (tooLong)
        return m.name() + Suffix[kind] + ": " + std::to_string(tooLong) + " distances too long for the file format";

      // DTZ: the distances as stored. The probe reads a stored v as 1 + 2v
      // plies (in moves) or 1 + v (in plies) for wins and losses, and always
      // as 101 + 2v for wins spoiled and losses saved by the fifty-move rule.
      // In moves an even distance is rounded down to the odd one below it.
      if (kind == KIND_DTZ)
        for (int sub = 0; sub < T; sub++) {
          Part &p = parts[side * T + sub];
          int longest[4] = {0, 0, 0, 0};
          for (Want w : p.want)
            if (!is_anything(w)) longest[want_class(w)] = std::max(longest[want_class(w)], want_hi(w));
          bool winPlies = longest[0] >= opt.dtzPliesFrom, lossPlies = longest[1] >= opt.dtzPliesFrom;
          p.flags = uint8_t(DTZ_MAPPED | (winPlies ? DTZ_WIN_PLIES : 0) | (lossPlies ? DTZ_LOSS_PLIES : 0) |
                            (side ? DTZ_STORED_SIDE : 0));
          for (Want &w : p.want) {
            if (is_anything(w)) continue;
            const int cls = want_class(w);
            int g = std::max(want_hi(w), 1);  // a mated position reads as 1
            bool plies = (cls == 0 && winPlies) || (cls == 1 && lossPlies);
            int v = cls >= 2 ? (g - 101) / 2 : plies ? g - 1 : (g - 1) / 2;
            w = want_exactly(cls, v);
          }
          p.maps.assign(4, {});
        }
      if (dtmMapped)
        for (Part &p : parts) p.maps.assign(2, {});

      // The family's other numberings differ only in where the groups'
      // digits go: their entries are these, moved. When the parts are
      // small (see above), or the family has one moved copy, which stands
      // beside the filled values either way, all moved copies are made
      // before the filled values turn into symbols and the numberings are
      // finished at once; else one after the other, the filled ones last.
      const size_t members = family.size();
      uint64_t sideBytes = 0;
      for (const Part &p : parts) sideBytes += p.want.size() * sizeof(Want);
      std::vector<std::vector<Part>> moved(members);
      auto move_into = [&](size_t k, int workers) {
        const IndexOrder &other = orders[family[k]];
        moved[k].resize(2 * T);
        for (int slot = 0; slot < 2 * T; slot++) {
          Part &q = moved[k][slot];
          const Part &p = parts[slot];
          q.order = other.order, q.order2 = other.order2;
          q.enc = setup_encoding(ci, enc, slot % T, other.codes, q.order, q.order2);
          q.flags = p.flags, q.maps = p.maps;
          if (p.want.empty()) continue;
          q.want.resize(q.enc.size);
          // In the order of the moved copy: its values are written one
          // after the other, and read from all over the filled ones, which
          // costs less than the other way round.
          constexpr uint64_t Stretch = 1 << 20;
          run_parallel(int((q.enc.size + Stretch - 1) / Stretch), workers, [&](int stretch) {
            const uint64_t begin = uint64_t(stretch) * Stretch, end = std::min(q.enc.size, begin + Stretch);
            renumber(q.enc, p.enc, begin, end, [&](uint64_t to, uint64_t from) { q.want[to] = p.want[from]; });
          });
        }
      };
      std::vector<std::string> errs(members);
      auto finish_member = [&](size_t k, int workers) {
        errs[k] = finish(k ? moved[k] : parts, family[k], side, workers, sampled, only);
        std::vector<Part>().swap(moved[k]);
      };
      if (size_t(budget_workers(opt, int(members), sideBytes, sideBytes)) >= members) {
        for (size_t k = 1; k < members; k++) move_into(k, threads);
        run_parallel(int(members), threads,
                     [&](int k) { finish_member(size_t(k), std::max(1, threads / int(members))); });
      } else {
        for (size_t k = members; k-- > 1;) move_into(k, threads), finish_member(k, threads);
        finish_member(0, threads);
      }
      for (const std::string &e : errs)
        if (!e.empty()) return e;
      return std::string();
    };
    // At most `kept` finalists per part: more when further numberings
    // than the usual ones are tried.
    const size_t kept = attempts > usual ? MostKept : Finalists;
    // Whether DTZ picks its stored side by size (see below).
    const bool chooseSide = kind == KIND_DTZ && sides == 2 && opt.dtzSide < 0;
    // The finalists of one stored side compressed in full, each checked by
    // decoding it; then only the compressed sections stay. DTZ picks the
    // stored side by its size with pair substitution, measured here while
    // the symbols are there.
    // (Those of `count` stored sides from `side` on, side by side; with
    // `usualOnly` only those of the usual numberings, and none of the
    // parts that `leftOut` marks, by slot.)
    auto compress_finalists = [&](int side, int threads, int count = 1, bool usualOnly = false,
                                  const std::vector<char> &leftOut = {}) -> std::string {
      std::vector<Finalist *> jobs;
      for (int slot = side * T; slot < (side + count) * T; slot++)
        for (Finalist &fin : finalists[size_t(slot)])
          if (!fin.compressed && !(usualOnly && fin.attempt >= usual) && (leftOut.empty() || !leftOut[size_t(slot)]))
            jobs.push_back(&fin);
      const int compressions = int(jobs.size());
      std::vector<std::string> partErrors(jobs.size());
      const int workers = std::min(threads, budget_workers(opt, compressions, largestPart * CompressBytesPerEntry, 0));
      // The threads shared out among the compressions that run at once
      // (each gives the same bytes on any number of threads): more of
      // them than of processors only slows each one down.
      CompressOptions jobOpt = copt;
      jobOpt.threads = std::max(1, threads / std::max(1, workers));
      run_parallel(compressions, workers, [&](int job) {
        Finalist &fin = *jobs[size_t(job)];
        fin.compressed = true;
        Part &p = fin.part;
        p.comp = compress_in_place(p.symbols, jobOpt, kind == KIND_WDL);
        if (uint64_t bad = verify(p.comp, p.symbols, kind == KIND_WDL, jobOpt.threads))
          partErrors[size_t(job)] = m.name() + Suffix[kind] + ": " + std::to_string(bad) + " values decode wrongly";
        fill_finalist_rows(p, mapped);
        p.pairedBytes = compressed_bytes(p.comp);
        if (chooseSide && !copt.pairs && fin.attempt < usual) {
          CompressOptions withPairs = jobOpt;
          withPairs.pairs = true;
          p.pairedBytes = compressed_bytes(compress(std::move(p.symbols), withPairs, false));
        }
        std::vector<uint16_t>().swap(p.symbols);
      });
      for (const std::string &e : partErrors)
        if (!e.empty()) return e;
      return std::string();
    };
    // A side's numberings tried, then its finalists compressed, so that
    // only that side's finalists wait: both sides at once when they are
    // small (see above) and the budget holds both, else one after the
    // other. Side by side each takes half the threads, rounded up, so that
    // an odd count leaves neither side with the smaller share to finish
    // last on its own; and the finalists of both wait for each other, to
    // be compressed on all threads together (two sides of two threads
    // each would leave threads idle while one side compresses its last).
    size_t largestFamily = 0;
    for (const auto &f : families) largestFamily = std::max(largestFamily, f.size());
    const uint64_t sideBytes = sideEntries * sizeof(Want) * (largestFamily + Finalists) +
                               largestPart * CompressBytesPerEntry * kept;
    const int together = sides == 2 && threads >= 2 && budget_workers(opt, 2, sideBytes, 0) == 2 ? 2 : 1;
    // Five-piece DTZ fills the whole ending once more, for one of two
    // piece orders chosen by what the first numbering found: where its
    // parts were sparse and filled by rows (a mostly drawn ending), its own
    // numbering, else the usual numberings of the other piece order.
    auto skipped = [&](const std::vector<int> &family, int side) {
      if (kind != KIND_DTZ || n != 5 || opt.numbering >= 0 || family[0] == 0) return false;
      if (std::none_of(orders.begin(), orders.end(), [](const IndexOrder &io) { return io.dtzOnly; })) return false;
      return bool(firstByRows[size_t(side)]) != orders[size_t(family[0])].dtzOnly;
    };
    // Large parts: each numbering estimated on a sample, then only the best
    // of each part filled in full, one numbering at a time, each compressed
    // at once, so that one filled side stays in memory beside the solved
    // table: the best by the sample, and the next best when their
    // estimates come within SampleMargin (the sample ranks the numberings
    // well, not perfectly). Where DTZ picks its stored side, the best usual
    // numbering of each side comes first, which picks it; then only the
    // stored side's best. With pawns each leading-pawn file (or, in DTM,
    // rank) is a part of its own with its own best numbering: a numbering
    // is filled in full only for the parts that want it. The pawns vary
    // slowest or fastest in every numbering tried, so the windows, spread
    // evenly over a part, see them spread over their squares too.
    const bool sampling = opt.numbering < 0 && (opt.sampleAll || largestPart > SampleFrom);
    ranked = sampling;
    std::vector<int> sampledSide(size_t(T), -1);  // the stored side so picked
    if (sampling) {
      // Each part's numberings, best first; ties go to the earlier.
      std::vector<std::vector<int>> best(2 * T);
      // A sample is small, and its compression runs mostly on one thread:
      // the samples of several numberings and sides are taken side by side,
      // each on its share of the threads, as the budget allows (a sample's
      // size does not depend on how many threads took it). A part's sample
      // is an eighth of it, or all of a part too small to be cut up.
      {
        const int samples = sides * attempts;
        const uint64_t sampleEntries = sideEntries / SampleShare + uint64_t(T) * SampleShare * SampleWindow;
        const int sideBySide = budget_workers(opt, samples, sampleEntries * (sizeof(Want) + sizeof(uint16_t) + CompressBytesPerEntry), 0);
        const int each = std::max(1, threads / sideBySide);
        std::vector<std::string> sampleErrors(static_cast<size_t>(samples));
        int sampled = 0;
        run_parallel(samples, sideBySide, [&](int job) {
          sampleErrors[size_t(job)] = run_family({job % attempts}, job / attempts, each, true);
          LockGuard lock(bestLock);
          progress(0.3 * ++sampled / samples);
        });
        for (const std::string &e : sampleErrors)
          if (!e.empty()) return e;
      }
      for (int side = 0; side < sides; side++) {
        for (int slot = side * T; slot < (side + 1) * T; slot++) {
          std::vector<int> &b = best[size_t(slot)];
          b.resize(size_t(attempts));
          std::iota(b.begin(), b.end(), 0);
          std::stable_sort(b.begin(), b.end(), [&](int x, int y) {
            return sampleEstimates[size_t(x)][size_t(slot)] < sampleEstimates[size_t(y)][size_t(slot)];
          });
        }
      }
      // The numberings each part has had filled in full.
      std::vector<std::vector<int>> filled(2 * T);
      // Fills in full the numberings that `picks` gives for each part of
      // stored side `side` (by sub-table; none for a part left alone),
      // each numbering once for all the parts that want it, in the order
      // first wanted, and compresses them.
      auto fill = [&](int side, const std::vector<std::vector<int>> &picks) -> std::string {
        std::vector<int> numbering;
        for (const std::vector<int> &p : picks)
          for (int a : p)
            if (std::find(numbering.begin(), numbering.end(), a) == numbering.end()) numbering.push_back(a);
        for (int a : numbering) {
          std::vector<char> only(size_t(T), 0);
          bool any = false;
          for (int sub = 0; sub < T; sub++) {
            std::vector<int> &done = filled[size_t(side * T + sub)];
            const std::vector<int> &p = picks[size_t(sub)];
            if (std::find(p.begin(), p.end(), a) == p.end() || std::find(done.begin(), done.end(), a) != done.end())
              continue;
            done.push_back(a);
            only[size_t(sub)] = 1, any = true;
          }
          if (!any) continue;
          if (std::string err = run_family({a}, side, threads, false, only); !err.empty()) return err;
          if (std::string err = compress_finalists(side, threads); !err.empty()) return err;
        }
        return "";
      };
      if (chooseSide) {
        for (int side = 0; side < sides; side++) {
          std::vector<std::vector<int>> picks(static_cast<size_t>(T));
          for (int sub = 0; sub < T; sub++) {
            const std::vector<int> &b = best[size_t(side * T + sub)];
            picks[size_t(sub)] = {*std::find_if(b.begin(), b.end(), [&](int a) { return a < usual; })};
          }
          if (std::string err = fill(side, picks); !err.empty()) return err;
        }
        for (int sub = 0; sub < T; sub++) {
          uint64_t judged[2] = {UINT64_MAX, UINT64_MAX};
          for (int side = 0; side < 2; side++)
            for (const Finalist &f : finalists[size_t(side * T + sub)])
              if (f.attempt < usual) judged[side] = std::min(judged[side], f.part.pairedBytes);
          sampledSide[size_t(sub)] = judged[1] < judged[0] ? 1 : 0;
        }
      }
      progress(0.6);
      for (int side = 0; side < sides; side++) {
        std::vector<std::vector<int>> picks(static_cast<size_t>(T));
        for (int sub = 0; sub < T; sub++) {
          const int slot = side * T + sub;
          if (chooseSide && sampledSide[size_t(sub)] != side) continue;
          const std::vector<int> &b = best[size_t(slot)];
          picks[size_t(sub)] = {b[0]};
          if (attempts > 1 && sampleEstimates[size_t(b[1])][size_t(slot)] <=
                                  sampleEstimates[size_t(b[0])][size_t(slot)] * (1 + SampleMargin))
            picks[size_t(sub)].push_back(b[1]);
        }
        if (std::string err = fill(side, picks); !err.empty()) return err;
        progress(0.6 + 0.3 * (side + 1) / sides);
      }
    }
    // Up to four pieces, where the budget holds two families at once, the
    // families of every stored side are shared out in turn between two
    // runners of half the threads each, so that the two end at about the
    // same time (two families of one side may run side by side: the
    // finalists kept do not depend on the order they come in); then the
    // finalists of all sides are compressed on all threads together.
    const bool shareFamilies = !sampling && n <= 4 && threads >= 2 && budget_workers(opt, 2, sideBytes, 0) == 2;
    if (shareFamilies) {
      std::vector<std::pair<size_t, int>> items;  // (family, stored side)
      for (size_t f = 0; f < families.size(); f++)
        for (int side = 0; side < sides; side++) items.push_back({f, side});
      std::vector<std::string> itemErrors(items.size());
      std::atomic<bool> failed{false};
      run_parallel(int(items.size()), 2, [&](int i) {
        if (failed) return;
        const auto [f, side] = items[size_t(i)];
        if (!(itemErrors[size_t(i)] = run_family(families[f], side, (threads + 1) / 2)).empty()) failed = true;
      });
      for (const std::string &e : itemErrors)
        if (!e.empty()) return e;
      // Where DTZ picks its stored side, the usual numberings' finalists,
      // which pick it, come first; then only the stored side's others.
      std::vector<char> notStored(2 * T, 0);
      if (chooseSide) {
        if (std::string err = compress_finalists(0, threads, sides, true); !err.empty()) return err;
        for (int sub = 0; sub < T; sub++) {
          uint64_t judged[2] = {UINT64_MAX, UINT64_MAX};
          for (int side = 0; side < 2; side++)
            for (const Finalist &f : finalists[size_t(side * T + sub)])
              if (f.attempt < usual) judged[side] = std::min(judged[side], f.part.pairedBytes);
          notStored[size_t((judged[1] < judged[0] ? 0 : 1) * T + sub)] = 1;
        }
      }
      // Meanwhile the filling by rows of each stored part that is the
      // smallest so far, and so likely kept, is compressed too, for the
      // choice below, which else would wait for it alone.
      std::vector<Part *> likely;
      if (chooseSide)
        for (int sub = 0; sub < T; sub++) {
          Part *best = nullptr;
          for (Finalist &f : finalists[size_t(notStored[size_t(sub)] ? T + sub : sub)])
            if (f.compressed && (!best || compressed_bytes(f.part.comp) < compressed_bytes(best->comp))) best = &f.part;
          if (best && !best->rowSymbols.empty()) likely.push_back(best);
        }
      std::string err;
      run_parallel(2, likely.empty() ? 1 : 2, [&](int job) {
        if (job == 0) return void(err = compress_finalists(0, likely.empty() ? threads : (threads + 1) / 2, sides, false, notStored));
        CompressOptions rowOpt = copt;
        rowOpt.threads = std::max(1, threads / 2);
        for (Part *p : likely) p->rowComp = compress_in_place(p->rowSymbols, rowOpt, false), p->rowCompressed = true;
      });
      if (!err.empty()) return err;
    }
    std::vector<std::string> sideErrors(2);
    if (!sampling && !shareFamilies) run_parallel(sides, together, [&](int side) {
      const int mine = together == 1 ? threads : (threads + 1) / 2;
      for (const std::vector<int> &family : families) {
        if (skipped(family, side)) continue;
        if (std::string err = run_family(family, side, mine); !err.empty()) return void(sideErrors[size_t(side)] = err);
      }
      if (together == 1) sideErrors[size_t(side)] = compress_finalists(side, mine);
    });
    for (const std::string &e : sideErrors)
      if (!e.empty()) return e;
    if (!sampling && !shareFamilies && together == 2)
      if (std::string err = compress_finalists(0, threads, 2); !err.empty()) return err;
    progress(0.9);
    // DTZ keeps the side that compresses smaller, judged on the usual
    // numberings only and with pair substitution. The engine's one-ply
    // search for the side not stored can notice the choice through the
    // rounding of distances in moves, so it is kept apart from the further
    // numberings and from --no-pairs: with the usual numberings it is the
    // choice of the shared tables in every ending of up to four pieces.
    std::vector<uint64_t> judged(2 * T, UINT64_MAX);
    std::vector<Part> parts(2 * T);
    for (int slot = 0; slot < sides * T; slot++) {
      // The smallest of those compressed (a DTZ side not stored may have
      // some left as they were).
      auto &f = finalists[slot];
      size_t pick = 0;
      while (pick + 1 < f.size() && !f[pick].compressed) pick++;
      for (size_t k = 0; k < f.size(); k++) {
        if (f[k].compressed && compressed_bytes(f[k].part.comp) < compressed_bytes(f[pick].part.comp)) pick = k;
        if (chooseSide && f[k].attempt < usual) judged[slot] = std::min(judged[slot], f[k].part.pairedBytes);
      }
      parts[slot] = std::move(f[pick].part);
      f.clear();
    }
    // A side that is not stored (the colours interchangeable) declares the
    // piece order of the other.
    for (int sub = 0; sub < T; sub++)
      if (sides == 1) {
        parts[T + sub].enc = parts[sub].enc;
        parts[T + sub].order = parts[sub].order, parts[T + sub].order2 = parts[sub].order2;
      }
    std::vector<int> storedSide(T, 0);
    if (kind == KIND_DTZ && sides == 2)
      for (int sub = 0; sub < T; sub++)
        storedSide[sub] = !chooseSide ? opt.dtzSide
                          : sampling   ? sampledSide[size_t(sub)]
                          : judged[T + sub] < judged[sub] ? 1 : 0;
    // The side chosen, each stored part is also compressed as filled by
    // rows, when it was (see choose_symbols), and keeps the smaller.
    std::vector<std::string> rowErrors(static_cast<size_t>(T));
    run_parallel(T, threads, [&](int sub) {
      for (int side = 0; side < sides; side++) {
        Part &p = parts[side * T + sub];
        if (!p.rowSymbols.empty() && (kind != KIND_DTZ || side == storedSide[sub])) {
          Compressed byRows = p.rowCompressed ? std::move(p.rowComp) : compress_in_place(p.rowSymbols, copt, kind == KIND_WDL);
          if (compressed_bytes(byRows) < compressed_bytes(p.comp)) {
            if (verify(byRows, p.rowSymbols, kind == KIND_WDL, copt.threads))
              rowErrors[size_t(sub)] = m.name() + Suffix[kind] + ": values filled by rows decode wrongly";
            p.comp = std::move(byRows);
          }
        }
        std::vector<uint16_t>().swap(p.rowSymbols);
      }
    });
    for (const std::string &e : rowErrors)
      if (!e.empty()) return e;
    {
      // Assemble the file.
      std::vector<uint8_t> out;
      put16(out, Magic[kind] & 0xFFFF);
      put16(out, Magic[kind] >> 16);
      put8(out, (split ? 1 : 0) | (kind == KIND_DTM && !dtmMapped ? 4 : 0));
      for (int sub = 0; sub < T; sub++) {
        // DTZ declares the stored side's piece order in both halves (the
        // reader takes the first).
        const Part &p0 = kind == KIND_DTZ ? parts[storedSide[sub] * T + sub] : parts[sub];
        const Part &p1 = kind == KIND_DTZ ? p0 : parts[T + sub];
        put8(out, p0.order | p1.order << 4);
        if (morePawns) put8(out, p0.order2 | p1.order2 << 4);
        for (int i = 0; i < n; i++) put8(out, p0.enc.pieceCodes[i] | p1.enc.pieceCodes[i] << 4);
      }
      pad_to(out, 2);
      std::vector<const Part *> stored;  // in file order
      for (int sub = 0; sub < T; sub++) {
        if (kind == KIND_DTZ)
          stored.push_back(&parts[storedSide[sub] * T + sub]);
        else
          for (int s = 0; s < (split ? 2 : 1); s++) stored.push_back(&parts[s * T + sub]);
      }
      for (const Part *p : stored) {
        uint8_t flags = kind == KIND_DTZ ? p->flags : 0;
        if (p->comp.constant) {
          put8(out, flags | 0x80);
          put8(out, kind == KIND_WDL ? p->comp.constantValue : 0);
        } else {
          put8(out, flags);
          out.insert(out.end(), p->comp.header.begin(), p->comp.header.end());
        }
      }
      if (dtmMapped)
        for (const Part *p : stored)
          for (const auto &mp : p->maps) {
            put16(out, unsigned(std::max<size_t>(mp.size(), 1)));
            for (uint16_t v : mp) put16(out, v);
            if (mp.empty()) put16(out, 0);
          }
      if (kind == KIND_DTZ) {
        for (const Part *p : stored) {
          if (!(p->flags & DTZ_MAPPED)) continue;
          if (p->flags & DTZ_WIDE) {
            pad_to(out, 2);
            for (const auto &mp : p->maps) {
              put16(out, unsigned(std::max<size_t>(mp.size(), 1)));
              for (uint16_t v : mp) put16(out, v);
              if (mp.empty()) put16(out, 0);
            }
          } else {
            for (const auto &mp : p->maps) {
              put8(out, unsigned(std::max<size_t>(mp.size(), 1)));
              for (uint16_t v : mp) put8(out, v);
              if (mp.empty()) put8(out, 0);
            }
          }
        }
        pad_to(out, 2);
      }
      for (const Part *p : stored) out.insert(out.end(), p->comp.sparseIndex.begin(), p->comp.sparseIndex.end());
      for (const Part *p : stored) out.insert(out.end(), p->comp.blockLengths.begin(), p->comp.blockLengths.end());
      for (const Part *p : stored) {
        pad_to(out, 64);
        out.insert(out.end(), p->comp.data.begin(), p->comp.data.end());
      }
      pad_to(out, 64);
      append_check_value(out);
      progress(1);

      std::string path = output_path(m, opt, kind);
      if (std::string err = write_temporary(path, out); !err.empty()) return err;
      if (written) written->push_back({path, out.size()});
    }
  }
  return commit_files();
}

}  // namespace

std::string write_tables(const Table &t, const WriteOptions &opt, std::vector<WrittenFile> *written) {
  std::string err;
  try {
    err = write_files(t, opt, written);
  } catch (...) {
    discard_files();
    throw;
  }
  if (!err.empty()) {
    discard_files();
    if (written) written->clear();
  }
  return err;
}

int numberings(const Material &m) {
  const ConfigInfo ci = config_info(m);
  const std::vector<int> codes = piece_codes(m, ci);
  return int(index_orders(ci, codes).size());
}

uint64_t sampled_writer_bytes(const Material &m, bool dtm) {
  const ConfigInfo ci = config_info(m);
  const std::vector<int> codes = piece_codes(m, ci);
  uint64_t most = 0;
  for (Kind kind : {KIND_WDL, KIND_DTZ, KIND_DTM}) {
    if (kind == KIND_DTM && !dtm) continue;
    const uint64_t sideEntries = side_entries(ci, kind_layout(ci, kind), usual_orders(ci, codes)[0]);
    // One stored side filled in full for one numbering (its wanted
    // values turned into symbols in place), being compressed.
    most = std::max(most, sideEntries * (sizeof(Want) + CompressBytesPerEntry));
  }
  return most;
}

std::string check_outputs(const Material &m, const WriteOptions &opt, bool *complete) {
  *complete = true;
  for (Kind kind : {KIND_WDL, KIND_DTZ, KIND_DTM}) {
    if (!wanted(opt, kind)) continue;
    // Losses-only DTM files and those with value maps are told apart by
    // their flags byte; the other options change no value the engine reads.
    uint8_t flags = kind == KIND_DTM && opt.lossesOnly ? 4 : 0, mask = kind == KIND_DTM ? 4 : 0;
    *complete &= file_complete(output_path(m, opt, kind), Magic[kind], flags, mask);
  }
  if (*complete) return "";
  // The ending is written anew, all its files: none may stand in the way.
  std::string problems;
  for (Kind kind : {KIND_WDL, KIND_DTZ, KIND_DTM}) {
    if (!wanted(opt, kind)) continue;
    std::string path = output_path(m, opt, kind);
    Existing e = inspect_output(path);
    if (e == Existing::NOT_REGULAR) problems += (problems.empty() ? "" : "; ") + path + " exists and is not a regular file";
    if (e == Existing::READ_ONLY) problems += (problems.empty() ? "" : "; ") + path + " exists and is read-only";
  }
  return problems;
}

}  // namespace tbgen
