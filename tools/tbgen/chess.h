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

// Filled by chess_init().
namespace attack_tables {
extern Bitboard knight[64], king[64], pawn[2][64];
// The squares of each square's file, a1-h8 and a8-h1 diagonals, itself
// excluded.
extern Bitboard line[3][64];
// The files a slider reaches along its rank, by its file and the
// occupancy of the six inner files.
extern uint8_t rank[8][64];
}  // namespace attack_tables

// A slider's attacks along a file or diagonal, both ways: subtracting
// twice the slider from the pieces on the line runs a borrow up to the
// first blocker above it, and the same in the byte-swapped board (ranks
// reversed) finds the first blocker below it.
inline Bitboard line_attacks(int which, int sq, Bitboard occupied) {
  const Bitboard line = attack_tables::line[which][sq];
  const Bitboard o = occupied & line, s = bit(sq);
  const Bitboard up = o - 2 * s;
  const Bitboard down = __builtin_bswap64(__builtin_bswap64(o) - 2 * __builtin_bswap64(s));
  return (up ^ down) & line;
}

inline Bitboard rank_attacks(int sq, Bitboard occupied) {
  const int shift = sq & 56;
  return Bitboard(attack_tables::rank[sq & 7][occupied >> (shift + 1) & 63]) << shift;
}

inline Bitboard bishop_attacks(int sq, Bitboard occupied) {
  return line_attacks(1, sq, occupied) | line_attacks(2, sq, occupied);
}

inline Bitboard rook_attacks(int sq, Bitboard occupied) {
  return line_attacks(0, sq, occupied) | rank_attacks(sq, occupied);
}

inline Bitboard pawn_attacks(int color, int sq) { return attack_tables::pawn[color][sq]; }

inline Bitboard attacks(int pc, int sq, Bitboard occupied) {
  switch (pc & 7) {
    case PAWN: return attack_tables::pawn[pc >> 3][sq];
    case KNIGHT: return attack_tables::knight[sq];
    case BISHOP: return bishop_attacks(sq, occupied);
    case ROOK: return rook_attacks(sq, occupied);
    case QUEEN: return bishop_attacks(sq, occupied) | rook_attacks(sq, occupied);
    case KING: return attack_tables::king[sq];
  }
  return 0;
}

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
