// Exhaustive check of the table writer against the shared tables.
//
// It runs korvale-tbgen once for all the named endings into a scratch
// directory (printing its per-ending solve and write times and file sizes),
// then probes every legal position of each ending (up to the board's
// symmetries: the white king on a1-d1-d4 without pawns, on files a-d with
// pawns) through the engine's own probes, once with the shared tables and
// once with the written ones, and counts the positions whose WDL or DTZ
// differ. It then checks the written DTM table against itself, position by
// position, and reports its longest mate with the position. An ending the
// shared folder lacks gets only the second part: the written DTM checked
// against its replies and against the written WDL.
//
// The DTM check. A won position's distance is stored in the file (in
// moves: a win in 2m - 1 plies is stored as m); the engine never reads it,
// it searches one ply over the lost replies instead. A lost position's
// distance is what the engine's loss probe gives (the table, or a capture
// that holds out at least as long). Every won or lost position is checked:
//   - lost: its probed distance is one ply more than the longest of its
//     replies, all of which must be won for the opponent; a reply that stays
//     in the ending counts with its stored win, a capture or promotion with
//     the engine's win probe of the ending it goes to (and so does a double
//     pawn step that may be taken en passant, since the stored value knows
//     no en passant right). A lost position
//     without moves must be mated (distance 0).
//   - won: its stored distance is one ply more than the shortest of its
//     losing replies (at least one must lose), each counted with the
//     engine's loss probe, which is the value the engine's win probe of the
//     position gives.
// Both checks hold for every position only if every stored win and every
// probed loss is the true distance to mate: from a won position the winner
// can always step to a reply one ply shorter, and the loser can always step
// to a reply one ply shorter than where he stands, so neither side can do
// better than the values say, down to the mate at 0. This rests on the
// WDL values (compared with the shared ones) and on the distances of the
// smaller endings the captures lead to (checked the same way by naming
// them, or with SMALLER=1 in bench/tbgen_five.sh).
//
// Speed. A probe decodes one value of a compressed block by walking the
// block from its start, which made a five-piece pass mostly block walking.
// Here the engine's probing code is compiled into this program with its
// block decoder wrapped: every block is decoded once, the first time a
// probe touches it, into an array of symbol numbers that later probes read
// directly. The wrapper returns exactly the pointer the engine's decoder
// returns; the first and last value of every block decoded are compared
// with the engine's own decoder, and any difference stops the run. The
// losses the check probes are kept by their table index, so that each is
// searched once, not once per parent, and so are the wins and losses of
// the smaller endings that captures lead to. When the whole ending is
// checked, the first pass over the written tables only probes, keeping
// every won position's stored distance and every lost one's probed
// distance by the squares of its pieces; a second pass then checks each
// won and lost position, reading its quiet replies' values from there
// without playing the moves (a reply kept as neither is neither: its own
// visit probed it). Captures, promotions and double pawn steps are probed.
// The first pass notes which positions are won or lost, and the second
// sets up only those.
//
// Usage: tbgen_compare_bench [--tbgen PATH] [--work DIR] [--threads N]
//                            [--no-dtm-check] [--no-compare] [--against DIR] [--dtm-every N] [--units-every N]
//                            [--decode-mb N]
//                            [--longest-only] ENDING... | all3 | all4 | all5
// --decode-mb N caps the memory of the decoded tables (default: half the
// physical memory; 0, no cap): tables met beyond it are probed through the
// engine's decoder.
// --dtm-every N checks every Nth won or lost position against its children
// (default 1, all of them). --units-every N compares only every Nth
// placement of the first two pieces (each with all placements of the
// others): a partial check, for a quick look. --longest-only finds the
// longest mates of the written tables and compares nothing. --no-compare
// leaves out the comparison of WDL and DTZ with the shared tables (the DTM
// check alone). Without --tbgen the files already in --work are compared.
// --against DIR compares the written files with those of the same ending
// in DIR instead of the shared ones, DTM too: every legal position's WDL
// and DTZ as the engine probes them, and the distance to mate of every won
// and lost one as the DTM check reads it (a win's stored distance, a
// loss's probed one). Files written in other numberings, or storing DTZ
// for the other side, are so proved to hold the same values as files
// already checked; with --no-dtm-check that is two probing passes and no
// search of replies.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The engine's probing code, with its block decoder wrapped by the
// template below: the engine's calls pass a TbPairs pointer to non-const,
// which binds to the template more closely than to the engine's function
// (which takes a pointer to const); the template calls the engine's own
// function with a pointer to const.
namespace {
struct TbPairs;
template <class P>
const uint8_t *decompress_pairs_cached(P *d, uint64_t idx);
}  // namespace
#define decompress_pairs decompress_pairs_cached
#include "tbprobe.cpp"
#undef decompress_pairs

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "tbprobe.h"
#include "uci.h"

namespace fs = std::filesystem;

namespace decoded {

// The symbol numbers of one decoder's values, filled a block at a time.
// A block is claimed by the first thread that needs it and decoded outside
// any lock; a thread that needs a block being decoded waits for that block
// alone, so threads walking different parts of one table never wait for
// each other.
struct Table {
  const TbPairs *d = nullptr;
  std::vector<uint64_t> blockStart;  // first value of each block, and the end
  uint16_t *sym = nullptr;
  size_t bytes = 0;
  std::unique_ptr<std::atomic<uint8_t>[]> chunkDone;  // 2^16 values each
  std::unique_ptr<std::atomic<uint8_t>[]> blockState;  // BlockFree, BlockBusy or BlockDone
  ~Table() {
    if (sym) munmap(sym, bytes);
  }
};

constexpr int ChunkBits = 16;
constexpr uint8_t BlockFree = 0, BlockBusy = 1, BlockDone = 2;

// The decoded tables by decoder, in an open-addressed array that probes
// read without a lock; only a new table takes the lock. A check touches a
// few dozen decoders (each sub-table and side of the ending and of the
// endings its captures reach), far below the array's size.
constexpr size_t RegistrySlots = 4096;
struct RegistrySlot {
  std::atomic<const TbPairs *> d{nullptr};
  std::atomic<Table *> t{nullptr};
};
std::mutex registryLock;
RegistrySlot registry[RegistrySlots];
std::vector<std::unique_ptr<Table>> owned;
// Bytes the decoded tables may take, 0 for no limit. An ending with pawns
// on both sides reaches a dozen five-piece tables through its captures and
// promotions, more than a machine holds decoded; the tables met once the
// limit is reached are probed through the engine's own decoder instead
// (slower, and the same values). The ending checked is met first.
uint64_t decodeBudget = 0, decodeBytes = 0;
std::atomic<long> mismatches{0};

size_t slot_of(const TbPairs *d) { return (uintptr_t(d) >> 4) * 0x9E3779B97F4A7C15ull >> 52; }

// Forgets every decoded table, between endings, while no thread probes:
// the decoders are freed when the tables are registered anew.
void forget() {
  std::lock_guard<std::mutex> guard(registryLock);
  for (RegistrySlot &r : registry) {
    r.t.store(nullptr, std::memory_order_relaxed);
    r.d.store(nullptr, std::memory_order_relaxed);
  }
  owned.clear();
  decodeBytes = 0;
}

Table *make_table(const TbPairs *d) {
  auto fresh = std::make_unique<Table>();
  Table *t = fresh.get();
  t->d = d;
  const size_t bytes = std::max<size_t>(2 * d->numPositions, 1);
  if (decodeBudget && decodeBytes + bytes > decodeBudget) {
    owned.push_back(std::move(fresh));
    return t;  // no values: probed without decoding
  }
  decodeBytes += t->bytes = bytes;
  uint64_t at = 0;
  t->blockStart.reserve(d->realNumBlocks + 1);
  for (uint32_t b = 0; b < d->realNumBlocks; b++) {
    t->blockStart.push_back(at);
    at += read_le16(d->blockLengths + 2 * b) + 1;
  }
  t->blockStart.push_back(at);
  void *m = mmap(nullptr, t->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) {
    fprintf(stderr, "out of memory for a decoded table of %llu values\n", (unsigned long long)d->numPositions);
    exit(1);
  }
  t->sym = static_cast<uint16_t *>(m);
  size_t chunks = (d->numPositions >> ChunkBits) + 1;
  t->chunkDone = std::make_unique<std::atomic<uint8_t>[]>(chunks);
  for (size_t c = 0; c < chunks; c++) t->chunkDone[c].store(0, std::memory_order_relaxed);
  t->blockState = std::make_unique<std::atomic<uint8_t>[]>(d->realNumBlocks);
  for (uint32_t b = 0; b < d->realNumBlocks; b++) t->blockState[b].store(BlockFree, std::memory_order_relaxed);
  owned.push_back(std::move(fresh));
  return t;
}

Table *table_of(const TbPairs *d) {
  size_t i = slot_of(d);
  for (;; i = (i + 1) % RegistrySlots) {
    const TbPairs *k = registry[i].d.load(std::memory_order_acquire);
    if (k == d) return registry[i].t.load(std::memory_order_acquire);
    if (!k) break;
  }
  std::lock_guard<std::mutex> guard(registryLock);
  for (i = slot_of(d);; i = (i + 1) % RegistrySlots) {
    const TbPairs *k = registry[i].d.load(std::memory_order_relaxed);
    if (k == d) return registry[i].t.load(std::memory_order_relaxed);
    if (!k) break;
  }
  if (owned.size() + 1 >= RegistrySlots) {
    fprintf(stderr, "more than %zu decoded tables\n", RegistrySlots - 1);
    exit(1);
  }
  // The table before the key: a reader that finds the key finds the table.
  Table *t = make_table(d);
  registry[i].t.store(t, std::memory_order_release);
  registry[i].d.store(d, std::memory_order_release);
  return t;
}

// Decodes every value of block b, in the order the engine's decoder counts
// them, and compares the block's first and last value with that decoder.
void decode_block(Table *t, uint32_t b) {
  const TbPairs *d = t->d;
  uint64_t pos = t->blockStart[b], end = std::min<uint64_t>(t->blockStart[b + 1], d->numPositions);
  const uint8_t *ptr = d->blockData + (uint64_t(b) << d->blockSizeLog2);
  uint64_t code = read_be64(ptr);
  ptr += 8;
  int consumed = 0;
  const uint64_t *base = d->codeBase;
  const uint8_t *offsets = d->codeOffsets, *symLen = d->symbolLength;
  const int minLen = d->minCodeLength;
  int stack[600];
  while (pos < end) {
    int i = 0;
    while (code < base[i]) i++;
    int l = minLen + i;
    int sym = int(read_le16(offsets + 2 * i) + ((code - base[i]) >> (64 - l)));
    // The symbol's run of values, left to right.
    int depth = 0;
    stack[depth++] = sym;
    while (depth && pos < end) {
      int s = stack[--depth];
      if (!symLen[s]) {
        t->sym[pos++] = uint16_t(s);
        continue;
      }
      const uint8_t *w = d->symbolPairs + 3 * s;
      stack[depth++] = (w[1] >> 4) | w[2] << 4;
      stack[depth++] = w[0] | (w[1] & 15) << 8;
    }
    code <<= l;
    consumed += l;
    if (consumed >= 32) {
      consumed -= 32;
      uint64_t word = ptr + 4 <= d->imageEnd ? read_be32(ptr) : 0;
      code |= word << consumed;
      ptr += 4;
    }
  }
  uint64_t first = t->blockStart[b];
  for (uint64_t idx : {first, end - 1})
    if (idx < end && decompress_pairs_cached(d, idx) != d->symbolPairs + 3 * t->sym[idx]) mismatches++;
}

// Makes block b decoded: decodes it if no thread has claimed it, or waits
// for the thread that has.
void ensure_block(Table *t, uint32_t b) {
  std::atomic<uint8_t> &state = t->blockState[b];
  uint8_t s = state.load(std::memory_order_acquire);
  if (s == BlockDone) return;
  if (s == BlockFree && state.compare_exchange_strong(s, BlockBusy, std::memory_order_acquire)) {
    decode_block(t, b);
    state.store(BlockDone, std::memory_order_release);
    state.notify_all();
    return;
  }
  while ((s = state.load(std::memory_order_acquire)) != BlockDone) state.wait(s, std::memory_order_acquire);
}

void decode_chunk(Table *t, uint64_t chunk) {
  uint64_t lo = chunk << ChunkBits, hi = std::min<uint64_t>((chunk + 1) << ChunkBits, t->d->numPositions);
  // The blocks that hold values lo .. hi - 1.
  size_t b = size_t(std::upper_bound(t->blockStart.begin(), t->blockStart.end(), lo) - t->blockStart.begin()) - 1;
  for (; b + 1 < t->blockStart.size() && t->blockStart[b] < hi; b++) ensure_block(t, uint32_t(b));
  t->chunkDone[chunk].store(1, std::memory_order_release);
}

}  // namespace decoded

namespace {

template <class P>
const uint8_t *decompress_pairs_cached(P *p, uint64_t idx) {
  const TbPairs *d = p;
  // Constant sub-tables and indexes the blocks do not hold: the engine's
  // own answer.
  if (!d->indexBits || idx >= d->numPositions) return decompress_pairs_cached(d, idx);
  decoded::Table *t = decoded::table_of(d);
  if (!t->sym || idx >= t->blockStart.back()) return decompress_pairs_cached(d, idx);
  uint64_t chunk = idx >> decoded::ChunkBits;
  if (!t->chunkDone[chunk].load(std::memory_order_acquire)) decoded::decode_chunk(t, chunk);
  return d->symbolPairs + 3 * t->sym[idx];
}

}  // namespace

namespace check {

struct Board {
  std::vector<StackEntry> stack = std::vector<StackEntry>(400);
  std::vector<ExtMove> moves = std::vector<ExtMove>(20000);
  std::unique_ptr<Position> pos = std::make_unique<Position>();
  void set(const char *fen) {
    pos->state = &stack[100];
    stack[99].endMoves = moves.data();
    pos_set(pos.get(), fen, 0);
  }
};

// Registers the tables of one directory, without the engine's info line.
void quiet_init(const std::string &path) {
  decoded::forget();
  fflush(stdout);
  int saved = dup(1);
  FILE *null = fopen("/dev/null", "w");
  dup2(fileno(null), 1);
  TB_init(path.c_str());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fclose(null);
}

// Every placement of the ending's pieces (white king first), as FENs for
// both sides to move; illegal ones are filtered by the caller.
struct Ending {
  std::string name;
  std::vector<char> pieces;  // FEN letters, white king first
  bool pawns = false;
};

Ending parse(const std::string &name) {
  Ending e;
  e.name = name;
  size_t v = name.find('v');
  for (size_t i = 0; i < name.size(); i++) {
    if (i == v) continue;
    char c = name[i];
    e.pieces.push_back(i < v ? c : char(c - 'A' + 'a'));
    e.pawns |= c == 'P';
  }
  return e;
}

bool place_ok(char pc, int sq) {
  return (pc != 'P' && pc != 'p') || (sq >= 8 && sq < 56);
}

// The FEN of a placement with side stm to move, written into f (at least
// 100 bytes).
void fen_of(const Ending &e, const int *sq, int stm, char *f) {
  char board[64];
  memset(board, 0, sizeof board);
  for (size_t i = 0; i < e.pieces.size(); i++) board[sq[i]] = e.pieces[i];
  for (int r = 7; r >= 0; r--) {
    int empty = 0;
    for (int file = 0; file < 8; file++) {
      char c = board[8 * r + file];
      if (!c) {
        empty++;
        continue;
      }
      if (empty) *f++ = char('0' + empty), empty = 0;
      *f++ = c;
    }
    if (empty) *f++ = char('0' + empty);
    if (r) *f++ = '/';
  }
  strcpy(f, stm ? " b - - 0 1" : " w - - 0 1");
}

// Whether the king of the side not to move (black when stm is 0) stands in
// check, from the squares alone: such placements are not positions, and
// are skipped before the board is set up.
bool other_king_attacked(const Ending &e, const int *sq, int stm) {
  Bitboard occ = 0;
  int king = -1;
  for (size_t i = 0; i < e.pieces.size(); i++) {
    occ |= SquareBB[sq[i]];
    if (e.pieces[i] == (stm ? 'K' : 'k')) king = sq[i];
  }
  for (size_t i = 0; i < e.pieces.size(); i++) {
    char c = e.pieces[i];
    bool white = c >= 'A' && c <= 'Z';
    if (white != (stm == 0)) continue;
    Bitboard a;
    switch (c | 32) {
      case 'p': a = PawnAttacks[white ? WHITE : BLACK][sq[i]]; break;
      case 'n': a = piece_attacks(KNIGHT, Square(sq[i]), occ); break;
      case 'b': a = piece_attacks(BISHOP, Square(sq[i]), occ); break;
      case 'r': a = piece_attacks(ROOK, Square(sq[i]), occ); break;
      case 'q': a = piece_attacks(QUEEN, Square(sq[i]), occ); break;
      default: a = piece_attacks(KING, Square(sq[i]), occ); break;
    }
    if (a & SquareBB[king]) return true;
  }
  return false;
}

// The placements are enumerated in units, one per square pair of the first
// two pieces (white king first), so that threads can share them and the
// values of a five-piece ending need not be kept as text.
using Unit = std::pair<int, int>;

std::vector<Unit> units_of(const Ending &e) {
  std::vector<Unit> units;
  for (int s0 = 0; s0 < 64; s0++) {
    int f = s0 & 7, r = s0 >> 3;
    if (e.pawns ? f > 3 : (f > 3 || r > f)) continue;  // a1-d1-d4 triangle, or files a-d
    for (int s1 = 0; s1 < 64; s1++)
      if (s1 != s0 && place_ok(e.pieces[1], s1)) units.push_back({s0, s1});
  }
  return units;
}

// Visits the positions of one unit in a fixed order: want(sq, stm) is
// asked first for every placement whose side not to move is not in check,
// and visit(fen) follows for those it wants.
template <class W, class F>
void for_each_position(const Ending &e, Unit unit, W &&want, F &&visit) {
  const int n = int(e.pieces.size());
  std::vector<int> sq(n);
  sq[0] = unit.first, sq[1] = unit.second;
  auto rec = [&](auto &&self, int k, uint64_t used) -> void {
    if (k == n) {
      char fen[100];
      for (int stm = 0; stm < 2; stm++)
        if (!other_king_attacked(e, sq.data(), stm) && want(sq.data(), stm)) fen_of(e, sq.data(), stm, fen), visit(fen);
      return;
    }
    for (int s = 0; s < 64; s++) {
      if (used >> s & 1) continue;
      if (!place_ok(e.pieces[k], s)) continue;
      sq[k] = s;
      self(self, k + 1, used | (uint64_t(1) << s));
    }
  };
  rec(rec, 2, uint64_t(1) << unit.first | uint64_t(1) << unit.second);
}

template <class F>
void for_each_position(const Ending &e, Unit unit, F &&visit) {
  for_each_position(e, unit, [](const int *, int) { return true; }, visit);
}

// What the first pass over the written tables found at each placement of
// a unit, two bits each, so that the second pass sets up only the
// positions it checks: 0 not a position, 1 a position, 2 a won one, 3 a
// lost one.
struct Kinds {
  std::vector<uint8_t> bits;
  size_t n = 0;
  void push(unsigned kind) {
    if (n % 4 == 0) bits.push_back(0);
    bits.back() |= uint8_t(kind << 2 * (n % 4));
    n++;
  }
  unsigned at(size_t i) const { return bits[i / 4] >> 2 * (i % 4) & 3; }
};

bool legal_position(Position *pos) {
  // The side not to move must not be in check.
  Color us = side_to_move(pos);
  Square ksq = square_of(pos, Color(us ^ 1), KING);
  return !(attackers_to(pos, ksq) & pieces_c(pos, us));
}

struct Probe {
  int wdl, dtz;
};

// The longest mate met so far and its position: the longer one wins, a
// tie goes to the position whose FEN sorts first, so that the answer does
// not depend on how the threads shared the work.
struct Longest {
  int moves = 0;
  std::string at;
  void offer(int m, const std::string &fen) {
    if (m > 0 && (m > moves || (m == moves && fen < at))) moves = m, at = fen;
  }
};

Probe probe(Position *pos, bool withDtz) {
  int ok = 0;
  Probe p{TB_probe_wdl(pos, &ok), 0};
  if (!ok) return {99, 0};
  if (!withDtz) return p;
  p.dtz = TB_probe_dtz(pos, &ok);
  if (!ok) p.dtz = 9999;
  return p;
}

// A probe's answer in 16 bits: WDL + 2 (5 for a failed probe) in the low
// three, DTZ + 4095 above (8191 for a failed DTZ probe). No distance to a
// zeroing move comes near 4095 plies; one that did would not fit and is
// counted as a difference.
constexpr uint16_t Unpackable = 0xFFFF;
uint16_t pack(Probe p) {
  int w = p.wdl == 99 ? 5 : p.wdl + 2;
  int z = p.dtz == 9999 ? 8191 : p.dtz + 4095;
  return z < 0 || z > 8190 + (p.dtz == 9999) ? Unpackable : uint16_t(w | z << 3);
}
Probe unpack(uint16_t v) {
  int w = v & 7, z = v >> 3;
  return {w == 5 ? 99 : w - 2, z == 8191 ? 9999 : z - 4095};
}

// ---- Distances to mate read from the written tables ----

// Where a position's DTM value is stored: its record, sub-table (rank of
// the leading pawn), stored side and index, chosen as the loss probe
// chooses them.
// A position's place in its DTM file, as the engine's probe finds it.
using DtmSlot = DtmPlace;

bool dtm_slot(Position *pos, DtmSlot *s) {
  int success = 1;
  return dtm_place(pos, &success, s) && s->idx >= 0;
}

// The stored distance of a won position, in plies (a win stored as m moves
// mates in 2m - 1), through the side's second value map; -1 when the file
// keeps losses only or the entry is not a win's.
int stored_win_plies(Position *pos) {
  DtmSlot s;
  if (!dtm_slot(pos, &s) || s.entry->lossesOnly) return -1;
  const uint8_t *w = decompress_pairs_cached(s.enc->decoder, s.idx);
  if (!w) return -1;
  int v = w[0] | (w[1] & 15) << 8;
  if (v >= s.entry->dtmMapCount[s.t][s.bside][1]) return -1;
  int m = int(read_le16(s.entry->dtmValueMap + 2 * (s.entry->dtmMapStart[s.t][s.bside][1] + v)));
  return m > 0 ? 2 * m - 1 : -1;
}

// Probed distances (plies + 1; 0 while unknown) by their place in the DTM
// files, for every table the check touches: the losses of the ending
// checked, so that a won parent reads its replies' values instead of
// searching their captures again, and the probed wins and losses of the
// smaller endings its captures go to, each searched once instead of once
// per parent. A place is one position up to the board's symmetries, so
// every position it stands for has the same value.
class SlotMemo {
 public:
  ~SlotMemo() { clear(); }
  void clear() {
    for (Tables &t : tables_) {
      for (int i = 0; i < 12; i++)
        if (uint16_t *p = t.vals[i].exchange(nullptr)) munmap(p, t.bytes[i]);
      t.entry.store(nullptr);
    }
  }
  void store(const DtmSlot &s, int plies) {
    if (uint16_t *v = slot(s, true)) std::atomic_ref<uint16_t>(v[s.idx]).store(uint16_t(plies + 1), std::memory_order_relaxed);
  }
  int load(const DtmSlot &s) {
    uint16_t *v = slot(s, false);
    return v ? int(std::atomic_ref<uint16_t>(v[s.idx]).load(std::memory_order_relaxed)) - 1 : -1;
  }

 private:
  struct Tables {
    std::atomic<TbEntry *> entry{nullptr};
    std::atomic<uint16_t *> vals[12] = {};
    size_t bytes[12] = {};
  };
  uint16_t *slot(const DtmSlot &s, bool make) {
    int k = s.bside * 6 + s.t;
    Tables *t = nullptr;
    for (Tables &c : tables_) {
      TbEntry *e = c.entry.load(std::memory_order_acquire);
      if (e == s.entry) {
        t = &c;
        break;
      }
      if (!e) break;
    }
    if (t)
      if (uint16_t *v = t->vals[k].load(std::memory_order_acquire)) return v;
    if (!make || !s.enc->decoder || !s.enc->decoder->numPositions) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (!t) {
      for (Tables &c : tables_) {
        TbEntry *e = c.entry.load(std::memory_order_relaxed);
        if (e == s.entry || !e) {
          t = &c;
          break;
        }
      }
      if (!t) return nullptr;  // more tables than kept: probed every time
      t->entry.store(s.entry, std::memory_order_release);
    }
    if (uint16_t *v = t->vals[k].load(std::memory_order_relaxed)) return v;
    t->bytes[k] = 2 * s.enc->decoder->numPositions;
    void *m = mmap(nullptr, t->bytes[k], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    t->vals[k].store(static_cast<uint16_t *>(m), std::memory_order_release);
    return static_cast<uint16_t *>(m);
  }
  std::mutex lock_;
  Tables tables_[64];
};

// Whether a move keeps the position in its ending (and so in its file).
bool stays(Position *pos, Move m) { return !is_capture(pos, m) && type_of_m(m) != PROMOTION; }

// The distances of the won and lost positions of the ending checked, as
// its first pass read or probed them, by the squares of its pieces as the
// passes enumerate them: the white king in its region, every other piece
// anywhere, the side to move. A parent finds its quiet replies here from
// the squares alone, without playing the move or computing the table's
// index. A reply is brought into the king's region
// by the board symmetry the enumeration uses; for a king on the diagonal
// both mirror images are enumerated, so the reply itself is there.
class PlacementMemo {
 public:
  ~PlacementMemo() { clear(); }
  bool open(const Ending &e) {
    clear();
    pawns_ = e.pawns;
    n_ = int(e.pieces.size());
    size_t size = pawns_ ? 32 : 10;
    for (int i = 1; i < n_; i++) {
      pawn_[i] = e.pieces[i] == 'P' || e.pieces[i] == 'p';
      size *= pawn_[i] ? 48 : 64;
    }
    half_ = size;
    bytes_ = 2 * 2 * size;
    void *m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    vals_ = static_cast<uint16_t *>(m);
    int k = 0;
    for (int sq = 0; sq < 64; sq++) {
      int f = sq & 7, r = sq >> 3;
      region_[sq] = (pawns_ ? f <= 3 : f <= 3 && r <= f) ? k++ : -1;
    }
    return true;
  }
  void clear() {
    if (vals_) munmap(vals_, bytes_);
    vals_ = nullptr;
  }
  bool active() const { return vals_; }
  int pieces() const { return n_; }
  // Each value is plies + 1, with the top bit for a win; 0 for a
  // position neither won nor lost (or without an answer).
  void store(const int *sq, int stm, bool won, int plies) {
    vals_[key(sq, stm)] = uint16_t((won ? WonBit : 0) | (plies + 1));
  }
  // The distance of the position with the pieces on sq and stm to move,
  // in plies, if it is won (or lost, as asked); -1 when it is not.
  int load(const int *sq, int stm, bool won) const { return load_at(key(sq, stm), won); }
  int load_at(size_t k, bool won) const {
    unsigned v = vals_[k];
    return v && bool(v & WonBit) == won ? int(v & ~WonBit) - 1 : -1;
  }
  // Where load finds the position, and a hint to fetch that memory early:
  // the replies' values lie far apart, and fetched together they arrive
  // in about the time one takes.
  size_t fetch(const int *sq, int stm) const {
    size_t k = key(sq, stm);
    __builtin_prefetch(vals_ + k);
    return k;
  }

 private:
  size_t key(const int *sq, int stm) const {
    int wk = sq[0], flip = 0;
    if ((wk & 7) > 3) flip ^= 7;
    if (!pawns_) {
      if ((wk >> 3) > 3) flip ^= 56;
      wk ^= flip;
    }
    bool diag = !pawns_ && (wk >> 3) > (wk & 7);
    auto image = [&](int s) {
      s ^= flip;
      return diag ? (s & 7) << 3 | s >> 3 : s;
    };
    size_t k = size_t(region_[image(sq[0])]);
    for (int i = 1; i < n_; i++) {
      int s = image(sq[i]);
      k = k * (pawn_[i] ? 48 : 64) + size_t(pawn_[i] ? s - 8 : s);
    }
    return k + (stm ? half_ : 0);
  }
  bool pawns_ = false;
  int n_ = 0;
  bool pawn_[8] = {};
  int region_[64] = {};
  static constexpr unsigned WonBit = 0x8000;
  size_t half_ = 0, bytes_ = 0;
  uint16_t *vals_ = nullptr;
};

struct Memos {
  SlotMemo losses, wins;
  // Every won and lost position of the ending has its distance in placed
  // (the whole ending checked, every position): a quiet reply that is not
  // there as won or lost is not, and needs no probe to say so. The first
  // pass fills it and a second checks every position.
  PlacementMemo placed;
  void clear() { losses.clear(), wins.clear(), placed.clear(); }
};

// The engine's probe of a position won (wdl 2) or lost (wdl -2) for the
// side to move, in plies (-1 for no answer), kept by the position's place
// in its DTM file. A position the opponent may take en passant has no
// place of its own: the stored value knows no en passant right.
int probed_plies(Position *pos, Memos &memos, int wdl) {
  SlotMemo &memo = wdl > 0 ? memos.wins : memos.losses;
  DtmSlot s;
  bool slotted = !ep_square(pos) && dtm_slot(pos, &s);
  if (slotted) {
    int known = memo.load(s);
    if (known >= 0) return known;
  }
  int ok = 1;
  Value c = TB_probe_dtm(pos, wdl, &ok);
  int plies = !ok ? -1 : wdl > 0 ? (c > 0 && c <= VALUE_MATE ? VALUE_MATE - c : -1) : (c < 0 ? c + VALUE_MATE : -1);
  if (slotted && plies >= 0) memo.store(s, plies);
  return plies;
}

// The probed distance of a lost position in plies (-1 for no answer).
int probed_loss(Position *pos) {
  int ok = 1;
  Value v = TB_probe_dtm(pos, -2, &ok);
  return ok && v < 0 ? v + VALUE_MATE : -1;
}

// The distance to mate of a position of WDL wdl, in plies, as the DTM
// check reads it: a win's stored distance (the engine's win probe where
// the file keeps none), a loss's probed one; -1 for a position neither won
// nor lost, or without an answer.
int mate_plies(Position *pos, int wdl) {
  if (wdl == 99 || wdl == 0) return -1;
  if (wdl < 0) return probed_loss(pos);
  int plies = stored_win_plies(pos);
  if (plies >= 0) return plies;
  int ok = 1;
  Value c = TB_probe_dtm(pos, 2, &ok);
  return ok && c > 0 && c <= VALUE_MATE ? VALUE_MATE - c : -1;
}

// Whether a move is a pawn's double step.
bool double_step(Position *pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  return type_of_p(piece_on(pos, from)) == PAWN && (to > from ? to - from : from - to) == 16;
}

// Where the kept distances hold each quiet reply (NoKey for the others,
// and for all replies when the ending's distances are not kept), its
// memory fetched. A reply after a pawn's double step is left to the
// probes: the opponent may take en passant, which the enumeration knows
// nothing of.
constexpr size_t NoKey = ~size_t(0);
void quiet_keys(const Memos &memos, Position *pos, const ExtMove *list, const ExtMove *end, const int *sq, int stm,
                size_t *keys) {
  const int n = memos.placed.pieces();
  int child[8];
  for (const ExtMove *m = list; m < end; m++) {
    keys[m - list] = NoKey;
    if (!memos.placed.active() || !stays(pos, m->move) || double_step(pos, m->move)) continue;
    Square from = from_sq(m->move), to = to_sq(m->move);
    for (int i = 0; i < n; i++) child[i] = sq[i] == from ? to : sq[i];
    keys[m - list] = memos.placed.fetch(child, stm ^ 1);
  }
}

// A lost position: its probed distance (*plies: the first pass's when the
// memo has the ending, else probed here; -1 for no answer) must be one ply
// more than the longest of its replies, every one of them won for the
// opponent. sq and stm: the position as enumerated.
bool lost_consistent(Board &own, Memos &memos, const int *sq, int stm, int *plies, int *children) {
  Position *pos = own.pos.get();
  *plies = memos.placed.active() ? memos.placed.load(sq, stm, false) : probed_loss(pos);
  *children = -2;
  if (*plies < 0) return false;
  DtmSlot s;
  if (!memos.placed.active() && dtm_slot(pos, &s)) memos.losses.store(s, *plies);
  ExtMove list[256];
  ExtMove *end = generate_legal(pos, list);
  if (end == list) return *plies == 0 && checkers(pos);
  int longest = -1;
  size_t keys[256];
  quiet_keys(memos, pos, list, end, sq, stm, keys);
  for (ExtMove *m = list; m < end; m++) {
    bool same = stays(pos, m->move);
    if (keys[m - list] != NoKey) {
      // A quiet reply: its own visit read its stored win (or probed it).
      int win = memos.placed.load_at(keys[m - list], true);
      if (win < 0) return false;
      longest = std::max(longest, win);
      continue;
    }
    pos->state->endMoves = own.moves.data();
    do_move(pos, m->move, gives_check(pos, pos->state, m->move));
    int ok2 = 1, w = TB_probe_wdl(pos, &ok2), win = -1;
    if (ok2 && w > 0) {
      // After a double pawn step that the opponent may take en passant the
      // stored value, which knows no en passant right, is not the
      // position's: the engine's probe searches the capture too.
      if (same && !ep_square(pos)) win = stored_win_plies(pos);
      if (win < 0) win = probed_plies(pos, memos, 2);
    }
    undo_move(pos, m->move);
    if (win < 0) return false;  // a reply that does not lose for us
    longest = std::max(longest, win);
  }
  *children = longest;
  return *plies == longest + 1;
}

// A won position: its stored distance must be one ply more than the
// shortest of its losing replies.
bool won_consistent(Board &own, Memos &memos, const int *sq, int stm, int stored, int *children) {
  Position *pos = own.pos.get();
  ExtMove list[256];
  ExtMove *end = generate_legal(pos, list);
  int shortest = 1 << 20;
  size_t keys[256];
  quiet_keys(memos, pos, list, end, sq, stm, keys);
  for (ExtMove *m = list; m < end; m++) {
    if (keys[m - list] != NoKey) {
      // A quiet reply stays in the ending, where its own visit probed its
      // WDL and, if lost, its distance.
      int loss = memos.placed.load_at(keys[m - list], false);
      if (loss >= 0) shortest = std::min(shortest, loss);
      continue;
    }
    pos->state->endMoves = own.moves.data();
    do_move(pos, m->move, gives_check(pos, pos->state, m->move));
    int ok = 1, w = TB_probe_wdl(pos, &ok);
    if (ok && w < 0) {
      int loss = probed_plies(pos, memos, -2);
      shortest = std::min(shortest, loss < 0 ? 1 << 20 : loss);
    }
    undo_move(pos, m->move);
  }
  *children = shortest == 1 << 20 ? -1 : shortest;
  return shortest != 1 << 20 && stored == shortest + 1;
}

}  // namespace check

int main(int argc, char **argv) {
  using namespace check;
  std::string tbgen, work = "/tmp/korvale-tbgen-bench", real = std::string(KORVALE_SHARED_DIR) + "/tablebases";
  int threads = 4;
  bool dtmCheck = true, longestOnly = false, noCompare = false, against = false;
  int dtmEvery = 1, unitsEvery = 1;
  decoded::decodeBudget = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE)) / 2;
  std::vector<std::string> names;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--tbgen" && i + 1 < argc) tbgen = argv[++i];
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--against" && i + 1 < argc) real = argv[++i], against = true;
    else if (a == "--threads" && i + 1 < argc) threads = std::max(1, atoi(argv[++i]));
    else if (a == "--no-dtm-check") dtmCheck = false;
    else if (a == "--no-compare") noCompare = true;
    else if (a == "--longest-only") longestOnly = true;
    else if (a == "--dtm-every" && i + 1 < argc) dtmEvery = std::max(1, atoi(argv[++i]));
    else if (a == "--units-every" && i + 1 < argc) unitsEvery = std::max(1, atoi(argv[++i]));
    else if (a == "--decode-mb" && i + 1 < argc) decoded::decodeBudget = uint64_t(std::max(0, atoi(argv[++i]))) << 20;
    else if (a == "all5") {
      const char *L = "QRBNP";
      for (int x = 0; x < 5; x++)
        for (int y = x; y < 5; y++) {
          for (int z = 0; z < 5; z++) names.push_back(std::string("K") + L[x] + L[y] + "vK" + L[z]);
          for (int z = y; z < 5; z++) names.push_back(std::string("K") + L[x] + L[y] + L[z] + "vK");
        }
    } else if (a == "all3" || a == "all4") {
      const char *L = "QRBNP";
      if (a == "all3")
        for (int x = 0; x < 5; x++) names.push_back(std::string("K") + L[x] + "vK");
      else {
        for (int x = 0; x < 5; x++)
          for (int y = x; y < 5; y++) names.push_back(std::string("K") + L[x] + "vK" + L[y]);
        for (int x = 0; x < 5; x++)
          for (int y = x; y < 5; y++) names.push_back(std::string("K") + L[x] + L[y] + "vK");
      }
    } else names.push_back(a);
  }
  if (!longestOnly && !against && !fs::exists(real + "/KQvK.rtbw"))
    printf("no shared tablebases at %s: WDL and DTZ are not compared, DTM is checked\n", real.c_str());
  engine_tables_init();
  fs::create_directories(work);
  long totalBad = 0;
  if (!tbgen.empty()) {
    // One run writes everything, so that the smaller endings are solved once.
    std::string cmd = tbgen + " --threads " + std::to_string(threads) + " --out " + work;
    for (const std::string &name : names) cmd += " " + name;
    auto t0 = std::chrono::steady_clock::now();
    fflush(stdout);
    if (system(cmd.c_str()) != 0) {
      printf("generation failed\n");
      return 1;
    }
    printf("generation of %zu endings: %.1fs\n", names.size(),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  for (const std::string &name : names) {
    Ending e = parse(name);
    // Endings the shared folder lacks (most five-piece ones) are checked
    // against themselves only: DTM against the replies, and its winner
    // against the written WDL.
    const bool compare = !longestOnly && !noCompare && fs::exists(real + "/" + name + ".rtbw");
    auto t0 = std::chrono::steady_clock::now();
    std::vector<Unit> units;
    {
      std::vector<Unit> all = units_of(e);
      for (size_t u = 0; u < all.size(); u += unitsEvery) units.push_back(all[u]);
    }
    // A pass over all units, with a progress line on standard error at
    // every tenth of it: a five-piece pass takes minutes.
    auto parallel = [&](const char *pass, auto &&job) {
      std::atomic<size_t> next{0}, done{0};
      std::vector<std::thread> pool;
      auto start = std::chrono::steady_clock::now();
      for (int t = 0; t < threads; t++)
        pool.emplace_back([&] {
          Board own;
          for (size_t u; (u = next++) < units.size();) {
            job(own, u);
            size_t d = ++done;
            if (units.size() >= 100 && d * 10 / units.size() != (d - 1) * 10 / units.size())
              fprintf(stderr, "%-7s %-8s %3zu%%  elapsed %.0fs\n", name.c_str(), pass, d * 100 / units.size(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          }
        });
      for (auto &th : pool) th.join();
    };
    std::mutex shownLock;
    std::vector<std::string> shownDiffs, dtmShown;
    auto show = [&](std::vector<std::string> &list, std::string line) {
      std::lock_guard<std::mutex> lock(shownLock);
      if (list.size() < 5) list.push_back(std::move(line));
    };

    // The legal positions' WDL and DTZ from the shared tables (or those
    // of --against, with the distances to mate).
    std::vector<std::vector<uint16_t>> expected(units.size()), expectedDtm(against ? units.size() : 0);
    if (compare) {
      quiet_init(real);
      parallel(against ? "against" : "shared", [&](Board &own, size_t u) {
        for_each_position(e, units[u], [&](const char *fen) {
          own.set(fen);
          if (!legal_position(own.pos.get())) return;
          Probe p = probe(own.pos.get(), true);
          expected[u].push_back(pack(p));
          if (against) expectedDtm[u].push_back(uint16_t(mate_plies(own.pos.get(), p.wdl) + 1));
        });
      });
    }

    // The written tables: the same probes, compared, and the lost
    // positions' distances checked against their replies.
    quiet_init(work);
    Memos memos;
    // Every lost position is visited and checked: its distance is kept by
    // its placement.
    if (dtmCheck && !longestOnly && dtmEvery == 1 && unitsEvery == 1 && !memos.placed.open(e))
      printf("%-7s no memory for the placements' distances: replies are probed\n", name.c_str());
    std::atomic<long> wdlBad{0}, dtzBad{0}, dtmDiff{0}, lostChecked{0}, lostBad{0}, wonChecked{0}, wonBad{0}, unstored{0};
    // A lost position against its replies, in either pass.
    auto check_lost = [&](Board &own, const int *placed, int side, const char *fen) {
      lostChecked++;
      int plies, children;
      if (!lost_consistent(own, memos, placed, side, &plies, &children)) {
        lostBad++;
        show(dtmShown, std::string(fen) + ": lost, dtm " + std::to_string(plies) + " plies, replies give " +
                           (children == -2 ? "no answer" : std::to_string(children + 1)));
      }
    };
    std::atomic<size_t> N{0};
    std::vector<Kinds> kinds(units.size());
    Longest longest;
    parallel(longestOnly ? "wdl" : "written", [&](Board &own, size_t u) {
      size_t j = 0;
      Longest best;  // the longest mate, when the comparison reads every distance
      Kinds &kind = kinds[u];
      const int *placed = nullptr;
      int side = 0;
      auto every = [&](const int *q, int t) { return placed = q, side = t, true; };
      for_each_position(e, units[u], every, [&](const char *fen) {
        own.set(fen);
        Position *pos = own.pos.get();
        if (!legal_position(pos)) return kind.push(0);
        N++;
        size_t at = j++;
        Probe got = probe(pos, compare);
        const bool won = got.wdl > 0 && got.wdl != 99, lost = got.wdl < 0;
        kind.push(won ? 2 : lost ? 3 : 1);
        if (compare) {
          uint16_t packed = expected[u][at];
          Probe want = unpack(packed);
          bool badW = packed == Unpackable || pack(got) == Unpackable || want.wdl != got.wdl;
          bool badZ = packed == Unpackable || pack(got) == Unpackable || want.dtz != got.dtz;
          const int wantM = against ? int(expectedDtm[u][at]) - 1 : 0, gotM = against ? mate_plies(pos, got.wdl) : 0;
          const bool badM = wantM != gotM;
          if (against && got.wdl > 0 && got.wdl != 99) best.offer((gotM + 1) / 2, fen);
          if (badW || badZ || badM) {
            wdlBad += badW, dtzBad += badZ, dtmDiff += badM;
            show(shownDiffs, std::string(fen) + ": " + (against ? "against" : "shared") + " wdl " + std::to_string(want.wdl) +
                                 " dtz " + std::to_string(want.dtz) + (against ? " dtm " + std::to_string(wantM) : "") +
                                 ", written wdl " + std::to_string(got.wdl) + " dtz " + std::to_string(got.dtz) +
                                 (against ? " dtm " + std::to_string(gotM) : ""));
          }
        }
        if (memos.placed.active()) {
          // The distances the second pass checks every position against:
          // a win's stored one (the engine's win probe if the file keeps
          // none), a loss's probed one.
          int plies = -1;
          if (lost) plies = probed_loss(pos);
          else if (won && (plies = stored_win_plies(pos)) < 0) {
            int ok = 1;
            Value c = TB_probe_dtm(pos, 2, &ok);
            plies = ok && c > 0 && c <= VALUE_MATE ? VALUE_MATE - c : -1;
          }
          if (plies >= 0) memos.placed.store(placed, side, won, plies);
          return;
        }
        if (!dtmCheck || longestOnly || !lost || at % dtmEvery) return;
        check_lost(own, placed, side, fen);
      });
      std::vector<uint16_t>().swap(expected[u]);
      if (against) std::vector<uint16_t>().swap(expectedDtm[u]);
      std::lock_guard<std::mutex> lock(shownLock);
      longest.offer(best.moves, best.at);
    });
    // The distance-to-zero values are not read again: their decoded
    // blocks go, and the others are decoded again as the next pass needs
    // them (a pawn ending's decoded tables take gigabytes). Without the
    // comparison no DTZ was read, and the decoded blocks stay.
    if (compare) decoded::forget();

    // The won positions: the stored distance against the replies, and the
    // longest mate; with the whole ending's distances kept, the lost
    // positions too. Compared with --against and not checked, every
    // distance was read already.
    const bool lostToo = memos.placed.active();
    if (!(compare && against && !dtmCheck)) parallel(lostToo ? "replies" : "wins", [&](Board &own, size_t u) {
      size_t j = 0;
      Longest best;
      // The first pass probed every position's WDL: only the won (and
      // lost) ones are set up again.
      size_t v = 0, at = 0;
      const int *placed = nullptr;
      int side = 0;
      unsigned k = 0;
      auto wanted = [&](const int *q, int t) {
        placed = q, side = t;
        k = kinds[u].at(v++);
        if (k) at = j++;
        return k == 2 || (k == 3 && lostToo);
      };
      for_each_position(e, units[u], wanted, [&](const char *fen) {
        own.set(fen);
        Position *pos = own.pos.get();
        if (k == 3) {
          check_lost(own, placed, side, fen);
          return;
        }
        int stored = stored_win_plies(pos);
        bool check = dtmCheck && !longestOnly && at % dtmEvery == 0;
        if (stored < 0) {
          // No stored win (a losses-only file): the engine's win probe.
          unstored++;
          int ok2 = 1;
          Value c = TB_probe_dtm(pos, 2, &ok2);
          if (!ok2 || c <= 0) {
            wonChecked += check, wonBad++;
            show(dtmShown, std::string(fen) + ": won, no distance to mate");
            return;
          }
          stored = VALUE_MATE - c;
          check = false;
        }
        int moves = (stored + 1) / 2;
        best.offer(moves, fen);
        if (!check) return;
        wonChecked++;
        int children;
        if (!won_consistent(own, memos, placed, side, stored, &children)) {
          wonBad++;
          show(dtmShown, std::string(fen) + ": won, stored dtm " + std::to_string(stored) + " plies, replies give " +
                             (children < 0 ? "no losing reply" : std::to_string(children + 1)));
        }
      });
      kinds[u] = Kinds();
      std::lock_guard<std::mutex> lock(shownLock);
      longest.offer(best.moves, best.at);
    });
    memos.clear();

    for (const std::string &line : shownDiffs) printf("  %s\n", line.c_str());
    for (const std::string &line : dtmShown) printf("  %s\n", line.c_str());
    uint64_t bytes[3] = {};
    const char *suffix[3] = {".rtbw", ".rtbz", ".rtbm"};
    for (int i = 0; i < 3; i++) {
      std::error_code ec;
      bytes[i] = fs::file_size(work + "/" + name + suffix[i], ec);
      if (ec) bytes[i] = 0;
    }
    long dtmBad = lostBad + wonBad, checked = lostChecked + wonChecked, decodeBad = decoded::mismatches.exchange(0);
    double probeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string diffs = compare ? std::string(against ? "against " : "") + "wdl diff " + std::to_string(wdlBad.load()) +
                                            "  dtz diff " + std::to_string(dtzBad.load()) +
                                            (against ? "  dtm diff " + std::to_string(dtmDiff.load()) : "")
                                      : against ? "not compared (no file in " + real + ")"
                                                : "wdl, dtz not compared (no shared file)";
    printf("%-7s probed %6.1fs  positions %9zu  %s  dtm bad %ld/%ld  longest mate %d"
           "  sizes w %llu z %llu m %llu\n",
           name.c_str(), probeSeconds, N.load(), diffs.c_str(), dtmBad, checked, longest.moves,
           (unsigned long long)bytes[0], (unsigned long long)bytes[1], (unsigned long long)bytes[2]);
    printf("%-7s dtm checked: lost %ld (bad %ld), won %ld (bad %ld)%s\n", name.c_str(), lostChecked.load(),
           lostBad.load(), wonChecked.load(), wonBad.load(),
           unstored ? ", the file keeps no wins: won positions unchecked" : "");
    if (decodeBad) printf("%-7s %ld decoded blocks disagree with the engine's decoder\n", name.c_str(), decodeBad);
    if (!longest.at.empty()) printf("%-7s longest mate at %s\n", name.c_str(), longest.at.c_str());
    fflush(stdout);
    totalBad += wdlBad + dtzBad + dtmDiff + dtmBad + decodeBad;
  }
  decoded::forget();
  TB_free();
  printf("%s\n", totalBad ? "MISMATCHES FOUND" : "all endings agree");
  return totalBad ? 1 : 0;
}
