// A Position with its own record stack and move list for board-level
// tests, the one-time start-up of the constant tables, and FENs built from
// a list of pieces or at random from a material.
#pragma once

#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "bitboard.h"
#include "position.h"
#include "uci.h"

namespace korvale_test {

inline void init_tables() {
  static bool done = [] {
    engine_tables_init();
    return true;
  }();
  (void)done;
}

inline const char *StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Like the command side: 215 records with the root at record 100.
struct TestBoard {
  static constexpr int StackSize = 215;
  static constexpr int Root = 100;
  static constexpr int MoveSlots = 10000;
  std::unique_ptr<Position> pos = std::make_unique<Position>();
  std::unique_ptr<StackEntry[]> stack;
  std::unique_ptr<ExtMove[]> moves;

  TestBoard() : TestBoard(StackSize, MoveSlots) {}
  explicit TestBoard(const std::string &fen, bool chess960 = false) : TestBoard() { set(fen, chess960); }

  void set(const std::string &fen, bool chess960 = false) {
    pos->state = pos->stack + Root;
    (pos->state - 1)->endMoves = pos->moveList;
    pos_set(pos.get(), fen.c_str(), chess960);
  }

  std::string fen() const {
    char buf[128];
    pos_fen(pos.get(), buf);
    return buf;
  }

  Position *operator->() { return pos.get(); }
  Position *get() { return pos.get(); }

 protected:
  TestBoard(int stackSize, int moveSlots)
      : stack(std::make_unique<StackEntry[]>(size_t(stackSize))),
        moves(std::make_unique<ExtMove[]>(size_t(moveSlots))) {
    init_tables();
    pos->stack = stack.get();
    pos->moveList = moves.get();
  }
};

// Room for the tablebase probes and for long games: 400 records, and
// 20000 move slots of which the tests take the upper half for lists of
// their own.
struct DeepTestBoard : TestBoard {
  static constexpr int StackSize = 400;
  static constexpr int MoveSlots = 20000;

  DeepTestBoard() : TestBoard(StackSize, MoveSlots) {}
  explicit DeepTestBoard(const std::string &fen, bool chess960 = false) : DeepTestBoard() { set(fen, chess960); }
};

// The piece-placement field of a FEN for 64 squares from a1 to h8, each a
// piece letter or 0 when empty.
inline std::string placement_fen(const char *board) {
  std::string fen;
  for (int r = 7; r >= 0; r--) {
    int empty = 0;
    for (int f = 0; f < 8; f++) {
      const char c = board[8 * r + f];
      if (!c) {
        empty++;
        continue;
      }
      if (empty) fen += char('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty) fen += char('0' + empty);
    if (r) fen += '/';
  }
  return fen;
}

// FEN of kings and pieces given as (letter, square) pairs, with no
// castling or en passant right.
inline std::string fen_of(std::initializer_list<std::pair<char, Square>> pieces, char side = 'w') {
  char board[64] = {};
  for (auto [c, s] : pieces) board[s] = c;
  return placement_fen(board) + ' ' + side + " - - 0 1";
}

// A random legal placement of a material such as "KRPvKR", white first
// unless `swap` gives the first side to black, with a random side to move
// (the side not to move is never in check). The board is left set to it.
inline std::string random_fen(const std::string &material, bool swap, std::mt19937_64 &rng, TestBoard &b) {
  for (;;) {
    char board[64] = {};
    int side = swap;
    for (char c : material) {
      if (c == 'v') {
        side ^= 1;
        continue;
      }
      int sq;
      do sq = int(rng() % 64);
      while (board[sq] || (c == 'P' && (sq < 8 || sq >= 56)));
      board[sq] = side ? char(c - 'A' + 'a') : c;
    }
    std::string fen = placement_fen(board);
    const Color stm = rng() & 1 ? BLACK : WHITE;
    fen += stm == WHITE ? " w - - 0 1" : " b - - 0 1";
    b.set(fen);
    if (attackers_to(b.get(), king_square(b.get(), opposite(stm))) & pieces_c(b.get(), stm)) continue;
    return fen;
  }
}

}  // namespace korvale_test
