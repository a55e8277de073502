// Korvale: evaluation and scaling functions of known endings.
#include "endgame.h"

#include <algorithm>
#include <cstring>

#include "bitbase.h"
#include "movegen.h"
#include "pawns.h"

Key endgame_keys[ENDGAME_FUNC_COUNT][2];

namespace {

// Bonus for driving the weak king to the edge of the board.
constexpr int PushToEdges[64] = {
    100, 90, 80, 70, 70, 80, 90, 100,
     90, 70, 60, 50, 50, 60, 70,  90,
     80, 60, 40, 30, 30, 40, 60,  80,
     70, 50, 30, 20, 20, 30, 50,  70,
     70, 50, 30, 20, 20, 30, 50,  70,
     80, 60, 40, 30, 30, 40, 60,  80,
     90, 70, 60, 50, 50, 60, 70,  90,
    100, 90, 80, 70, 70, 80, 90, 100,
};

// Bonus for driving the weak king toward a1 or h8, the corners where a
// dark-squared bishop and a knight can mate.
constexpr int PushToCorners[64] = {
    6400, 6080, 5760, 5440, 5120, 4800, 4480, 4160,
    6080, 5760, 5440, 5120, 4800, 4480, 4160, 4480,
    5760, 5440, 4960, 4480, 4480, 4000, 4480, 4800,
    5440, 5120, 4480, 3840, 3520, 4480, 4800, 5120,
    5120, 4800, 4480, 3520, 3840, 4480, 5120, 5440,
    4800, 4480, 4000, 4480, 4480, 4960, 5440, 5760,
    4480, 4160, 4480, 4800, 5120, 5440, 5760, 6080,
    4160, 4480, 4800, 5120, 5440, 5760, 6080, 6400,
};

// By distance: the attacking king belongs close to the defender, the
// defending knight close to its own king.
constexpr int PushClose[8] = {0, 0, 100, 80, 60, 40, 20, 10};
constexpr int PushAway[8] = {0, 5, 20, 40, 60, 80, 90, 100};

// Drawing chances of KRPPKRP when the defending king blocks both pawns, by
// the relative rank of the more advanced pawn.
constexpr int KRPPKRPScaleFactors[8] = {0, 9, 10, 14, 21, 44, 0, 0};

inline bool opposite_colours(Square a, Square b) { return square_colour(a) != square_colour(b); }

inline Value non_pawn(const Position *pos, Color c) { return non_pawn_material_c(pos, c); }

// Maps a square so that the strong side is White with its pawn on files a
// to d, which halves the cases the pawn endings must know.
inline Square normalize(const Position *pos, Color strongSide, Square sq) {
  if (file_of(square_of(pos, strongSide, PAWN)) >= FILE_E) sq ^= 7;
  if (strongSide == BLACK) sq ^= 56;
  return sq;
}

inline int from_side_to_move(const Position *pos, Color strongSide, int r) {
  return strongSide == side_to_move(pos) ? r : -r;
}

}  // namespace

void endgames_init() {
  for (int i = 0; i < ENDGAME_FUNC_COUNT; i++) {
    if (!Endgames[i].material) continue;
    Key first = 0, second = 0;
    for (const char *c = Endgames[i].material; *c; c++) {
      Piece pc = Piece(std::strchr(PieceToChar + 1, *c) - PieceToChar);
      first += matKey[pc];
      second += matKey[pc ^ 8];
    }
    endgame_keys[i][0] = first;
    endgame_keys[i][1] = second;
  }
}

// Enough material against a bare king: push the king to the edge and bring
// ours close. The known-win bonus goes only where mate can be forced.
int EvaluateKXK(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  if (side_to_move(pos) == weakSide) {
    ExtMove list[MAX_MOVES];
    if (generate_legal(pos, list) == list) return VALUE_DRAW;
  }

  const Square winnerKsq = king_square(pos, strongSide);
  const Square loserKsq = king_square(pos, weakSide);
  int r = non_pawn(pos, strongSide) + PawnValueEg * piece_count_cp(pos, strongSide, PAWN) +
          PushToEdges[loserKsq] + PushClose[distance(winnerKsq, loserKsq)];

  const Bitboard bishops = pieces_cp(pos, strongSide, BISHOP);
  if (pieces_cpp(pos, strongSide, QUEEN, ROOK) ||
      (bishops && pieces_cp(pos, strongSide, KNIGHT)) ||
      ((bishops & DarkSquares) && (bishops & ~DarkSquares)))
    r = std::min(r + VALUE_KNOWN_WIN, VALUE_MATE_IN_MAX_PLY - 1);

  return from_side_to_move(pos, strongSide, r);
}

// King and pawn against king: the bitbase knows the answer exactly.
int EvaluateKPK(const Position *pos, Color strongSide) {
  const Square wksq = normalize(pos, strongSide, king_square(pos, strongSide));
  const Square bksq = normalize(pos, strongSide, king_square(pos, opposite(strongSide)));
  const Square psq = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  const Color us = strongSide == side_to_move(pos) ? WHITE : BLACK;

  if (!bitbases_probe(wksq, psq, bksq, us)) return VALUE_DRAW;
  return from_side_to_move(pos, strongSide, VALUE_KNOWN_WIN + PawnValueEg + rank_of(psq));
}

// Two knights cannot force mate against a bare king.
int EvaluateKNNK(const Position *, Color) { return VALUE_DRAW; }

// With a defending pawn on the board, two knights can mate: the pawn takes
// away the stalemate.
int EvaluateKNNKP(const Position *pos, Color strongSide) {
  const int r = 2 * KnightValueEg - PawnValueEg + PushToEdges[king_square(pos, opposite(strongSide))];
  return from_side_to_move(pos, strongSide, r);
}

// Bishop and knight mate only in a corner of the bishop's colour.
int EvaluateKBNK(const Position *pos, Color strongSide) {
  Square winnerKsq = king_square(pos, strongSide);
  Square loserKsq = king_square(pos, opposite(strongSide));
  // The table favours the dark corners; a light bishop sees them mirrored.
  if (!square_colour(square_of(pos, strongSide, BISHOP))) {
    winnerKsq ^= 56;
    loserKsq ^= 56;
  }
  const int r = VALUE_KNOWN_WIN + PushClose[distance(winnerKsq, loserKsq)] + PushToCorners[loserKsq];
  return from_side_to_move(pos, strongSide, r);
}

// Rook against pawn: a win unless the defending king escorts its pawn far
// enough before the attacking king arrives.
int EvaluateKRKP(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square wksq = relative_square(strongSide, king_square(pos, strongSide));
  const Square bksq = relative_square(strongSide, king_square(pos, weakSide));
  const Square rsq = relative_square(strongSide, square_of(pos, strongSide, ROOK));
  const Square psq = relative_square(strongSide, square_of(pos, weakSide, PAWN));
  const Square queeningSq = make_square(file_of(psq), RANK_1);
  const int weakToMove = side_to_move(pos) == weakSide;
  int r;

  if (ForwardFileBB[WHITE][wksq] & sq_bb(psq))
    // Our king stands in front of the pawn.
    r = RookValueEg - distance(wksq, psq);
  else if (distance(bksq, psq) >= 3 + weakToMove && distance(bksq, rsq) >= 3)
    // Their king is too far from its pawn and our rook to help.
    r = RookValueEg - distance(wksq, psq);
  else if (rank_of(bksq) <= RANK_3 && distance(bksq, psq) == 1 && rank_of(wksq) >= RANK_4 &&
           distance(wksq, psq) > 2 + !weakToMove)
    // An advanced pawn escorted by its king while ours is far away.
    r = 80 - 8 * distance(wksq, psq);
  else
    r = 200 - 8 * (distance(wksq, psq - 8) - distance(bksq, psq - 8) - distance(psq, queeningSq));

  return from_side_to_move(pos, strongSide, r);
}

// Rook against bishop is usually a draw; push the king to the edge anyway.
int EvaluateKRKB(const Position *pos, Color strongSide) {
  return from_side_to_move(pos, strongSide, PushToEdges[king_square(pos, opposite(strongSide))]);
}

// Rook against knight: the chances grow when the knight is cut off from
// its king.
int EvaluateKRKN(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square bksq = king_square(pos, weakSide);
  const Square bnsq = square_of(pos, weakSide, KNIGHT);
  return from_side_to_move(pos, strongSide, PushToEdges[bksq] + PushAway[distance(bksq, bnsq)]);
}

// Queen against pawn wins, except against a pawn on the seventh rank of a
// rook or bishop file that its king supports: there stalemate tricks draw.
int EvaluateKQKP(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square winnerKsq = king_square(pos, strongSide);
  const Square loserKsq = king_square(pos, weakSide);
  const Square psq = square_of(pos, weakSide, PAWN);

  int r = PushClose[distance(winnerKsq, loserKsq)];
  if (relative_rank_of(weakSide, psq) != RANK_7 || distance(loserKsq, psq) != 1 ||
      ((FileABB | FileBB[FILE_C] | FileBB[FILE_F] | FileHBB) & sq_bb(psq)) == 0)
    r += QueenValueEg - PawnValueEg;

  return from_side_to_move(pos, strongSide, r);
}

// Queen against rook is a win that needs the king pushed to the edge.
int EvaluateKQKR(const Position *pos, Color strongSide) {
  const Square winnerKsq = king_square(pos, strongSide);
  const Square loserKsq = king_square(pos, opposite(strongSide));
  const int r = QueenValueEg - RookValueEg + PushToEdges[loserKsq] + PushClose[distance(winnerKsq, loserKsq)];
  return from_side_to_move(pos, strongSide, r);
}

// Bishop and pawns: a rook pawn with the wrong bishop, or a blocked knight
// pawn pair on the defender's second rank, holds the draw.
int ScaleKBPsK(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Bitboard pawns = pieces_cp(pos, strongSide, PAWN);
  const File pawnsFile = file_of(lsb(pawns));

  if ((pawnsFile == FILE_A || pawnsFile == FILE_H) && !(pawns & ~FileBB[pawnsFile])) {
    const Square bishopSq = square_of(pos, strongSide, BISHOP);
    const Square queeningSq = relative_square(strongSide, make_square(pawnsFile, RANK_8));
    if (opposite_colours(queeningSq, bishopSq) && distance(queeningSq, king_square(pos, weakSide)) <= 1)
      return SCALE_FACTOR_DRAW;
  }

  if ((pawnsFile == FILE_B || pawnsFile == FILE_G) && !(pieces_p(pos, PAWN) & ~FileBB[pawnsFile]) &&
      non_pawn(pos, weakSide) == 0 && piece_count_cp(pos, weakSide, PAWN) >= 1) {
    const Bitboard weakPawns = pieces_cp(pos, weakSide, PAWN);
    const Square weakPawnSq = weakSide == BLACK ? msb(weakPawns) : lsb(weakPawns);
    const Square strongKsq = king_square(pos, strongSide);
    const Square weakKsq = king_square(pos, weakSide);
    const Square bishopSq = square_of(pos, strongSide, BISHOP);

    if (relative_rank_of(strongSide, weakPawnSq) == RANK_7 &&
        (pawns & sq_bb(weakPawnSq + pawn_push(weakSide))) &&
        (opposite_colours(bishopSq, weakPawnSq) || piece_count_cp(pos, strongSide, PAWN) == 1)) {
      const int strongKingDist = distance(weakPawnSq, strongKsq);
      const int weakKingDist = distance(weakPawnSq, weakKsq);
      if (relative_rank_of(strongSide, weakKsq) >= RANK_7 && weakKingDist <= 2 &&
          weakKingDist <= strongKingDist)
        return SCALE_FACTOR_DRAW;
    }
  }
  return SCALE_FACTOR_NONE;
}

// Queen against rook and pawns: a rook on its third rank defended by a
// pawn next to its king forms a fortress.
int ScaleKQKRPs(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square ksq = king_square(pos, weakSide);
  const Square rsq = square_of(pos, weakSide, ROOK);

  if (relative_rank_of(weakSide, ksq) <= RANK_2 &&
      relative_rank_of(weakSide, king_square(pos, strongSide)) >= RANK_4 &&
      relative_rank_of(weakSide, rsq) == RANK_3 &&
      (pieces_cp(pos, weakSide, PAWN) & PseudoAttacks[KING][ksq] & PawnAttacks[strongSide][rsq]))
    return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

// Rook and pawn against rook: the classical drawing set-ups (the defending
// king in front of the pawn, the rook checking from behind or from the
// side) and the won ones (the rook behind a far-advanced pawn).
int ScaleKRPKR(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square wksq = normalize(pos, strongSide, king_square(pos, strongSide));
  const Square bksq = normalize(pos, strongSide, king_square(pos, weakSide));
  const Square wrsq = normalize(pos, strongSide, square_of(pos, strongSide, ROOK));
  const Square wpsq = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  const Square brsq = normalize(pos, strongSide, square_of(pos, weakSide, ROOK));

  const File f = file_of(wpsq);
  const Rank r = rank_of(wpsq);
  const Square queeningSq = make_square(f, RANK_8);
  const int tempo = side_to_move(pos) == strongSide;

  // The defending king holds the queening square and the rook guards the
  // sixth rank (the Philidor position).
  if (r <= RANK_5 && distance(bksq, queeningSq) <= 1 && wksq <= SQ_H5 &&
      (rank_of(brsq) == RANK_6 || (r <= RANK_3 && rank_of(wrsq) != RANK_6)))
    return SCALE_FACTOR_DRAW;

  // After the pawn reached the sixth rank the rook checks from behind.
  if (r == RANK_6 && distance(bksq, queeningSq) <= 1 && rank_of(wksq) + tempo <= RANK_6 &&
      (rank_of(brsq) == RANK_1 || (!tempo && file_distance(brsq, wpsq) >= 3)))
    return SCALE_FACTOR_DRAW;

  if (r >= RANK_6 && bksq == queeningSq && rank_of(brsq) == RANK_1 &&
      (!tempo || distance(wksq, wpsq) >= 2))
    return SCALE_FACTOR_DRAW;

  // White pawn on a7, rook in front of it on a8, the black king on g7 or
  // h7 and the black rook behind the pawn.
  if (wpsq == SQ_A7 && wrsq == SQ_A8 && (bksq == SQ_H7 || bksq == SQ_G7) && file_of(brsq) == FILE_A &&
      (rank_of(brsq) <= RANK_3 || file_of(wksq) >= FILE_D || rank_of(wksq) <= RANK_5))
    return SCALE_FACTOR_DRAW;

  // The defending king blocks the pawn and the attacking king is far away.
  if (r <= RANK_5 && bksq == wpsq + 8 && distance(wksq, wpsq) - tempo >= 2 &&
      distance(wksq, brsq) - tempo >= 2)
    return SCALE_FACTOR_DRAW;

  // The pawn on the seventh with the rook behind it and our king near the
  // queening square: a win.
  if (r == RANK_7 && f != FILE_A && file_of(wrsq) == f && wrsq != queeningSq &&
      distance(wksq, queeningSq) < distance(bksq, queeningSq) - 2 + tempo &&
      distance(wksq, queeningSq) < distance(bksq, wrsq) + tempo)
    return SCALE_FACTOR_MAX - 2 * distance(wksq, queeningSq);

  // Likewise with the pawn further back, when our king supports it and
  // their king cannot attack the rook.
  if (f != FILE_A && file_of(wrsq) == f && wrsq < wpsq &&
      distance(wksq, queeningSq) < distance(bksq, queeningSq) - 2 + tempo &&
      distance(wksq, wpsq + 8) < distance(bksq, wpsq + 8) - 2 + tempo &&
      (distance(bksq, wrsq) + tempo >= 3 ||
       (distance(wksq, queeningSq) < distance(bksq, wrsq) + tempo &&
        distance(wksq, wpsq + 8) < distance(bksq, wrsq) + tempo)))
    return SCALE_FACTOR_MAX - 8 * distance(wpsq, queeningSq) - 2 * distance(wksq, queeningSq);

  // A pawn still far back with the defending king in front of it.
  if (r <= RANK_4 && bksq > wpsq) {
    if (file_of(bksq) == file_of(wpsq)) return 10;
    if (file_distance(bksq, wpsq) == 1 && distance(wksq, bksq) > 2) return 24 - 2 * distance(wksq, bksq);
  }
  return SCALE_FACTOR_NONE;
}

// Rook and rook pawn against bishop: drawish when the defending king
// reaches the corner or the bishop controls the pawn's path.
int ScaleKRPKB(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  if (!(pieces_p(pos, PAWN) & (FileABB | FileHBB))) return SCALE_FACTOR_NONE;

  const Square ksq = king_square(pos, weakSide);
  const Square bsq = square_of(pos, weakSide, BISHOP);
  const Square psq = square_of(pos, strongSide, PAWN);
  const Rank rk = relative_rank_of(strongSide, psq);
  const int push = pawn_push(strongSide);

  // The pawn on its fifth rank with a bishop of its colour: if the king
  // reaches the corner the position is close to a draw.
  if (rk == RANK_5 && !opposite_colours(bsq, psq)) {
    const int d = distance(psq + 3 * push, ksq);
    if (d <= 2 && !(d == 0 && ksq == king_square(pos, strongSide) + 2 * push)) return 24;
    return 48;
  }

  // The pawn on the sixth with the king in front and the bishop guarding
  // the square before the pawn from afar.
  if (rk == RANK_6 && distance(psq + 2 * push, ksq) <= 1 && (PseudoAttacks[BISHOP][bsq] & sq_bb(psq + push)) &&
      file_distance(bsq, psq) >= 2)
    return 8;

  return SCALE_FACTOR_NONE;
}

// Two pawns against one with rooks: drawish when neither pawn is passed
// and the defending king stands in front of both.
int ScaleKRPPKRP(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const uint8_t *pl = piece_list(pos, make_piece(strongSide, PAWN));
  const Square wpsq1 = pl[0], wpsq2 = pl[1];
  const Square bksq = king_square(pos, weakSide);
  const Bitboard weakPawns = pieces_cp(pos, weakSide, PAWN);

  if (!(weakPawns & PassedPawnSpan[strongSide][wpsq1]) || !(weakPawns & PassedPawnSpan[strongSide][wpsq2]))
    return SCALE_FACTOR_NONE;

  const Rank r = std::max(relative_rank_of(strongSide, wpsq1), relative_rank_of(strongSide, wpsq2));
  if (file_distance(bksq, wpsq1) <= 1 && file_distance(bksq, wpsq2) <= 1 &&
      relative_rank_of(strongSide, bksq) > r)
    return KRPPKRPScaleFactors[r];

  return SCALE_FACTOR_NONE;
}

// Bishop and pawn against bishop: a draw when the defending king blocks the
// pawn on a square the attacking bishop cannot reach, and with bishops of
// opposite colours.
int ScaleKBPKB(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square psq = square_of(pos, strongSide, PAWN);
  const Square strongBishopSq = square_of(pos, strongSide, BISHOP);
  const Square weakBishopSq = square_of(pos, weakSide, BISHOP);
  const Square weakKsq = king_square(pos, weakSide);

  if ((ForwardFileBB[strongSide][psq] & sq_bb(weakKsq)) &&
      (opposite_colours(weakKsq, strongBishopSq) || relative_rank_of(strongSide, weakKsq) <= RANK_6))
    return SCALE_FACTOR_DRAW;

  if (opposite_colours(strongBishopSq, weakBishopSq)) return SCALE_FACTOR_DRAW;

  return SCALE_FACTOR_NONE;
}

// Bishop and two pawns against a bishop of the same colour: a draw when
// the defending king and bishop blockade the pawns.
int ScaleKBPPKB(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square wbsq = square_of(pos, strongSide, BISHOP);
  const Square bbsq = square_of(pos, weakSide, BISHOP);
  if (!opposite_colours(wbsq, bbsq)) {
    const Square ksq = king_square(pos, weakSide);
    const uint8_t *pl = piece_list(pos, make_piece(strongSide, PAWN));
    const Square psq1 = pl[0], psq2 = pl[1];
    Square blockSq1, blockSq2;

    if (relative_rank_of(strongSide, psq1) > relative_rank_of(strongSide, psq2)) {
      blockSq1 = psq1 + pawn_push(strongSide);
      blockSq2 = make_square(file_of(psq2), rank_of(psq1));
    } else {
      blockSq1 = psq2 + pawn_push(strongSide);
      blockSq2 = make_square(file_of(psq1), rank_of(psq2));
    }

    switch (file_distance(psq1, psq2)) {
      case 0:
        // Doubled pawns: the king in front of both on the other colour.
        if (file_of(ksq) == file_of(blockSq1) &&
            relative_rank_of(strongSide, ksq) >= relative_rank_of(strongSide, blockSq1) &&
            opposite_colours(ksq, wbsq))
          return SCALE_FACTOR_DRAW;
        return SCALE_FACTOR_NONE;

      case 1:
        // Adjacent pawns: the king blocks one, the bishop the other.
        if (ksq == blockSq1 && opposite_colours(ksq, wbsq) &&
            (bbsq == blockSq2 || (bishop_attacks(blockSq2, pieces(pos)) & pieces_cp(pos, weakSide, BISHOP)) ||
             rank_distance(psq1, psq2) >= 2))
          return SCALE_FACTOR_DRAW;
        if (ksq == blockSq2 && opposite_colours(ksq, wbsq) &&
            (bbsq == blockSq1 || (bishop_attacks(blockSq1, pieces(pos)) & pieces_cp(pos, weakSide, BISHOP))))
          return SCALE_FACTOR_DRAW;
        return SCALE_FACTOR_NONE;

      default:
        // Pawns far apart: the defence cannot cover both.
        return SCALE_FACTOR_NONE;
    }
  }
  return SCALE_FACTOR_NONE;
}

// Bishop and pawn against knight: the king in front of the pawn on a
// square the bishop cannot attack draws.
int ScaleKBPKN(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square psq = square_of(pos, strongSide, PAWN);
  const Square strongBishopSq = square_of(pos, strongSide, BISHOP);
  const Square weakKsq = king_square(pos, weakSide);

  if ((ForwardFileBB[strongSide][psq] & sq_bb(weakKsq)) &&
      (opposite_colours(weakKsq, strongBishopSq) || relative_rank_of(strongSide, weakKsq) <= RANK_6))
    return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

// Knight and rook pawn on the seventh with the defending king in the
// corner: a draw.
int ScaleKNPK(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square psq = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  const Square weakKsq = normalize(pos, strongSide, king_square(pos, weakSide));

  if (psq == SQ_A7 && distance(SQ_A8, weakKsq) <= 1) return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

// Knight and pawn against bishop: the bishop controlling the pawn's path
// holds, the more so the nearer the defending king.
int ScaleKNPKB(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square psq = square_of(pos, strongSide, PAWN);
  const Square bsq = square_of(pos, weakSide, BISHOP);
  const Square weakKsq = king_square(pos, weakSide);

  if (ForwardFileBB[strongSide][psq] & bishop_attacks(bsq, pieces(pos))) return distance(weakKsq, psq);
  return SCALE_FACTOR_NONE;
}

// Pawns on one rook file against a bare king in front of them: a draw.
int ScaleKPsK(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square ksq = king_square(pos, weakSide);
  const Bitboard pawns = pieces_cp(pos, strongSide, PAWN);

  if (!(pawns & ~ForwardRanksBB[weakSide][rank_of(ksq)]) && !((pawns & ~FileABB) && (pawns & ~FileHBB)) &&
      file_distance(ksq, lsb(pawns)) <= 1)
    return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

// Pawn against pawn: if the strong side's pawn wins without the enemy pawn
// on the board, the enemy pawn rarely changes that, and if it does not win
// the position is drawish. Advanced central pawns are left to the search.
int ScaleKPKP(const Position *pos, Color strongSide) {
  const Color weakSide = opposite(strongSide);
  const Square wksq = normalize(pos, strongSide, king_square(pos, strongSide));
  const Square bksq = normalize(pos, strongSide, king_square(pos, weakSide));
  const Square psq = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  const Color us = strongSide == side_to_move(pos) ? WHITE : BLACK;

  if (rank_of(psq) >= RANK_5 && file_of(psq) != FILE_A) return SCALE_FACTOR_NONE;
  return bitbases_probe(wksq, psq, bksq, us) ? SCALE_FACTOR_NONE : SCALE_FACTOR_DRAW;
}

// ---- The table of known endings ----

constexpr bool Evaluates = false, Scales = true;

constexpr Endgame Endgames[ENDGAME_FUNC_COUNT] = {
    {nullptr, nullptr, Evaluates},
    // Evaluations, by exact material.
    {"KPk", EvaluateKPK, Evaluates},
    {"KNNk", EvaluateKNNK, Evaluates},
    {"KNNkp", EvaluateKNNKP, Evaluates},
    {"KBNk", EvaluateKBNK, Evaluates},
    {"KRkp", EvaluateKRKP, Evaluates},
    {"KRkb", EvaluateKRKB, Evaluates},
    {"KRkn", EvaluateKRKN, Evaluates},
    {"KQkp", EvaluateKQKP, Evaluates},
    {"KQkr", EvaluateKQKR, Evaluates},
    // Enough material against a bare king.
    {nullptr, EvaluateKXK, Evaluates},
    // Scaling functions, by exact material.
    {"KNPk", ScaleKNPK, Scales},
    {"KNPkb", ScaleKNPKB, Scales},
    {"KRPkr", ScaleKRPKR, Scales},
    {"KRPkb", ScaleKRPKB, Scales},
    {"KBPkb", ScaleKBPKB, Scales},
    {"KBPkn", ScaleKBPKN, Scales},
    {"KBPPkb", ScaleKBPPKB, Scales},
    {"KRPPkrp", ScaleKRPPKRP, Scales},
    // Scaling functions chosen by rule: bishop and pawns, queen against
    // rook and pawns, pawns only, one pawn each.
    {nullptr, ScaleKBPsK, Scales},
    {nullptr, ScaleKQKRPs, Scales},
    {nullptr, ScaleKPsK, Scales},
    {nullptr, ScaleKPKP, Scales},
};

static_assert(Endgames[EVAL_KXK].func == EvaluateKXK && Endgames[SCALE_KBPSK].func == ScaleKBPsK &&
                  Endgames[SCALE_KQKRPS].func == ScaleKQKRPs && Endgames[SCALE_KPSK].func == ScaleKPsK &&
                  Endgames[SCALE_KPKP].func == ScaleKPKP,
              "the codes chosen by rule name their rows of the table");
