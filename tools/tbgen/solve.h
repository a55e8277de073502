// korvale-tbgen: retrograde analysis of one ending.
//
// Positions are stored once per class of the board's symmetries. Without
// pawns the white king is brought to the a1-d1-d4 triangle (and, on its
// diagonal, the black king below the diagonal): 462 king placements, the
// other pieces one square digit (64) each. With pawns only the mirror
// between the a- and h-sides is a symmetry: the pawn structures are kept in
// the orientation whose sorted squares read smaller, and a structure that
// is its own mirror image keeps the white king on files a-d. Equal pieces
// stand on increasing squares, so each set of squares is stored once.
//
// All positions sharing one pawn structure form one contiguous slice.
// Non-pawn moves that capture nothing never leave a slice; pawn moves,
// captures and promotions do, and they always lead to positions that are
// already solved: a more advanced pawn structure of the same ending, or a
// smaller ending. So each slice is solved on its own, the most advanced
// structures first. Without pawns the whole table is one slice.
//
// Two distances are computed per position:
// - the distance to mate in plies, ignoring the fifty-move rule;
// - the distance to the next zeroing move (capture or pawn move) under the
//   fifty-move rule. A zeroing move into a position that is lost only
//   because the rule is ignored counts 101 instead of 1, so every distance
//   above 100 marks a win spoiled (or a loss saved) by the rule. A mated
//   position has zeroing distance 0, so the mating move counts 1.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chess.h"

namespace tbgen {

// Outcome of a position for the side to move under the fifty-move rule.
// WDL value = outcome - 3.
enum Outcome : uint8_t { NONE = 0, LOSS = 1, BLESSED_LOSS = 2, DRAW = 3, CURSED_WIN = 4, WIN = 5 };

// What the best capture and the best pawn move of a position achieve,
// measured against the position's own value: these decide which values the
// engine's probes read from the table and which they never see.
enum : uint8_t {
  CAPTURE_KEEPS_OUTCOME = 1,     // some capture reaches the position's outcome
  PAWN_MOVE_KEEPS_OUTCOME = 2,   // some pawn move (no capture) reaches it
  CAPTURE_AS_SLOW_AS_MATE = 4,   // lost: some capture is mated as late as the best defence
};

struct Table {
  Material mat;
  uint64_t size = 0;       // stored positions per side to move
  uint64_t sliceSize = 0;  // positions per pawn structure (the whole table without pawns)
  // Per side to move: the outcome in bits 0-2 (NONE marks placements that
  // are illegal or stand for another stored position) and, for the ending
  // being written, the CAPTURE_/PAWN_MOVE_ flags above in bits 3-5.
  std::vector<uint8_t> value[2];
  // Per side to move, once the table is only probed by larger endings:
  // the outcomes alone, two positions a byte (the low half first), and
  // `value` freed.
  std::vector<uint8_t> packedOutcome[2];
  // Per side to move: distance to mate in plies, only when mates are asked
  // for (see Solver), until the table is only probed.
  std::vector<uint16_t> mate[2];
  // Per side to move, once a table with mate distances is only probed:
  // outcome and mate distance together in one byte, the number of the
  // pair in `pairs` (outcome << 13 | plies), the pairs most often met
  // first; 255 sends a rarer pair to pairBeyond, keyed by 2 x index + side
  // to move. A table with too many rare pairs keeps packed outcomes and
  // `mate` instead. (A table holds a few hundred distinct pairs at most:
  // wins, cursed wins, losses and blessed losses by distance.)
  std::vector<uint8_t> pairCode[2];
  std::array<uint16_t, 255> pairs{};
  std::unordered_map<uint64_t, uint16_t> pairBeyond;
  // Per side to move, only for the ending being written: the zeroing
  // distance of won and lost positions in one byte, as it is up to 100 and
  // less 100 above (the outcome tells which); 255 sends a longer one to
  // zeroingBeyond, keyed by 2 x index + side to move.
  std::vector<uint8_t> zeroingCode[2];
  std::unordered_map<uint64_t, uint16_t> zeroingBeyond;

  // Index of the stored position standing for the placement `squares` (by
  // slot of mat.pieces; distinct squares, pawns on ranks 2 to 7, kings
  // apart). `*turned`, when given, tells whether a symmetry other than the
  // identity (or a mirrored pawn structure) was needed.
  uint64_t index(const int *squares, bool *turned = nullptr) const;
  // The placement stored at `idx` (it may be one that index() never
  // returns; such entries hold NONE).
  void decode(uint64_t idx, int *squares) const;

  // The outcome and mate distance pair of a table packed by pairs.
  uint16_t pair_at(int stm, uint64_t idx) const {
    const int code = pairCode[stm][idx];
    return code < 255 ? pairs[code] : pairBeyond.at(2 * idx + uint64_t(stm));
  }
  Outcome outcome(int stm, uint64_t idx) const {
    if (!pairCode[stm].empty()) return Outcome(pair_at(stm, idx) >> 13);
    if (!packedOutcome[stm].empty()) return Outcome(packedOutcome[stm][idx >> 1] >> 4 * (idx & 1) & 7);
    return Outcome(value[stm][idx] & 7);
  }
  int dtm(int stm, uint64_t idx) const {
    if (!pairCode[stm].empty()) return pair_at(stm, idx) & 8191;
    return mate[stm].empty() ? 0 : mate[stm][idx];
  }
  int zeroing_distance(int stm, uint64_t idx) const {
    int code = zeroingCode[stm][idx];
    Outcome o = outcome(stm, idx);
    if (o != CURSED_WIN && o != BLESSED_LOSS) return code;
    return code < 255 ? code + 100 : zeroingBeyond.at(2 * idx + uint64_t(stm));
  }
  bool capture_keeps_outcome(int stm, uint64_t idx) const { return value[stm][idx] >> 3 & CAPTURE_KEEPS_OUTCOME; }
  bool pawn_move_keeps_outcome(int stm, uint64_t idx) const { return value[stm][idx] >> 3 & PAWN_MOVE_KEEPS_OUTCOME; }
  bool capture_as_slow_as_mate(int stm, uint64_t idx) const { return value[stm][idx] >> 3 & CAPTURE_AS_SLOW_AS_MATE; }

  // Sets up the layout of `m` (in the orientation given) and sizes nothing.
  void set_layout(const Material &m);

  // Layout.
  bool pawns = false;
  int n = 0;
  int kingSlot[2] = {0, 0};
  std::array<uint64_t, 8> mult{};  // weight of each non-pawn, non-folded square digit
  uint64_t kingWeight = 0;         // weight of the king-pair number (no pawns)
  std::vector<std::pair<int, int>> groups;  // runs of equal pieces (slot, count), kings excluded
  std::vector<int> pawnSlots, pieceSlots;
  std::vector<int32_t> sliceOf;              // pawn key -> slice number, -1 if not stored
  std::vector<std::array<int8_t, 8>> slicePawns;  // by slice: pawn squares by slot
};

// Solved endings by name, each in the orientation of its canonical name.
class Solver {
 public:
  // Without `mates` only the outcomes and the zeroing distances are found,
  // and Table::dtm() reads 0.
  explicit Solver(int threads, bool mates = true) : threads_(threads), mates_(mates) {}
  // Called from the solving thread at each stage ("init", "solve", "dtm")
  // of each ending with the fraction of the stage done.
  void set_progress(std::function<void(const std::string &ending, const std::string &stage, double fraction)> fn) {
    progress_ = std::move(fn);
  }
  // Solves the ending and, first, every ending it can convert into.
  // Returns the table, which stays cached.
  std::shared_ptr<Table> solve(const Material &m, bool keepZeroing);
  // Frees what only the writer needs (the zeroing distances)
  // once the ending's files are written; the outcomes stay for the larger
  // endings that convert into it.
  void trim(const std::string &name);
  // Drops the cached five-piece tables that no ending still to be solved
  // will probe: the endings still to be written and, through them, those
  // they convert into that are not cached yet. A run over many large
  // endings so keeps only what it will read (the smaller tables are small
  // and stay); those kept keep only their outcomes and mate distances,
  // packed, and of a five-piece one only the sides to move still read.
  void release_unneeded(const std::vector<Material> &remaining);
  // The five-piece tables that solving `remaining` in turn will probe,
  // given the tables cached now (see release_unneeded), with the sides to
  // move read (bit 0 white, bit 1 black).
  std::map<std::string, int> still_probed(const std::vector<Material> &remaining) const;
  // Bytes held by the cached tables.
  uint64_t cached_bytes() const;
  // For tests: release_unneeded drops tables of this many pieces or more
  // (five by default; the smaller ones are small).
  void set_release_from(int pieces) { releaseFrom_ = pieces; }
  // Every ending that `m` can turn into by captures and promotions, smaller
  // ones first, `m` itself last.
  std::vector<Material> conversions(const Material &m) const;

 private:
  void solve_table(Table &t, bool keepInfo);
  static void pack_outcomes(Table &t);
  static bool pack_pairs(Table &t);
  void report(const Table &t, const char *stage, double fraction) const {
    if (progress_) progress_(t.mat.name(), stage, fraction);
  }
  int threads_;
  bool mates_;
  int releaseFrom_ = 5;
  std::function<void(const std::string &, const std::string &, double)> progress_;
  std::map<std::string, std::shared_ptr<Table>> tables_;
};

// An ending that one capture or promotion turns another into (canonical),
// and the sides to move it is then read with (bit 0 white, bit 1 black).
struct Conversion {
  Material mat;
  int sides = 0;
};
// Those of `m`, each once, the bare kings left out.
std::vector<Conversion> direct_conversions(const Material &m);

// Is the side not to move in check (so the placement cannot arise)?
bool king_capturable(const int *pieces, const int *squares, int n, int stm);
bool in_check(const int *pieces, const int *squares, int n, int stm);

}  // namespace tbgen
