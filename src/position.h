// Korvale: the position record, its per-ply stack entries and the board
// functions: FEN in and out, check information, legality, making and
// unmaking moves, static exchange and draw detection.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "bitboard.h"
#include "types.h"

struct PawnHashEntry;      // pawns.h
struct MaterialHashEntry;  // material.h

// ---- History tables of the search (16-bit entries, gravity updates) ----

// Scores a move by (piece code, destination).
typedef int16_t PieceToTable[16][64];
// Continuation history: [piece, destination of an earlier move] selects a
// PieceToTable for the later move. Sub-table [0][0] is the sentinel.
typedef PieceToTable CmhTable[16][64];
// [piece on the previous destination][previous destination] -> reply.
typedef Move CounterMoveStat[16][64];
// [colour that moved][from x 64 + to].
typedef int16_t FromToStat[2][4096];
// [moving piece][destination][captured piece type].
typedef int16_t CaptureStat[16][64][8];

// ---- Root moves ----

struct RootMove {
  int32_t pvLength;
  Value score;
  Value prevScore;
  int32_t seldepth;
  int32_t tbRank;
  Value tbValue;
  Move pv[MAX_PLY];
};

struct RootMoves {
  int32_t size;
  RootMove move[MAX_MOVES];
};

// ---- One record of the per-ply stack ----

struct StackEntry {
  // Position fields. pawnKey .. enPassant are carried into the next entry
  // by do_move before it applies the move.
  Key pawnKey;
  Key materialKey;
  Score psqScore;
  uint32_t nonPawnPacked;  // white non-pawn material << 16 | black's
  uint8_t castlingRights;
  uint8_t reversiblePlies;
  uint8_t halfmoveClock;
  uint8_t capturedPiece;
  uint8_t enPassant;  // 0 = none
  Key key;
  Bitboard checkers;

  // Search fields.
  Move *pvLine;
  int16_t (*cmhSlice)[64];  // a PieceToTable
  uint8_t ply;
  Move plyMove;
  Move skipMove;
  Move killerMoves[2];
  int32_t nodeEval;
  int32_t historyScore;
  int32_t movesTried;

  // Move-picker fields.
  Move pickCounter;
  int32_t pickDepth;
  Move pickTTMove;
  Value pickThreshold;
  Move pickKillers[2];
  uint8_t pickStage;
  uint8_t pickRecapture;
  ExtMove *pickCur;
  ExtMove *endMoves;
  ExtMove *pickBadEnd;

  // Check information.
  Bitboard kingBlockers[2];
  Bitboard kingPinners[2];
  Bitboard checkSquares[7];  // indexed by piece type PAWN..KING; [0] unused
  Square enemyKing;
};

// Bytes of a StackEntry that do_move copies forward (pawnKey .. enPassant)
// and that the history copies carry (pawnKey .. checkers).
constexpr size_t STACK_COPY_FORWARD = offsetof(StackEntry, key);
constexpr size_t STACK_COPY_LEADING = offsetof(StackEntry, pvLine);

// Copies pawnKey .. checkers of one record into another.
inline void stack_copy_leading(StackEntry *dst, const StackEntry *src) {
  std::memcpy(static_cast<void *>(dst), static_cast<const void *>(src), STACK_COPY_LEADING);
}

// ---- The position ----

struct Position {
  // Board fields: pos_set clears them, the search copies them per thread.
  StackEntry *state;
  Bitboard typeBB[7];
  Bitboard colorBB[2];
  Color sideToMove;
  uint8_t isChess960;
  uint8_t board[64];
  uint8_t pieceListEnd[16];
  uint8_t pieceSquares[256];
  uint8_t listIndex[64];
  uint8_t castlingMask[64];
  uint8_t castlingRookFrom[16];
  Bitboard castlingPathBB[16];
  Key rootKeyFlip;
  uint16_t gamePly;
  uint8_t hasRepeated;

  // Thread-owned fields.
  ExtMove *moveList;
  RootMoves *rootMoves;
  StackEntry *stack;
  std::atomic<uint64_t> nodeCount;
  std::atomic<uint64_t> tbHitCount;
  uint64_t shuffleExtCount;
  int32_t pvIndex, pvEnd, pvCount, maxPlyReached;
  int32_t nullVerifyPly, nullVerifyParity;
  int32_t rootDepth, doneDepth;
  Score contemptScore;
  Move (*counterMoveTable)[64];    // a CounterMoveStat
  int16_t (*fromToHistory)[4096];  // a FromToStat
  int16_t (*captureStats)[64][8];  // a CaptureStat
  PawnHashEntry *pawnTable;        // 16384 entries
  MaterialHashEntry *materialTable;  // 8192 entries
  PieceToTable (*cmh)[64];         // the shared CmhTable
  std::atomic<uint64_t> bestMoveChangeCount;
  std::atomic<uint8_t> pollReset;
  int32_t pollCountdown;
  std::atomic<int32_t> action;
  int32_t threadIndex;
  pthread_t nativeThread;
  pthread_mutex_t sleepLock;
  pthread_cond_t sleepCond;
};

// The board fields run from `state` up to `moveList`.
constexpr size_t POSITION_BOARD_BEGIN = offsetof(Position, typeBB);
constexpr size_t POSITION_BOARD_END = offsetof(Position, moveList);

// Copies every board field except `state` from src into dst.
inline void pos_copy_board(Position *dst, const Position *src) {
  std::memcpy(reinterpret_cast<char *>(dst) + POSITION_BOARD_BEGIN,
              reinterpret_cast<const char *>(src) + POSITION_BOARD_BEGIN,
              POSITION_BOARD_END - POSITION_BOARD_BEGIN);
}

// ---- Zobrist keys and tables ----

struct Zobrist {
  Key psq[16][64];
  Key enpassant[8];
  Key castling[16];
  Key side;
  Key noPawns;
};

extern Zobrist zob;
extern const Key matKey[16];
extern Key cuckoo[8192];
extern uint16_t cuckooMove[8192];

inline int cuckoo_h1(Key k) { return int(k & 8191); }
inline int cuckoo_h2(Key k) { return int((k >> 16) & 8191); }

// ---- Board functions ----

void zob_init();

// Sets pos from a FEN. Tolerates any text without crashing (malformed input
// is clipped); fen_unsafe_reason tells whether the result can be searched.
void pos_set(Position *pos, const char *fen, int isChess960);
// NULL when the FEN describes a position the engine can search safely,
// otherwise a short text saying why not.
const char *fen_unsafe_reason(const char *fen, int isChess960);
void pos_fen(const Position *pos, char *fen);
// The board part of the "d" printout: the diagram, the FEN, the key and the
// squares of the checking pieces, each line ended. The caller holds ioMutex.
void pos_print(const Position *pos);

void pos_set_check_info(Position *pos);
Bitboard slider_blockers(const Position *pos, Bitboard sliders, Square s, Bitboard *pinners);

int is_pseudo_legal(const Position *pos, Move m);
int gives_check_special(const Position *pos, const StackEntry *st, Move m);

void do_move(Position *pos, Move m, int givesCheck);
void undo_move(Position *pos, Move m);
void do_null_move(Position *pos);
void undo_null_move(Position *pos);

// The exchange on the destination of the plain move from-to once the
// first capture is made: whether the side that started it keeps at least
// `swap` below the threshold (see see_test).
int see_exchange(const Position *pos, Square from, Square to, Value swap);

// The scan behind is_draw, for a position that may be drawn by rule.
int draw_by_rule_scan(Position *pos);

// Drawn by the fifty-move rule or by a repetition. Most positions can be
// neither: the rule needs a count near its end and a repetition at least
// four reversible plies, so that test stays inline at every node.
inline int is_draw(Position *pos) {
  const StackEntry *st = pos->state;
  return (st->halfmoveClock > 99 || st->reversiblePlies >= 4) && draw_by_rule_scan(pos);
}
int has_game_cycle(const Position *pos, int ply);

// ---- Inline accessors ----

inline Piece piece_on(const Position *pos, Square s) { return pos->board[s]; }
inline bool is_empty(const Position *pos, Square s) { return pos->board[s] == NO_PIECE; }
inline Color side_to_move(const Position *pos) { return pos->sideToMove; }

inline Bitboard pieces(const Position *pos) { return pos->typeBB[ALL_PIECES]; }
inline Bitboard pieces_p(const Position *pos, PieceType pt) { return pos->typeBB[pt]; }
inline Bitboard pieces_pp(const Position *pos, PieceType a, PieceType b) {
  return pos->typeBB[a] | pos->typeBB[b];
}
inline Bitboard pieces_c(const Position *pos, Color c) { return pos->colorBB[c]; }
inline Bitboard pieces_cp(const Position *pos, Color c, PieceType pt) {
  return pos->colorBB[c] & pos->typeBB[pt];
}
inline Bitboard pieces_cpp(const Position *pos, Color c, PieceType a, PieceType b) {
  return pos->colorBB[c] & (pos->typeBB[a] | pos->typeBB[b]);
}

// Number of pieces with this code, and their squares (SQ_NONE-terminated).
inline int piece_count(const Position *pos, Piece pc) { return pos->pieceListEnd[pc] - 16 * pc; }
inline int piece_count_cp(const Position *pos, Color c, PieceType pt) {
  return piece_count(pos, make_piece(c, pt));
}
inline const uint8_t *piece_list(const Position *pos, Piece pc) { return &pos->pieceSquares[16 * pc]; }
inline Square square_of(const Position *pos, Color c, PieceType pt) {
  return pos->pieceSquares[16 * make_piece(c, pt)];
}
inline Square king_square(const Position *pos, Color c) { return square_of(pos, c, KING); }

inline Bitboard checkers(const Position *pos) { return pos->state->checkers; }
inline Square ep_square(const Position *pos) { return pos->state->enPassant; }
inline int castling_rights(const Position *pos) { return pos->state->castlingRights; }
inline bool can_castle(const Position *pos, int cr) { return (pos->state->castlingRights & cr) != 0; }
inline bool castling_impeded(const Position *pos, int cr) {
  return (pieces(pos) & pos->castlingPathBB[cr]) != 0;
}
inline Square castling_rook_square(const Position *pos, int cr) { return pos->castlingRookFrom[cr]; }
inline int rule50_count(const Position *pos) { return pos->state->halfmoveClock; }
inline Score psq_score(const Position *pos) { return pos->state->psqScore; }
inline Value non_pawn_material_c(const Position *pos, Color c) {
  return c == WHITE ? Value(pos->state->nonPawnPacked >> 16) : Value(pos->state->nonPawnPacked & 0xFFFF);
}
inline Value non_pawn_material(const Position *pos) {
  return non_pawn_material_c(pos, WHITE) + non_pawn_material_c(pos, BLACK);
}
inline Bitboard blockers_for_king(const Position *pos, Color c) { return pos->state->kingBlockers[c]; }
inline Bitboard pinned_pieces(const Position *pos, Color c) {
  return pos->state->kingBlockers[c] & pos->colorBB[c];
}
// Pieces of the side to move whose departure may uncover a check.
inline Bitboard discovered_check_candidates(const Position *pos) {
  return pos->state->kingBlockers[opposite(pos->sideToMove)] & pos->colorBB[pos->sideToMove];
}

// All pieces of both colours attacking s when the board holds `occ`.
inline Bitboard square_attackers(const Position *pos, Square s, Bitboard occ) {
  return (PawnAttacks[BLACK][s] & pieces_cp(pos, WHITE, PAWN)) |
         (PawnAttacks[WHITE][s] & pieces_cp(pos, BLACK, PAWN)) |
         (PseudoAttacks[KNIGHT][s] & pieces_p(pos, KNIGHT)) |
         (rook_attacks(s, occ) & pieces_pp(pos, ROOK, QUEEN)) |
         (bishop_attacks(s, occ) & pieces_pp(pos, BISHOP, QUEEN)) |
         (PseudoAttacks[KING][s] & pieces_p(pos, KING));
}
inline Bitboard attackers_to(const Position *pos, Square s) {
  return square_attackers(pos, s, pieces(pos));
}

// Whether colour c attacks s when the board holds `occ`.
inline bool attacked_by(const Position *pos, Square s, Color c, Bitboard occ) {
  return (PawnAttacks[opposite(c)][s] & pieces_cp(pos, c, PAWN)) ||
         (PseudoAttacks[KNIGHT][s] & pieces_cp(pos, c, KNIGHT)) ||
         (PseudoAttacks[KING][s] & pieces_cp(pos, c, KING)) ||
         (rook_attacks(s, occ) & pieces_cpp(pos, c, ROOK, QUEEN)) ||
         (bishop_attacks(s, occ) & pieces_cpp(pos, c, BISHOP, QUEEN));
}

// The legality test for king moves, castling and en passant: the moves
// whose safety depends on more than the pins (see is_legal).
int is_legal_king_or_special(const Position *pos, Move m);

// Whether the pseudo-legal move m leaves the mover's king safe. Any piece
// but the king making a plain move or a promotion is legal unless pinned,
// and a pinned piece may move along the pin line: that test stays inline.
inline int is_legal(const Position *pos, Move m) {
  Square from = from_sq(m);
  if (type_of_m(m) != EN_PASSANT && type_of_m(m) != CASTLING && type_of_p(pos->board[from]) != KING) {
    Color us = pos->sideToMove;
    return !(pos->state->kingBlockers[us] & sq_bb(from)) || aligned(from, to_sq(m), king_square(pos, us));
  }
  return is_legal_king_or_special(pos, m);
}

inline Piece moved_piece(const Position *pos, Move m) { return pos->board[from_sq(m)]; }
inline Piece captured_piece(const Position *pos) { return pos->state->capturedPiece; }

// A capture: an occupied destination that is not castling, or en passant.
inline bool is_capture(const Position *pos, Move m) {
  return (pos->board[to_sq(m)] != NO_PIECE && type_of_m(m) != CASTLING) ||
         type_of_m(m) == EN_PASSANT;
}
inline bool is_capture_or_promotion(const Position *pos, Move m) {
  return type_of_m(m) == PROMOTION || is_capture(pos, m);
}

// Whether m checks the opponent's king: one table test for a plain move
// whose piece does not shield that king (it cannot uncover a check), the
// full test otherwise.
inline int gives_check(const Position *pos, const StackEntry *st, Move m) {
  if (type_of_m(m) == NORMAL && !(st->kingBlockers[opposite(pos->sideToMove)] & sq_bb(from_sq(m))))
    return (st->checkSquares[type_of_p(pos->board[from_sq(m)])] & sq_bb(to_sq(m))) != 0;
  return gives_check_special(pos, st, m);
}

// Static exchange: whether m wins at least `threshold` once every capture
// on its destination has been played out, each side free to stop. Most
// calls are settled by the first two captures alone, without looking at
// the attackers.
inline int see_test(const Position *pos, Move m, Value threshold) {
  if (type_of_m(m) != NORMAL) return threshold <= 0;

  Square from = from_sq(m), to = to_sq(m);
  Value swap = PieceValue[MG][pos->board[to]] - threshold;
  if (swap < 0) return 0;
  swap = PieceValue[MG][pos->board[from]] - swap;
  if (swap <= 0) return 1;
  return see_exchange(pos, from, to, swap);
}
