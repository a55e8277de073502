// Korvale: the chess types every module shares.
//
// Squares, pieces, colours and moves are small integers with fixed
// numbering (a1 = 0 ... h8 = 63, piece code = 8 x colour + type), so that
// tables can be indexed directly and the search tree is the same on every
// machine.
#pragma once

#include <cstddef>
#include <cstdint>

using Bitboard = uint64_t;
using Key = uint64_t;
using Square = int;
using File = int;
using Rank = int;
using Color = int;
using PieceType = int;
using Piece = int;
using Value = int32_t;
using Score = int32_t;  // endgame x 65536 + middlegame
using Depth = int32_t;
using Move = uint32_t;  // 16 significant bits

constexpr int MAX_MOVES = 256;
constexpr int MAX_PLY = 246;

enum : Color { WHITE = 0, BLACK = 1 };

enum : PieceType {
  ALL_PIECES = 0, PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6
};

enum : Piece {
  NO_PIECE = 0,
  W_PAWN = 1, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
  B_PAWN = 9, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING
};

// clang-format off
enum : Square {
  SQ_A1, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1, SQ_H1,
  SQ_A2, SQ_B2, SQ_C2, SQ_D2, SQ_E2, SQ_F2, SQ_G2, SQ_H2,
  SQ_A3, SQ_B3, SQ_C3, SQ_D3, SQ_E3, SQ_F3, SQ_G3, SQ_H3,
  SQ_A4, SQ_B4, SQ_C4, SQ_D4, SQ_E4, SQ_F4, SQ_G4, SQ_H4,
  SQ_A5, SQ_B5, SQ_C5, SQ_D5, SQ_E5, SQ_F5, SQ_G5, SQ_H5,
  SQ_A6, SQ_B6, SQ_C6, SQ_D6, SQ_E6, SQ_F6, SQ_G6, SQ_H6,
  SQ_A7, SQ_B7, SQ_C7, SQ_D7, SQ_E7, SQ_F7, SQ_G7, SQ_H7,
  SQ_A8, SQ_B8, SQ_C8, SQ_D8, SQ_E8, SQ_F8, SQ_G8, SQ_H8,
  SQ_NONE = 64
};
// clang-format on

enum : File { FILE_A, FILE_B, FILE_C, FILE_D, FILE_E, FILE_F, FILE_G, FILE_H };
enum : Rank { RANK_1, RANK_2, RANK_3, RANK_4, RANK_5, RANK_6, RANK_7, RANK_8 };

// Castling rights: one bit per king and side of the board.
enum : int {
  NO_CASTLING = 0,
  WHITE_OO = 1, WHITE_OOO = 2, BLACK_OO = 4, BLACK_OOO = 8,
  ANY_CASTLING = 15
};

// Move types in bits 14-15.
enum : Move {
  NORMAL = 0,
  PROMOTION = 1u << 14,
  EN_PASSANT = 2u << 14,
  CASTLING = 3u << 14
};

constexpr Move MOVE_NONE = 0;
constexpr Move MOVE_NULL = 65;  // b1b1: no legal move has this encoding

// Values in internal units: a middlegame pawn is 128.
constexpr Value VALUE_ZERO = 0;
constexpr Value VALUE_DRAW = 0;
constexpr Value VALUE_KNOWN_WIN = 10000;
constexpr Value VALUE_MATE = 32000;
constexpr Value VALUE_INFINITE = 32001;
constexpr Value VALUE_NONE = 32002;
constexpr Value VALUE_MATE_IN_MAX_PLY = VALUE_MATE - 2 * MAX_PLY;   // 31508
constexpr Value VALUE_MATED_IN_MAX_PLY = -VALUE_MATE_IN_MAX_PLY;
constexpr Value VALUE_TB_WIN = VALUE_MATE - MAX_PLY - 1;            // 31753

enum : int { MG = 0, EG = 1 };

constexpr Value PawnValueMg = 128, PawnValueEg = 213;
constexpr Value KnightValueMg = 782, KnightValueEg = 865;
constexpr Value BishopValueMg = 830, BishopValueEg = 918;
constexpr Value RookValueMg = 1289, RookValueEg = 1378;
constexpr Value QueenValueMg = 2529, QueenValueEg = 2687;

// Material values by piece code, [MG or EG][piece]. Only the white entries
// are data; psqt_init mirrors them onto the black codes.
extern Value PieceValue[2][16];

// Each white knight, bishop, rook or queen contributes its middlegame value
// to the upper 16 bits, each black one to the lower 16 bits, so that one
// word holds both sides' non-pawn material.
extern uint32_t NonPawnPieceValue[16];

// FEN letters by piece code: " PNBRQK  pnbrqk".
extern const char PieceToChar[17];

// One element of a move list: the move and the picker's sort key.
struct ExtMove {
  Move move;
  int32_t value;
};

// ---- Square, file, rank and colour arithmetic ----

constexpr Color opposite(Color c) { return c ^ 1; }
constexpr File file_of(Square s) { return s & 7; }
constexpr Rank rank_of(Square s) { return s >> 3; }
constexpr Square make_square(File f, Rank r) { return (r << 3) + f; }
constexpr Square relative_square(Color c, Square s) { return s ^ (56 * c); }
constexpr Rank relative_rank(Color c, Rank r) { return r ^ (7 * c); }
constexpr Rank relative_rank_of(Color c, Square s) { return relative_rank(c, rank_of(s)); }
constexpr int pawn_push(Color c) { return c == WHITE ? 8 : -8; }
constexpr bool is_ok_square(Square s) { return s >= SQ_A1 && s <= SQ_H8; }

constexpr Piece make_piece(Color c, PieceType pt) { return (c << 3) + pt; }
constexpr PieceType type_of_p(Piece pc) { return pc & 7; }
constexpr Color color_of(Piece pc) { return pc >> 3; }

constexpr int king_side_right(Color c) { return 1 << (2 * c); }
constexpr int queen_side_right(Color c) { return 1 << (2 * c + 1); }

// ---- Move encoding ----
// bits 0-5 destination, 6-11 origin, 12-13 promotion piece - KNIGHT,
// 14-15 move type. Castling is written as the king taking its own rook.

constexpr Square to_sq(Move m) { return m & 63; }
constexpr Square from_sq(Move m) { return (m >> 6) & 63; }
constexpr int from_to(Move m) { return m & 4095; }
constexpr Move type_of_m(Move m) { return m & (3u << 14); }
constexpr PieceType promotion_type(Move m) { return ((m >> 12) & 3) + KNIGHT; }
constexpr Move make_move(Square from, Square to) { return Move(to | (from << 6)); }
constexpr Move make_promotion(Square from, Square to, PieceType pt) {
  return Move(to | (from << 6) | PROMOTION | ((pt - KNIGHT) << 12));
}
constexpr Move make_special(Move type, Square from, Square to) {
  return Move(to | (from << 6) | type);
}
// True for every move except MOVE_NONE and MOVE_NULL (whose squares coincide).
constexpr bool move_is_ok(Move m) { return from_sq(m) != to_sq(m); }

// ---- Packed middlegame/endgame scores ----

constexpr Score score_make(int mg, int eg) {
  return Score(int32_t(uint32_t(eg) << 16) + mg);
}
constexpr Value score_mg(Score s) { return Value(int16_t(uint16_t(uint32_t(s)))); }
constexpr Value score_eg(Score s) { return Value(int32_t(uint32_t(s) + 0x8000u) >> 16); }

// ---- Mate scores ----

constexpr Value mate_in(int ply) { return VALUE_MATE - ply; }
constexpr Value mated_in(int ply) { return -VALUE_MATE + ply; }
