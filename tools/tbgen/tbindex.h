// korvale-tbgen: the position index of the table files.
//
// The engine finds a value by turning the position into an index with the
// piece order and group multipliers that the file itself declares; the
// writer has to number its values the same way. The square tables and the
// three encodings (pieces only, pawns by file for WDL/DTZ, pawns by rank
// for DTM) are therefore the engine's, rebuilt here from their rules.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chess.h"

namespace tbgen {

enum Encoding { ENC_PIECE, ENC_FILE, ENC_RANK };

void index_init();

// One sub-table's piece order, groups and multipliers, as the loader sets
// them up from the file's piece record.
struct PieceEncoding {
  int pieceCount = 0;
  std::array<uint8_t, 8> pieceCodes{};
  std::array<uint8_t, 8> groupSize{};
  std::array<uint32_t, 8> factor{};
  uint64_t size = 0;  // positions in the sub-table
};

// The facts about a configuration that the engine derives from its name.
struct ConfigInfo {
  int pieceCount = 0;
  bool withPawns = false;
  bool symmetric = false;
  bool kingPair = false;       // exactly two piece codes occur once: the kings
  int pawnCounts[2] = {0, 0};  // leading colour's pawns first
  int leadingColor = WHITE;
};

ConfigInfo config_info(const Material &m);

// Sets up an encoding for sub-table t from piece codes and the two orders,
// exactly as the loader does (order2 = 15 when unused).
PieceEncoding setup_encoding(const ConfigInfo &ci, Encoding enc, int t, const std::vector<int> &codes,
                             int order, int order2);

uint64_t encode_piece(int *p, const PieceEncoding &e, const ConfigInfo &ci);
uint64_t encode_pawn(int *p, const PieceEncoding &e, const ConfigInfo &ci, Encoding enc);

// Where the engine's probe looks for a position of the configuration's own
// material (white = the first named side): the stored side, the sub-table
// and the index. `encs` holds the kind's encodings, side 1's after all of
// side 0's; `pieces`/`squares` list the position's pieces.
struct Location {
  int side;
  int subtable;
  uint64_t index;
};
Location locate(const ConfigInfo &ci, Encoding enc, const std::vector<PieceEncoding> &encs, int subtables,
                const int *pieces, const int *squares, int n, int stm);

// The inverse of encode_piece/encode_pawn for one sub-table: the placement
// that an index numbers, in the encoding's piece order. Every index names
// one placement of distinct squares with its leading group folded as the
// file folds it (kings may touch when three single pieces lead), so that
// locating the placement, equal pieces on increasing squares, gives the
// index back.
class PlacementDecoder {
 public:
  // `slots`, when given, lists where each piece of the encoding's order
  // goes in the placements handed out (by default in that order).
  PlacementDecoder(const ConfigInfo &ci, Encoding enc, int t, const PieceEncoding &e,
                   const std::vector<int> &slots = {});
  // p[slot of i] is the square of the piece e.pieceCodes[i].
  void placement(uint64_t idx, int *p) const;
  // Calls fn(idx, p) for the indexes from `begin` to `end` (exclusive) in
  // turn, counting through the digits instead of dividing for each.
  template <class Fn>
  void for_range(uint64_t begin, uint64_t end, Fn fn) const {
    uint64_t digit[9];
    const size_t count = groups_.size() + 1;
    for (size_t k = 0; k < count; k++) digit[k] = begin / factor_of(k) % radix_of(k);
    const size_t fast = byWeight_[0];
    int p[8];
    bool placed = false;
    uint64_t ahead = 0;  // squares of the pieces before the stepping one
    for (uint64_t idx = begin; idx < end; idx++) {
      if (!placed) {
        place(digit, p);
        if (stepping()) {
          ahead = 0;
          for (int i = 0; i < moving_; i++) ahead |= uint64_t(1) << p[slot_[size_t(i)]];
        }
        placed = true;
      }
      fn(idx, static_cast<const int *>(p));
      if (++digit[fast] < radix_of(fast)) {
        if (stepping())
          step(p, ahead);
        else
          placed = false;
        continue;
      }
      digit[fast] = 0, placed = false;
      for (size_t w = 1; w < count; w++) {
        const size_t k = byWeight_[w];
        if (++digit[k] < radix_of(k)) break;
        digit[k] = 0;
      }
    }
  }

 private:
  uint64_t factor_of(size_t k) const { return k ? groups_[k - 1].factor : leadFactor_; }
  uint64_t radix_of(size_t k) const { return k ? groups_[k - 1].radix : leadRadix_; }
  // The placement of the digits: the leading group's first, then each
  // further group's in piece order.
  void place(const uint64_t *digit, int *p) const;
  // The next placement when the fastest digit is a single piece's and
  // counts up by one: that piece moves to the next square that no piece
  // before it holds. The pieces after it count their squares among those
  // left free, so the only one that changes is a piece standing on that
  // square, which takes the square the moving piece left (the two squares
  // are next to each other among the free ones, so every other piece keeps
  // its count).
  void step(int *p, uint64_t ahead) const {
    int &moved = p[slot_[size_t(moving_)]];
    const int from = moved;
    const int to = __builtin_ctzll(~ahead & (~uint64_t(0) << from << 1));
    for (int i = moving_ + 1; i < pieces_; i++)
      if (p[slot_[size_t(i)]] == to) {
        p[slot_[size_t(i)]] = from;
        break;
      }
    moved = to;
  }
  bool stepping() const { return moving_ >= 0; }

  struct Group {
    int first, size;       // place in the piece order
    uint64_t factor, radix;
    bool pawnRanks;        // the other colour's pawns: ranks 2 to 7 only
  };
  std::vector<Group> groups_;   // after the leading one, in piece order
  std::vector<size_t> byWeight_;  // digits (0: the leading group's) by increasing weight
  uint64_t leadFactor_ = 1, leadRadix_ = 1;
  int leadCount_ = 0;
  std::array<uint8_t, 8> slot_{};
  // The piece (in the encoding's order) whose digit is the fastest, when
  // that digit is a single piece's after the leading group; else -1.
  int moving_ = -1, pieces_ = 0;
  // Squares of the leading group, by its digit: the pawns' own, or the
  // tables shared by all pawnless endings.
  std::vector<uint8_t> lead_;
  const uint8_t *sharedLead_ = nullptr;
};

extern uint32_t Binomial[7][64];

}  // namespace tbgen
