// A Position with its own record stack and move list for board-level
// tests, and the one-time start-up of the global tables.
#pragma once

#include <memory>
#include <string>

#include "bitboard.h"
#include "position.h"
#include "psqt.h"

namespace korvale_test {

inline void init_tables() {
  static bool done = [] {
    psqt_init();
    bitboards_init();
    zob_init();
    return true;
  }();
  (void)done;
}

inline const char *StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Like the command side: 215 records with the root at record 100.
struct TestBoard {
  static constexpr int StackSize = 215;
  static constexpr int Root = 100;
  std::unique_ptr<Position> pos = std::make_unique<Position>();
  std::unique_ptr<StackEntry[]> stack = std::make_unique<StackEntry[]>(StackSize);
  std::unique_ptr<ExtMove[]> moves = std::make_unique<ExtMove[]>(10000);

  TestBoard() {
    init_tables();
    pos->stack = stack.get();
    pos->moveList = moves.get();
  }
  explicit TestBoard(const std::string &fen, bool chess960 = false) : TestBoard() { set(fen, chess960); }

  void set(const std::string &fen, bool chess960 = false) {
    pos->state = pos->stack + Root;
    pos_set(pos.get(), fen.c_str(), chess960);
    (pos->state - 1)->endMoves = pos->moveList;
  }

  std::string fen() const {
    char buf[128];
    pos_fen(pos.get(), buf);
    return buf;
  }

  Position *operator->() { return pos.get(); }
  Position *get() { return pos.get(); }
};

}  // namespace korvale_test
