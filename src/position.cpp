// Korvale: the position record. FEN in and out, Zobrist keys, check
// information and legality, making and unmaking moves, static exchange and
// draw detection.
#include "position.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "misc.h"
#include "movegen.h"
#include "protocol.h"
#include "psqt.h"

Zobrist zob;

// Additive material keys: the low byte counts all pieces, each non-king
// kind has its own 4-bit counter, and the top 16 bits spread the keys.
const Key matKey[16] = {
    0x0000000000000000ULL, 0x5CED000000000101ULL, 0xE173000000001001ULL, 0xD64D000000010001ULL,
    0xAB88000000100001ULL, 0x680B000001000001ULL, 0x0000000000000001ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0xF219000010000001ULL, 0xBB14000100000001ULL, 0x58DF001000000001ULL,
    0xA15F010000000001ULL, 0x7C94100000000001ULL, 0x0000000000000001ULL, 0x0000000000000000ULL,
};

Key cuckoo[8192];
uint16_t cuckooMove[8192];

// ---- Piece placement helpers keeping board, bitboards and lists in step ----

namespace {

inline void put_piece(Position *pos, Piece pc, Square s) {
  Bitboard b = sq_bb(s);
  pos->board[s] = uint8_t(pc);
  pos->typeBB[ALL_PIECES] |= b;
  pos->typeBB[type_of_p(pc)] |= b;
  pos->colorBB[color_of(pc)] |= b;
  pos->listIndex[s] = pos->pieceListEnd[pc]++;
  pos->pieceSquares[pos->listIndex[s]] = uint8_t(s);
}

// Removes the piece from bitboards and list; the last piece of the same
// code takes over the freed slot. The board byte is left to the caller.
inline void remove_piece(Position *pos, Piece pc, Square s) {
  Bitboard b = sq_bb(s);
  pos->typeBB[ALL_PIECES] ^= b;
  pos->typeBB[type_of_p(pc)] ^= b;
  pos->colorBB[color_of(pc)] ^= b;
  uint8_t lastSlot = --pos->pieceListEnd[pc];
  Square last = pos->pieceSquares[lastSlot];
  pos->listIndex[last] = pos->listIndex[s];
  pos->pieceSquares[pos->listIndex[s]] = uint8_t(last);
  pos->pieceSquares[lastSlot] = SQ_NONE;
}

// Moves a piece; it keeps its list slot.
inline void move_piece(Position *pos, Piece pc, Square from, Square to) {
  Bitboard fromTo = sq_bb(from) | sq_bb(to);
  pos->typeBB[ALL_PIECES] ^= fromTo;
  pos->typeBB[type_of_p(pc)] ^= fromTo;
  pos->colorBB[color_of(pc)] ^= fromTo;
  pos->board[from] = NO_PIECE;
  pos->board[to] = uint8_t(pc);
  pos->listIndex[to] = pos->listIndex[from];
  pos->pieceSquares[pos->listIndex[to]] = uint8_t(to);
}

// The pieces shielding colour c's king from the enemy sliders, and the
// sliders that pin a piece of c; as slider_blockers for a king.
inline void set_king_blockers(const Position *pos, StackEntry *st, Color c) {
  Square ksq = king_square(pos, c);
  Bitboard blockers = 0, pinners = 0;
  Bitboard snipers = pieces_c(pos, opposite(c)) &
                     ((PseudoAttacks[ROOK][ksq] & pieces_pp(pos, ROOK, QUEEN)) |
                      (PseudoAttacks[BISHOP][ksq] & pieces_pp(pos, BISHOP, QUEEN)));
  Bitboard occupancy = pieces(pos) ^ snipers;
  Bitboard own = pieces_c(pos, c);

  while (snipers) {
    Square sniperSq = pop_lsb(&snipers);
    Bitboard b = BetweenBB[ksq][sniperSq] & occupancy;
    if (b && !more_than_one(b)) {
      blockers |= b;
      if (b & own) pinners |= sq_bb(sniperSq);
    }
  }
  st->kingBlockers[c] = blockers;
  st->kingPinners[c] = pinners;
}

// The squares from which each of our piece types would check the enemy king.
inline void set_check_squares(Position *pos, StackEntry *st) {
  Color them = opposite(pos->sideToMove);
  Square ksq = king_square(pos, them);
  Bitboard occ = pieces(pos);
  st->checkSquares[PAWN] = PawnAttacks[them][ksq];
  st->checkSquares[KNIGHT] = PseudoAttacks[KNIGHT][ksq];
  st->checkSquares[BISHOP] = bishop_attacks(ksq, occ);
  st->checkSquares[ROOK] = rook_attacks(ksq, occ);
  st->checkSquares[QUEEN] = st->checkSquares[BISHOP] | st->checkSquares[ROOK];
  st->checkSquares[KING] = 0;
  st->enemyKing = ksq;
}

// Pins and discovered-check candidates for both kings, and the check squares.
inline void set_check_info(Position *pos, StackEntry *st) {
  set_king_blockers(pos, st, WHITE);
  set_king_blockers(pos, st, BLACK);
  set_check_squares(pos, st);
}

// The key of a piece moving between two squares, side switch included.
inline Key piece_move_key(Piece pc, Square s1, Square s2) {
  return zob.psq[pc][s1] ^ zob.psq[pc][s2] ^ zob.side;
}

}  // namespace

// ---- Zobrist keys and the cuckoo table of reversible piece moves ----

void zob_init() {
  PRNG rng;
  prng_init(&rng, 1070372);

  for (Piece pc : {W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING, B_PAWN, B_KNIGHT, B_BISHOP,
                   B_ROOK, B_QUEEN, B_KING})
    for (Square s = 0; s < 64; s++) zob.psq[pc][s] = prng_rand(&rng);

  for (File f = 0; f < 8; f++) zob.enpassant[f] = prng_rand(&rng);

  // Castling keys are linear: a set's key is the XOR of its single rights.
  for (int cr = 0; cr < 16; cr++) {
    zob.castling[cr] = 0;
    for (int b = cr; b; b &= b - 1) {
      Key k = zob.castling[b & -b];
      zob.castling[cr] ^= k ? k : prng_rand(&rng);
    }
  }

  zob.side = prng_rand(&rng);
  zob.noPawns = prng_rand(&rng);

  // Every piece move between two squares, stored once (s1 < s2) by cuckoo
  // hashing: a displaced entry moves to its other slot.
  for (Color c = WHITE; c <= BLACK; c++)
    for (PieceType pt = PAWN; pt <= KING; pt++) {
      Piece pc = make_piece(c, pt);
      for (Square s1 = 0; s1 < 64; s1++)
        for (Square s2 = s1 + 1; s2 < 64; s2++) {
          if (!(PseudoAttacks[pt][s1] & sq_bb(s2))) continue;
          Move move = make_move(s1, s2);
          Key key = piece_move_key(pc, s1, s2);
          int i = cuckoo_h1(key);
          while (true) {
            Key k = cuckoo[i];
            cuckoo[i] = key;
            key = k;
            Move m = cuckooMove[i];
            cuckooMove[i] = uint16_t(move);
            move = m;
            if (move == 0) break;
            i = (i == cuckoo_h1(key)) ? cuckoo_h2(key) : cuckoo_h1(key);
          }
        }
    }
}

// ---- FEN ----

namespace {

const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

const char *next_field(const char *p) {
  while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
  return skip_blanks(p);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Takes one castling right for colour c with its rook on rsq. The king must
// stand on its back rank and a rook of its colour on rsq; a letter without
// them is dropped, so castling never moves a piece that is not there. In
// standard chess the king must also stand on the e-file: castling is written
// as the king's two-square step there, and from any other square that text
// could be an ordinary king move (b1c1, f1g1).
void set_castling_right(Position *pos, Color c, Square rsq, int isChess960) {
  if (piece_count(pos, make_piece(c, KING)) != 1) return;
  Square ksq = king_square(pos, c);
  if (relative_rank_of(c, ksq) != RANK_1 || pos->board[rsq] != make_piece(c, ROOK)) return;
  if (!isChess960 && file_of(ksq) != FILE_E) return;

  int cr = ksq < rsq ? king_side_right(c) : queen_side_right(c);
  StackEntry *st = pos->state;
  st->castlingRights |= uint8_t(cr);
  pos->castlingMask[ksq] |= uint8_t(cr);
  pos->castlingMask[rsq] |= uint8_t(cr);
  pos->castlingRookFrom[cr] = uint8_t(rsq);

  Square kto = relative_square(c, cr & (WHITE_OO | BLACK_OO) ? SQ_G1 : SQ_C1);
  Square rto = relative_square(c, cr & (WHITE_OO | BLACK_OO) ? SQ_F1 : SQ_D1);
  Bitboard path = 0;
  for (Square s = std::min(rsq, rto); s <= std::max(rsq, rto); s++) path |= sq_bb(s);
  for (Square s = std::min(ksq, kto); s <= std::max(ksq, kto); s++) path |= sq_bb(s);
  pos->castlingPathBB[cr] = path & ~(sq_bb(ksq) | sq_bb(rsq));
}

}  // namespace

void pos_set(Position *pos, const char *fen, int isChess960) {
  StackEntry *st = pos->state;
  std::memset(reinterpret_cast<char *>(pos) + POSITION_BOARD_BEGIN, 0,
              POSITION_BOARD_END - POSITION_BOARD_BEGIN);
  std::memset(static_cast<void *>(st), 0, STACK_COPY_LEADING);
  std::memset(pos->pieceSquares, SQ_NONE, sizeof(pos->pieceSquares));
  for (Piece pc = 0; pc < 16; pc++) pos->pieceListEnd[pc] = uint8_t(16 * pc);

  // Piece placement from a8; squares off the board are never written and
  // a code keeps one slot free for its SQ_NONE terminator.
  const char *p = fen;
  Square sq = SQ_A8;
  for (; *p && *p != ' '; p++) {
    char c = *p;
    if (c == '/')
      sq -= 16;
    else if (c >= '0' && c <= '9')
      sq += c - '0';
    else if (const char *letter = std::strchr(PieceToChar, c); letter && c != ' ') {
      Piece pc = Piece(letter - PieceToChar);
      if (sq >= 0 && sq < 64 && pos->board[sq] == NO_PIECE && piece_count(pos, pc) < 15)
        put_piece(pos, pc, sq);
      sq++;
    }
  }

  p = skip_blanks(p);
  pos->sideToMove = *p == 'w' ? WHITE : BLACK;
  Color us = pos->sideToMove, them = opposite(us);
  if (*p) p = next_field(p);

  for (; *p && !is_space(*p); p++) {
    char c = *p;
    Color col = (c >= 'a' && c <= 'z') ? BLACK : WHITE;
    if (col == BLACK) c = char(c - 'a' + 'A');
    Rank back = col == WHITE ? RANK_1 : RANK_8;
    Piece rook = make_piece(col, ROOK);
    Square rsq = SQ_NONE;
    if (c == 'K') {
      for (File f = FILE_H; f >= FILE_A && rsq == SQ_NONE; f--)
        if (pos->board[make_square(f, back)] == rook) rsq = make_square(f, back);
    } else if (c == 'Q') {
      for (File f = FILE_A; f <= FILE_H && rsq == SQ_NONE; f++)
        if (pos->board[make_square(f, back)] == rook) rsq = make_square(f, back);
    } else if (c >= 'A' && c <= 'H')
      rsq = make_square(c - 'A', back);
    if (rsq != SQ_NONE) set_castling_right(pos, col, rsq, isChess960);
  }

  // En passant only when a pawn of ours can take and the pawn that just
  // advanced two squares stands in front of the target.
  p = skip_blanks(p);
  if (p[0] >= 'a' && p[0] <= 'h' && (p[1] == '3' || p[1] == '6')) {
    Square ep = make_square(p[0] - 'a', p[1] - '1');
    if (relative_rank_of(us, ep) == RANK_6 && pos->board[ep] == NO_PIECE &&
        pos->board[ep ^ 8] == make_piece(them, PAWN) &&
        (PawnAttacks[them][ep] & pieces_cp(pos, us, PAWN)))
      st->enPassant = uint8_t(ep);
  }
  if (*p) p = next_field(p);

  long halfmove = std::strtol(p, const_cast<char **>(&p), 10);
  long fullmove = std::strtol(p, nullptr, 10);
  st->halfmoveClock = uint8_t(halfmove < 0 ? 0 : halfmove > 255 ? 255 : halfmove);

  pos->isChess960 = uint8_t(isChess960 != 0);
  pos->gamePly = uint16_t((fullmove < 2 ? 0 : 2 * (fullmove - 1)) + (us == BLACK));

  // Keys, material and scores from scratch.
  st->key = 0;
  st->pawnKey = zob.noPawns;
  for (Bitboard b = pieces(pos); b;) {
    Square s = pop_lsb(&b);
    Piece pc = pos->board[s];
    st->key ^= zob.psq[pc][s];
    if (type_of_p(pc) == PAWN) st->pawnKey ^= zob.psq[pc][s];
    st->psqScore = Score(uint32_t(st->psqScore) + uint32_t(psqt[pc][s]));  // wraps, never overflows
  }
  if (st->enPassant) st->key ^= zob.enpassant[file_of(st->enPassant)];
  if (us == BLACK) st->key ^= zob.side;
  st->key ^= zob.castling[st->castlingRights];

  for (Piece pc : {W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING, B_PAWN, B_KNIGHT, B_BISHOP,
                   B_ROOK, B_QUEEN, B_KING}) {
    st->materialKey += Key(piece_count(pos, pc)) * matKey[pc];
    st->nonPawnPacked += uint32_t(piece_count(pos, pc)) * NonPawnPieceValue[pc];
  }

  // Without both kings there is nothing to check; fen_unsafe_reason
  // refuses such positions before they are searched.
  if (piece_count(pos, make_piece(WHITE, KING)) && piece_count(pos, make_piece(BLACK, KING))) {
    st->checkers = attackers_to(pos, king_square(pos, us)) & pieces_c(pos, them);
    set_check_info(pos, st);
  }
}

const char *fen_unsafe_reason(const char *fen, int isChess960) {
  // The placement must fill eight ranks of eight squares.
  int ranks = 1, files = 0;
  const char *p = fen;
  for (; *p && *p != ' '; p++) {
    if (*p == '/') {
      if (files != 8) return "piece placement does not fill the board";
      ranks++, files = 0;
    } else if (*p >= '0' && *p <= '9')
      files += *p - '0';
    else if (std::strchr(PieceToChar, *p))
      files++;
    if (files > 8 || ranks > 8) return "piece placement runs off the board";
  }
  if (ranks != 8 || files != 8) return "piece placement does not fill the board";
  p = skip_blanks(p);
  if (*p != 'w' && *p != 'b') return "missing side to move";

  Position pos{};
  StackEntry st[2] = {};
  pos.state = &st[1];
  pos_set(&pos, fen, isChess960);

  for (Color c = WHITE; c <= BLACK; c++) {
    if (piece_count(&pos, make_piece(c, KING)) != 1)
      return c == WHITE ? "white must have exactly one king" : "black must have exactly one king";
    // At most sixteen pieces and eight pawns, and no more promoted pieces
    // than missing pawns: this bounds the length of every move list.
    int pawns = piece_count(&pos, make_piece(c, PAWN));
    int extra = std::max(piece_count(&pos, make_piece(c, KNIGHT)) - 2, 0) +
                std::max(piece_count(&pos, make_piece(c, BISHOP)) - 2, 0) +
                std::max(piece_count(&pos, make_piece(c, ROOK)) - 2, 0) +
                std::max(piece_count(&pos, make_piece(c, QUEEN)) - 1, 0);
    if (popcount(pieces_c(&pos, c)) > 16 || pawns > 8 || extra > 8 - pawns)
      return c == WHITE ? "white has too many pieces" : "black has too many pieces";
  }
  if (pieces_p(&pos, PAWN) & (Rank1BB | Rank8BB)) return "pawns on the first or last rank";
  Color them = opposite(pos.sideToMove);
  if (attackers_to(&pos, king_square(&pos, them)) & pieces_c(&pos, pos.sideToMove))
    return "the side not to move is in check";
  return nullptr;
}

void pos_fen(const Position *pos, char *fen) {
  char *p = fen;
  for (Rank r = RANK_8; r >= RANK_1; r--) {
    for (File f = FILE_A; f <= FILE_H; f++) {
      int empty = 0;
      for (; f <= FILE_H && pos->board[make_square(f, r)] == NO_PIECE; f++) empty++;
      if (empty) *p++ = char('0' + empty);
      if (f <= FILE_H) *p++ = PieceToChar[pos->board[make_square(f, r)]];
    }
    if (r > RANK_1) *p++ = '/';
  }
  *p++ = ' ';
  *p++ = pos->sideToMove == WHITE ? 'w' : 'b';
  *p++ = ' ';

  int cr = pos->state->castlingRights;
  static const char standard[4] = {'K', 'Q', 'k', 'q'};
  for (int i = 0; i < 4; i++)
    if (cr & (1 << i)) {
      if (pos->isChess960) {
        char letter = char('A' + file_of(pos->castlingRookFrom[1 << i]));
        *p++ = i < 2 ? letter : char(letter - 'A' + 'a');
      } else
        *p++ = standard[i];
    }
  if (!cr) *p++ = '-';
  *p++ = ' ';

  Square ep = pos->state->enPassant;
  if (ep) {
    *p++ = char('a' + file_of(ep));
    *p++ = char('1' + rank_of(ep));
  } else
    *p++ = '-';

  int fullmove = 1 + (pos->sideToMove == BLACK ? pos->gamePly - 1 : pos->gamePly) / 2;
  snprintf(p, 32, " %d %d", pos->state->halfmoveClock, fullmove);
}

void pos_print(const Position *pos) {
  char fen[128];
  pos_fen(pos, fen);

  printf("\n +---+---+---+---+---+---+---+---+\n");
  for (Rank r = RANK_8; r >= RANK_1; r--) {
    for (File f = FILE_A; f <= FILE_H; f++) printf(" | %c", PieceToChar[pos->board[make_square(f, r)]]);
    printf(" |\n +---+---+---+---+---+---+---+---+\n");
  }
  printf("\nFen: %s\nKey: %16llX\nCheckers: ", fen, (unsigned long long)pos->state->key);
  char buf[8];
  for (Bitboard b = pos->state->checkers; b;) printf("%s ", uci_square(buf, pop_lsb(&b)));
  printf("\n");
}

// ---- Check information and legality ----

Bitboard slider_blockers(const Position *pos, Bitboard sliders, Square s, Bitboard *pinners) {
  Bitboard result = 0;
  *pinners = 0;
  Bitboard snipers = sliders & ((PseudoAttacks[ROOK][s] & pieces_pp(pos, ROOK, QUEEN)) |
                                (PseudoAttacks[BISHOP][s] & pieces_pp(pos, BISHOP, QUEEN)));
  Bitboard occupancy = pieces(pos) ^ snipers;
  Bitboard own = pieces_c(pos, color_of(pos->board[s]));

  while (snipers) {
    Square sniperSq = pop_lsb(&snipers);
    Bitboard b = BetweenBB[s][sniperSq] & occupancy;
    if (b && !more_than_one(b)) {
      result |= b;
      if (b & own) *pinners |= sq_bb(sniperSq);
    }
  }
  return result;
}

void pos_set_check_info(Position *pos) { set_check_info(pos, pos->state); }

namespace {

// En passant, castling and (through a direct call) an ordinary move of a
// piece other than the king, kept apart from king steps so that those,
// the common case, run without saving registers.
[[gnu::noinline]] int is_legal_special(const Position *pos, Move m) {
  Color us = pos->sideToMove, them = opposite(us);
  Square from = from_sq(m), to = to_sq(m);
  Square ksq = king_square(pos, us);

  // En passant empties two squares of one rank at once: look along the
  // lines through the king for a slider that the two pawns were hiding.
  if (type_of_m(m) == EN_PASSANT) {
    Square capsq = to ^ 8;
    Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
    return !(rook_attacks(ksq, occ) & pieces_cpp(pos, them, ROOK, QUEEN)) &&
           !(bishop_attacks(ksq, occ) & pieces_cpp(pos, them, BISHOP, QUEEN));
  }

  // Castling: the king may not pass or land on an attacked square. The
  // rook it castles with may have hidden an enemy slider on the back rank
  // (possible only when the king does not start on e1/e8, as in Chess960).
  if (type_of_m(m) == CASTLING) {
    Square kto = relative_square(us, to > from ? SQ_G1 : SQ_C1);
    int step = kto > from ? -1 : 1;
    for (Square s = kto; s != from; s += step)
      if (attacked_by(pos, s, them, pieces(pos))) return 0;
    return !(rook_attacks(kto, pieces(pos) ^ sq_bb(to)) & pieces_cpp(pos, them, ROOK, QUEEN));
  }

  // Only reached through a direct call for an ordinary move.
  return !(pos->state->kingBlockers[us] & sq_bb(from)) || aligned(from, to, ksq);
}

}  // namespace

int is_legal_king_or_special(const Position *pos, Move m) {
  // A king step (neither en passant nor castling): the destination must
  // not be attacked.
  Square from = from_sq(m);
  if (type_of_m(m) != EN_PASSANT && type_of_m(m) != CASTLING && type_of_p(pos->board[from]) == KING)
    return !attacked_by(pos, to_sq(m), opposite(pos->sideToMove), pieces(pos));
  return is_legal_special(pos, m);
}

int is_pseudo_legal(const Position *pos, Move m) {
  Color us = pos->sideToMove, them = opposite(us);
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = pos->board[from];
  const StackEntry *st = pos->state;

  if (pc == NO_PIECE || color_of(pc) != us) return 0;

  // Castling is encoded as king takes own rook: the move must be exactly
  // the one the quiet generator would write for a right still held whose
  // path is clear, and the king must then pass safely.
  if (type_of_m(m) == CASTLING) {
    if (st->checkers) return 0;
    Square ksq = king_square(pos, us);
    for (int cr : {king_side_right(us), queen_side_right(us)})
      if (can_castle(pos, cr) && !castling_impeded(pos, cr) &&
          m == make_special(CASTLING, ksq, castling_rook_square(pos, cr)))
        return is_legal(pos, m);
    return 0;
  }

  if (pieces_c(pos, us) & sq_bb(to)) return 0;

  if (type_of_p(pc) != PAWN) {
    if (type_of_m(m) != NORMAL) return 0;
    if (!(piece_attacks(type_of_p(pc), from, pieces(pos)) & sq_bb(to))) return 0;
    if (type_of_p(pc) == KING) {
      if (!st->checkers) return 1;
      return !(square_attackers(pos, to, pieces(pos) ^ sq_bb(from)) & pieces_c(pos, them));
    }
  } else if (type_of_m(m) == EN_PASSANT) {
    // A target square of 0 means there is none. In check the capture must
    // answer the check: test the king on the board after the capture.
    if (!st->enPassant || to != st->enPassant || !(PawnAttacks[us][from] & sq_bb(to))) return 0;
    if (st->checkers) {
      Square capsq = to ^ 8;
      Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
      Bitboard attackers = square_attackers(pos, king_square(pos, us), occ) & pieces_c(pos, them);
      return !(attackers & ~sq_bb(capsq));
    }
    return 1;
  } else {
    bool capture = (PawnAttacks[us][from] & sq_bb(to)) && (pieces_c(pos, them) & sq_bb(to));
    bool singlePush = to == from + pawn_push(us) && pos->board[to] == NO_PIECE;
    if (type_of_m(m) == NORMAL) {
      if (((to + 8) & 48) == 0) return 0;
      bool doublePush = to == from + 2 * pawn_push(us) && relative_rank_of(us, from) == RANK_2 &&
                        pos->board[to] == NO_PIECE && pos->board[from + pawn_push(us)] == NO_PIECE;
      if (!capture && !singlePush && !doublePush) return 0;
    } else if (type_of_m(m) == PROMOTION) {
      if (!capture && !singlePush) return 0;
    } else
      return 0;
  }

  // In check, a move other than the king's must take the checker or block.
  if (!st->checkers) return 1;
  if (more_than_one(st->checkers)) return 0;
  Square checker = lsb(st->checkers);
  return to == checker || (BetweenBB[checker][king_square(pos, us)] & sq_bb(to)) != 0;
}

int gives_check_special(const Position *pos, const StackEntry *st, Move m) {
  Color us = pos->sideToMove;
  Square from = from_sq(m), to = to_sq(m);
  Square ksq = st->enemyKing;

  if ((st->kingBlockers[opposite(us)] & sq_bb(from)) && !aligned(from, to, ksq)) return 1;

  switch (type_of_m(m)) {
    case NORMAL:
      return (st->checkSquares[type_of_p(pos->board[from])] & sq_bb(to)) != 0;

    case PROMOTION:
      return (piece_attacks(promotion_type(m), to, pieces(pos) ^ sq_bb(from)) & sq_bb(ksq)) != 0;

    case EN_PASSANT: {
      if (st->checkSquares[PAWN] & sq_bb(to)) return 1;
      Square capsq = make_square(file_of(to), rank_of(from));
      Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
      return (rook_attacks(ksq, occ) & pieces_cpp(pos, us, ROOK, QUEEN)) ||
             (bishop_attacks(ksq, occ) & pieces_cpp(pos, us, BISHOP, QUEEN));
    }

    default: {  // CASTLING
      bool kingSide = to > from;
      Square rfrom = to;
      Square rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
      Square kto = relative_square(us, kingSide ? SQ_G1 : SQ_C1);
      if (!(PseudoAttacks[ROOK][rto] & sq_bb(ksq))) return 0;
      Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(rfrom)) | sq_bb(rto) | sq_bb(kto);
      return (rook_attacks(rto, occ) & sq_bb(ksq)) != 0;
    }
  }
}

// ---- Making and unmaking moves ----

namespace {

// do_move for a mover of colour Us, so that the colour-relative squares and
// tables are fixed when it is compiled.
template <Color Us>
void do_move_as(Position *pos, Move m, int givesCheck) {
  pos->nodeCount.store(pos->nodeCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

  StackEntry *old = pos->state;
  StackEntry *st = old + 1;
  std::memcpy(static_cast<void *>(st), static_cast<const void *>(old), STACK_COPY_FORWARD);
  pos->state = st;
  // The byte counters stop at 255 instead of wrapping: a wrapped clock
  // would hide the fifty-move rule in very long games.
  st->reversiblePlies += st->reversiblePlies < 255;
  st->halfmoveClock += st->halfmoveClock < 255;
  Key k = old->key ^ zob.side;

  constexpr Color us = Us, them = opposite(Us);
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = pos->board[from];
  Piece captured = type_of_m(m) == EN_PASSANT ? make_piece(them, PAWN)
                   : type_of_m(m) == CASTLING ? Piece(NO_PIECE)
                                              : pos->board[to];
  Square dest = to;

  if (type_of_m(m) == CASTLING) {
    // The king takes its own rook: both go to their castled squares.
    bool kingSide = to > from;
    Square kto = relative_square(us, kingSide ? SQ_G1 : SQ_C1);
    Square rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
    Piece rook = make_piece(us, ROOK);
    remove_piece(pos, pc, from);
    remove_piece(pos, rook, to);
    pos->board[from] = pos->board[to] = NO_PIECE;
    put_piece(pos, pc, kto);
    put_piece(pos, rook, rto);
    k ^= zob.psq[rook][to] ^ zob.psq[rook][rto];
    st->psqScore += psqt[rook][rto] - psqt[rook][to];
    dest = kto;
  }

  if (captured) {
    Square capsq = to;
    if (type_of_p(captured) == PAWN) {
      if (type_of_m(m) == EN_PASSANT) {
        capsq = to ^ 8;
        pos->board[capsq] = NO_PIECE;
      }
      st->pawnKey ^= zob.psq[captured][capsq];
    } else
      st->nonPawnPacked -= NonPawnPieceValue[captured];
    remove_piece(pos, captured, capsq);
    k ^= zob.psq[captured][capsq];
    st->materialKey -= matKey[captured];
    st->psqScore -= psqt[captured][capsq];
    st->reversiblePlies = 0;
    st->halfmoveClock = 0;
  }

  k ^= zob.psq[pc][from] ^ zob.psq[pc][dest];

  if (old->enPassant) {
    k ^= zob.enpassant[file_of(old->enPassant)];
    st->enPassant = 0;
  }

  if (st->castlingRights) {
    int touched = pos->castlingMask[from] | pos->castlingMask[dest];
    if (touched) {
      int lost = st->castlingRights & touched;
      k ^= zob.castling[lost];
      st->castlingRights = uint8_t(st->castlingRights - lost);
    }
  }

  if (type_of_m(m) != CASTLING) move_piece(pos, pc, from, to);

  if (type_of_p(pc) == PAWN) {
    if ((to ^ from) == 16) {
      Square passed = (to + from) / 2;
      if (PawnAttacks[us][passed] & pieces_cp(pos, them, PAWN)) {
        st->enPassant = uint8_t(passed);
        k ^= zob.enpassant[file_of(passed)];
      }
    } else if (type_of_m(m) == PROMOTION) {
      Piece promoted = make_piece(us, promotion_type(m));
      remove_piece(pos, pc, to);
      put_piece(pos, promoted, to);
      k ^= zob.psq[pc][to] ^ zob.psq[promoted][to];
      st->pawnKey ^= zob.psq[pc][to];
      st->materialKey += matKey[promoted] - matKey[pc];
      st->psqScore += psqt[promoted][to] - psqt[pc][to];
      st->nonPawnPacked += NonPawnPieceValue[promoted];
    }
    st->pawnKey ^= zob.psq[pc][from] ^ zob.psq[pc][to];
    st->reversiblePlies = 0;
    st->halfmoveClock = 0;
  }

  st->psqScore += psqt[pc][dest] - psqt[pc][from];
  st->capturedPiece = uint8_t(captured);
  st->key = k;

  pos->sideToMove = them;
  // Only our pawns, knights and sliders can check: a king never gives check.
  st->checkers = 0;
  if (givesCheck) {
    Square ksq = king_square(pos, them);
    Bitboard occ = pieces(pos);
    st->checkers = pieces_c(pos, us) & ((PawnAttacks[them][ksq] & pieces_p(pos, PAWN)) |
                                        (PseudoAttacks[KNIGHT][ksq] & pieces_p(pos, KNIGHT)) |
                                        (bishop_attacks(ksq, occ) & pieces_pp(pos, BISHOP, QUEEN)) |
                                        (rook_attacks(ksq, occ) & pieces_pp(pos, ROOK, QUEEN)));
  }
  set_check_info(pos, st);
}

}  // namespace

void do_move(Position *pos, Move m, int givesCheck) {
  if (pos->sideToMove == WHITE)
    do_move_as<WHITE>(pos, m, givesCheck);
  else
    do_move_as<BLACK>(pos, m, givesCheck);
}

namespace {

// undo_move of a castling, promotion or en passant made by colour Us.
template <Color Us>
void undo_move_as(Position *pos, Move m) {
  constexpr Color us = Us;
  pos->sideToMove = us;
  Square from = from_sq(m), to = to_sq(m);
  const StackEntry *st = pos->state;

  if (type_of_m(m) == CASTLING) {
    bool kingSide = to > from;
    Square kto = relative_square(us, kingSide ? SQ_G1 : SQ_C1);
    Square rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
    constexpr Piece king = make_piece(us, KING), rook = make_piece(us, ROOK);
    remove_piece(pos, king, kto);
    remove_piece(pos, rook, rto);
    pos->board[kto] = pos->board[rto] = NO_PIECE;
    put_piece(pos, king, from);
    put_piece(pos, rook, to);
  } else {
    if (type_of_m(m) == PROMOTION) {
      remove_piece(pos, pos->board[to], to);
      put_piece(pos, make_piece(us, PAWN), to);
    }
    move_piece(pos, pos->board[to], to, from);
    if (st->capturedPiece) put_piece(pos, st->capturedPiece, type_of_m(m) == EN_PASSANT ? to ^ 8 : to);
  }

  pos->state--;
}

// Castling, promotions and en passant, taken back out of line so that the
// common case below needs only one register saved.
[[gnu::noinline]] void undo_special_move(Position *pos, Move m) {
  if (pos->sideToMove == BLACK)
    undo_move_as<WHITE>(pos, m);
  else
    undo_move_as<BLACK>(pos, m);
}

}  // namespace

void undo_move(Position *pos, Move m) {
  if (type_of_m(m) != NORMAL) {
    undo_special_move(pos, m);
    return;
  }
  // The common case: the piece steps back and a captured piece (of the
  // other colour, as stored) reappears on the destination.
  Square from = from_sq(m), to = to_sq(m);
  pos->sideToMove = opposite(pos->sideToMove);
  move_piece(pos, pos->board[to], to, from);
  if (Piece captured = pos->state->capturedPiece) put_piece(pos, captured, to);
  pos->state--;
}

void do_null_move(Position *pos) {
  StackEntry *old = pos->state;
  StackEntry *st = old + 1;
  std::memcpy(static_cast<void *>(st), static_cast<const void *>(old), STACK_COPY_LEADING);
  pos->state = st;
  if (st->enPassant) {
    st->key ^= zob.enpassant[file_of(st->enPassant)];
    st->enPassant = 0;
  }
  st->key ^= zob.side;
  st->halfmoveClock += st->halfmoveClock < 255;
  st->reversiblePlies = 0;
  pos->sideToMove = opposite(pos->sideToMove);
  // The board is unchanged, and so are both kings' blockers and pinners.
  std::memcpy(st->kingBlockers, old->kingBlockers, sizeof(st->kingBlockers));
  std::memcpy(st->kingPinners, old->kingPinners, sizeof(st->kingPinners));
  set_check_squares(pos, st);
}

void undo_null_move(Position *pos) {
  pos->state--;
  pos->sideToMove = opposite(pos->sideToMove);
}

// ---- Static exchange ----

namespace {

// The exchange once stm has captured on `to`: each side in turn takes back
// with its least valuable attacker, or stops when that would lose. `occ` is
// the board without the pieces that have captured, and `swap` what stm
// still stands to lose below the threshold.
[[gnu::noinline]] int see_recaptures(const Position *pos, Square to, Color stm, Bitboard occ,
                                     Bitboard attackers, Value swap) {
  int res = 1;
  const StackEntry *st = pos->state;

  while (true) {
    stm = opposite(stm);
    attackers &= occ;
    Bitboard mine = attackers & pieces_c(pos, stm);
    if (!mine) break;

    // Pinned pieces stay out while a pinner is still on the board.
    if ((mine & st->kingBlockers[stm]) && (st->kingPinners[stm] & occ)) {
      mine &= ~st->kingBlockers[stm];
      if (!mine) break;
    }

    res ^= 1;

    PieceType pt;
    Bitboard bb = 0;
    for (pt = PAWN; pt < KING; pt++)
      if ((bb = mine & pieces_p(pos, pt))) break;

    if (pt == KING)
      // The king may capture only when nothing defends the square.
      return (attackers & ~pieces_c(pos, stm)) ? res ^ 1 : res;

    swap = PieceValue[MG][pt] - swap;
    if (swap < res) break;
    occ ^= bb & -bb;
    if (pt == PAWN || pt == BISHOP)
      attackers |= bishop_attacks(to, occ) & pieces_pp(pos, BISHOP, QUEEN);
    else if (pt == ROOK)
      attackers |= rook_attacks(to, occ) & pieces_pp(pos, ROOK, QUEEN);
    else if (pt == QUEEN)
      attackers |= (bishop_attacks(to, occ) & pieces_pp(pos, BISHOP, QUEEN)) |
                   (rook_attacks(to, occ) & pieces_pp(pos, ROOK, QUEEN));
  }
  return res;
}

}  // namespace

int see_exchange(const Position *pos, Square from, Square to, Value swap) {
  // Most moves that get here cannot be taken back at all: settle them
  // before the exchange itself is set up.
  Bitboard occ = pieces(pos) ^ sq_bb(from) ^ sq_bb(to);
  Color stm = color_of(pos->board[from]);
  Bitboard attackers = square_attackers(pos, to, occ) & occ;
  if (!(attackers & pieces_c(pos, opposite(stm)))) return 1;
  return see_recaptures(pos, to, stm, occ, attackers, swap);
}

// ---- Draws by rule and upcoming repetitions ----

int draw_by_rule_scan(Position *pos) {
  StackEntry *st = pos->state;

  // Fifty moves without capture or pawn move, unless mate came on the
  // hundredth ply.
  if (st->halfmoveClock > 99) {
    if (!st->checkers) return 1;
    ExtMove *list = (st - 1)->endMoves;
    return generate_legal(pos, list) != list;
  }

  for (int i = 4; i <= st->reversiblePlies; i += 2)
    if ((st - i)->key == st->key) return 1;
  return 0;
}

int has_game_cycle(const Position *pos, int ply) {
  const StackEntry *st = pos->state;
  int end = st->reversiblePlies;
  if (end < 3) return 0;

  Key originalKey = st->key;
  for (int i = 3; i <= end; i += 2) {
    const StackEntry *stp = st - i;
    Key diff = originalKey ^ stp->key;
    int j = cuckoo_h1(diff);
    if (cuckoo[j] != diff) {
      j = cuckoo_h2(diff);
      if (cuckoo[j] != diff) continue;
    }
    Move move = cuckooMove[j];
    Square s1 = from_sq(move), s2 = to_sq(move);
    if (BetweenBB[s1][s2] & pieces(pos)) continue;
    if (ply > i) return 1;
    // The position lies at or before the root: the move must be ours.
    Piece pc = pos->board[s1] ? pos->board[s1] : pos->board[s2];
    if (color_of(pc) != pos->sideToMove) continue;
    return 1;
  }
  return 0;
}
