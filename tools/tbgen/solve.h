// korvale-tbgen: retrograde analysis of one ending.
//
// Every placement of the ending's pieces is stored for both sides to move,
// indexed square by square (64 squares per piece), with the pawns in the
// most significant digits so that all positions sharing one pawn structure
// form one contiguous slice. Non-pawn moves that capture nothing never leave
// a slice; pawn moves, captures and promotions do, and they always lead to
// positions that are already solved: a more advanced pawn structure of the
// same ending, or a smaller ending. So each slice is solved on its own, the
// most advanced structures first.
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
#include <vector>

#include "chess.h"

namespace tbgen {

// Outcome of a position for the side to move under the fifty-move rule.
// WDL value = outcome - 3.
enum Outcome : uint8_t { NONE = 0, LOSS = 1, BLESSED_LOSS = 2, DRAW = 3, CURSED_WIN = 4, WIN = 5 };

struct Table {
  Material mat;
  uint64_t size = 0;               // placements per side to move: 64^pieces
  std::array<uint64_t, 8> mult{};  // index weight of each piece's square
  // Per side to move: outcome << 13 | distance to mate in plies.
  std::vector<uint16_t> result[2];
  // Per side to move: zeroing distance of won and lost positions. Kept only
  // for the ending being written, not for the smaller ones it probes.
  std::vector<uint16_t> zeroing[2];
  // Per side to move, also only for the ending being written: what the
  // best capture and the best pawn move achieve, which decides the values
  // that the engine's probes read from the table and those they never see.
  std::vector<uint32_t> moveInfo[2];

  uint64_t index(const int *squares) const {
    uint64_t idx = 0;
    for (int i = 0; i < mat.count(); i++) idx += squares[i] * mult[i];
    return idx;
  }
  Outcome outcome(int stm, uint64_t idx) const { return Outcome(result[stm][idx] >> 13); }
  int dtm(int stm, uint64_t idx) const { return result[stm][idx] & 8191; }
  // Best outcome (for the side to move) of a capture, 0 if none.
  Outcome best_capture(int stm, uint64_t idx) const { return Outcome(moveInfo[stm][idx] & 7); }
  // Best outcome of a pawn move that captures nothing, 0 if none.
  Outcome best_pawn_move(int stm, uint64_t idx) const { return Outcome(moveInfo[stm][idx] >> 3 & 7); }
  // Longest mate (plies, this move included) against the side to move
  // after one of its captures, 0 if no capture loses.
  int slowest_losing_capture(int stm, uint64_t idx) const { return int(moveInfo[stm][idx] >> 6); }
};

// Solved endings by name, each in the orientation of its canonical name.
class Solver {
 public:
  explicit Solver(int threads) : threads_(threads) {}
  // Told, now and then, how far the analysis of an ending has come in a
  // stage (the fraction done); not told anything by default.
  void set_progress(std::function<void(const std::string &ending, const std::string &stage, double fraction)> f);
  // Solves the ending and, first, every ending it can convert into.
  // Returns the table, which stays cached.
  std::shared_ptr<Table> solve(const Material &m, bool keepZeroing);
  // Frees what only the writer needs (zeroing distances, move information)
  // once the ending's files are written; the outcomes stay for the larger
  // endings that convert into it.
  void trim(const std::string &name);
  // Every ending that `m` can turn into by captures and promotions, smaller
  // ones first, `m` itself last.
  std::vector<Material> conversions(const Material &m) const;

 private:
  void solve_table(Table &t, bool keepInfo);
  int threads_;
  std::function<void(const std::string &, const std::string &, double)> progress_;
  std::map<std::string, std::shared_ptr<Table>> tables_;
};

// Is the side not to move in check (so the placement cannot arise)?
bool king_capturable(const int *pieces, const int *squares, int n, int stm);
bool in_check(const int *pieces, const int *squares, int n, int stm);

}  // namespace tbgen
