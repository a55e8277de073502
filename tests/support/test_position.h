// A Position as a search thread owns it, for the evaluation tests: its own
// record stack and move list, zero-filled pawn and material tables, no
// contempt; and the one-time start-up of every table the evaluation reads.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "benchmark.h"
#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "material.h"
#include "pawns.h"
#include "position.h"
#include "psqt.h"
#include "support/test_board.h"

namespace korvale_test {

// The tables the evaluation reads: init_tables builds every constant table.
inline void init_eval_tables() { init_tables(); }

struct TestPosition {
  // The root sits at record 100 with room above it for long random games.
  static constexpr int StackSize = 1200;
  static constexpr int Root = 100;

  std::vector<StackEntry> stack = std::vector<StackEntry>(StackSize);
  std::vector<ExtMove> moves = std::vector<ExtMove>(8192);
  std::vector<PawnHashEntry> pawnTable = std::vector<PawnHashEntry>(PAWN_TABLE_SIZE);
  std::vector<MaterialHashEntry> materialTable = std::vector<MaterialHashEntry>(MATERIAL_TABLE_SIZE);
  std::unique_ptr<Position> pos = std::make_unique<Position>();

  TestPosition() {
    init_eval_tables();
    pos->stack = stack.data();
    pos->moveList = moves.data();
    pos->pawnTable = pawnTable.data();
    pos->materialTable = materialTable.data();
  }

  Position *set(const std::string &fen, bool chess960 = false) {
    pos->state = &stack[Root];
    stack[Root - 1].endMoves = moves.data();
    pos_set(pos.get(), fen.c_str(), chess960);
    pos->contemptScore = 0;
    return pos.get();
  }

  std::string fen() const {
    char buf[128];
    pos_fen(pos.get(), buf);
    return buf;
  }
};

// The standard-chess positions of bench's built-in list, each as it stands
// before the moves the list plays from it, with the move counters filled
// in where the list leaves them out.
inline std::vector<std::string> bench_fens() {
  std::vector<std::string> fens;
  bool chess960 = false;
  for (int i = 0; i < BenchPositionCount; i++) {
    std::string entry = BenchPositions[i];
    if (entry.rfind("setoption", 0) == 0) {
      chess960 = entry.find("UCI_Chess960 value true") != std::string::npos;
      continue;
    }
    if (chess960) continue;
    const size_t moves = entry.find(" moves");
    if (moves != std::string::npos) entry.erase(moves);
    int fields = 1;
    for (char c : entry) fields += c == ' ';
    if (fields == 4) entry += " 0 1";
    fens.push_back(entry);
  }
  return fens;
}

// The set of the given squares.
inline Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list) b |= sq_bb(s);
  return b;
}

}  // namespace korvale_test
