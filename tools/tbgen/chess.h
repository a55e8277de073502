// korvale-tbgen: the small board model of the table writer.
//
// The writer only ever looks at positions of a handful of pieces without
// castling rights or en passant squares, so a position is a list of
// (piece, square) pairs and attacks are computed from plain lookup tables
// and ray scans. Squares and piece codes are the engine's: a1 = 0 ... h8 = 63,
// piece code = 8 x colour + type, types PAWN 1 ... KING 6.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tbgen {

using Bitboard = uint64_t;

enum : int { WHITE = 0, BLACK = 1 };
enum : int { PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6 };

constexpr int make_piece(int color, int type) { return 8 * color + type; }
constexpr int color_of(int pc) { return pc >> 3; }
constexpr int type_of(int pc) { return pc & 7; }
constexpr int file_of(int sq) { return sq & 7; }
constexpr int rank_of(int sq) { return sq >> 3; }
constexpr Bitboard bit(int sq) { return Bitboard(1) << sq; }

void chess_init();

Bitboard attacks(int pc, int sq, Bitboard occupied);
Bitboard pawn_attacks(int color, int sq);

// A material configuration: piece codes with white's pieces first, each
// side ordered K, Q, R, B, N, P as in a table name.
struct Material {
  std::vector<int> pieces;

  int count() const { return int(pieces.size()); }
  int count_of(int pc) const;
  bool has_pawns() const;
  std::string name() const;        // "KQvKR"
  Material color_swapped() const;  // black's pieces become white's
  bool symmetric() const;
};

// Parses a name such as "KQvKR" or "krvkq"; returns false on bad input.
bool parse_material(const std::string &text, Material *m);
// The orientation the engine looks for: the stronger side first (a side
// whose letters, compared in the order Q R B N P, come first).
Material canonical(const Material &m);
// The material after removing the piece at list position `i` and, when
// `promoted` is a piece code, replacing a pawn at list position `pawn` by it.
Material material_after(const Material &m, int removed, int pawn, int promoted);

// The engine's additive material key contribution of one piece is not needed
// here: the writer orders pieces itself and the reader sees its codes.

}  // namespace tbgen
