// Korvale: the move generators. Moves are written in a fixed order (pawn
// pushes, promotions, pawn captures, en passant, then knights, bishops,
// rooks, queens and the king in piece-list order, each destination set
// lowest square first), because the move picker breaks ties by that order.
#include "movegen.h"

#include <initializer_list>

namespace {

enum GenType { CAPTURES, QUIETS, QUIET_CHECKS, EVASIONS, NON_EVASIONS };

// The pieces of a generator are folded into each public generator: one
// call per list instead of one per piece type.
#define KORVALE_GEN_INLINE [[gnu::always_inline]] inline

inline ExtMove *emit(ExtMove *list, Move m) {
  (list++)->move = m;
  return list;
}

// Promotions onto `to` by a pawn arriving with `step`: which pieces each
// generator hands out, always in the order queen, rook, bishop, knight.
template <GenType Type>
inline ExtMove *make_promotions(ExtMove *list, Square to, int step, Square ksq) {
  Square from = to - step;
  if constexpr (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS)
    list = emit(list, make_promotion(from, to, QUEEN));
  if constexpr (Type == QUIETS || Type == EVASIONS || Type == NON_EVASIONS) {
    list = emit(list, make_promotion(from, to, ROOK));
    list = emit(list, make_promotion(from, to, BISHOP));
    list = emit(list, make_promotion(from, to, KNIGHT));
  }
  if constexpr (Type == QUIET_CHECKS)
    if (PseudoAttacks[KNIGHT][to] & sq_bb(ksq)) list = emit(list, make_promotion(from, to, KNIGHT));
  (void)ksq;
  return list;
}

template <Color Us, GenType Type>
KORVALE_GEN_INLINE ExtMove *generate_pawn_moves(const Position *pos, ExtMove *list, Bitboard target) {
  constexpr Color Them = opposite(Us);
  constexpr Bitboard TRank7BB = Us == WHITE ? rank_bb(RANK_7) : rank_bb(RANK_2);
  constexpr Bitboard TRank3BB = Us == WHITE ? rank_bb(RANK_3) : rank_bb(RANK_6);
  constexpr int Up = pawn_push(Us);
  constexpr int Step9 = Us == WHITE ? 9 : -9;
  constexpr int Step7 = Us == WHITE ? 7 : -7;

  const StackEntry *st = pos->state;
  Square ksq = st->enemyKing;
  Bitboard pawns = pieces_cp(pos, Us, PAWN);
  Bitboard pawnsOn7 = pawns & TRank7BB;
  Bitboard pawnsNotOn7 = pawns & ~TRank7BB;
  Bitboard enemies = Type == EVASIONS ? pieces_c(pos, Them) & target
                     : Type == CAPTURES ? target
                                        : pieces_c(pos, Them);
  Bitboard emptySquares = 0;

  // Single pushes first, then double pushes.
  if constexpr (Type != CAPTURES) {
    emptySquares = Type == QUIETS || Type == QUIET_CHECKS ? target : ~pieces(pos);
    Bitboard b1 = shift_forward(Us, pawnsNotOn7) & emptySquares;
    Bitboard b2 = shift_forward(Us, b1 & TRank3BB) & emptySquares;

    if constexpr (Type == EVASIONS) {
      b1 &= target;
      b2 &= target;
    }

    if constexpr (Type == QUIET_CHECKS) {
      // Pushes onto squares that attack the king, and pushes of pawns that
      // uncover a check by leaving the line to the king.
      b1 &= st->checkSquares[PAWN];
      b2 &= st->checkSquares[PAWN];
      Bitboard dcPawns = pawnsNotOn7 & st->kingBlockers[Them] & ~FileBB[file_of(ksq)];
      if (dcPawns) {
        Bitboard dc1 = shift_forward(Us, dcPawns) & emptySquares & ~FileBB[file_of(ksq)];
        Bitboard dc2 = shift_forward(Us, dc1 & TRank3BB) & emptySquares;
        b1 |= dc1;
        b2 |= dc2;
      }
    }

    while (b1) {
      Square to = pop_lsb(&b1);
      list = emit(list, make_move(to - Up, to));
    }
    while (b2) {
      Square to = pop_lsb(&b2);
      list = emit(list, make_move(to - 2 * Up, to));
    }
  }

  // Promotions: captures towards +9, captures towards +7, then pushes.
  if (pawnsOn7 && (Type != EVASIONS || (target & (Us == WHITE ? Rank8BB : Rank1BB)))) {
    if constexpr (Type == CAPTURES) emptySquares = ~pieces(pos);
    if constexpr (Type == EVASIONS) emptySquares &= target;

    Bitboard b1 = shift_capture9(Us, pawnsOn7) & enemies;
    Bitboard b2 = shift_capture7(Us, pawnsOn7) & enemies;
    Bitboard b3 = shift_forward(Us, pawnsOn7) & emptySquares;

    while (b1) list = make_promotions<Type>(list, pop_lsb(&b1), Step9, ksq);
    while (b2) list = make_promotions<Type>(list, pop_lsb(&b2), Step7, ksq);
    while (b3) list = make_promotions<Type>(list, pop_lsb(&b3), Up, ksq);
  }

  // Ordinary captures and en passant.
  if constexpr (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS) {
    Bitboard b1 = shift_capture9(Us, pawnsNotOn7) & enemies;
    Bitboard b2 = shift_capture7(Us, pawnsNotOn7) & enemies;
    while (b1) {
      Square to = pop_lsb(&b1);
      list = emit(list, make_move(to - Step9, to));
    }
    while (b2) {
      Square to = pop_lsb(&b2);
      list = emit(list, make_move(to - Step7, to));
    }

    if (st->enPassant) {
      Square ep = st->enPassant;
      // In check, en passant helps only when the checker is the pawn that
      // has just advanced two squares.
      if (Type == EVASIONS && !(target & sq_bb(ep - Up))) return list;
      Bitboard b = pawnsNotOn7 & PawnAttacks[Them][ep];
      while (b) list = emit(list, make_special(EN_PASSANT, pop_lsb(&b), ep));
    }
  }
  return list;
}

template <PieceType Pt, bool Checks, bool FewTargets>
KORVALE_GEN_INLINE ExtMove *generate_piece_moves(const Position *pos, ExtMove *list, Color us, Bitboard target) {
  const StackEntry *st = pos->state;
  Bitboard dc = Checks ? st->kingBlockers[opposite(us)] & pieces_c(pos, us) : 0;
  Bitboard occ = pieces(pos);

  for (const uint8_t *pl = piece_list(pos, make_piece(us, Pt)); *pl != SQ_NONE; pl++) {
    Square from = *pl;
    if constexpr (Checks) {
      // Discovered-check candidates were generated already; sliders that
      // cannot reach a checking square even on an empty board are skipped.
      if ((Pt == BISHOP || Pt == ROOK || Pt == QUEEN) &&
          !(PseudoAttacks[Pt][from] & target & st->checkSquares[Pt]))
        continue;
      if (dc & sq_bb(from)) continue;
    }
    if constexpr (FewTargets && Pt != KNIGHT)
      // A check is answered on a few squares only: a slider whose lines
      // over an empty board miss them all is spared the occupancy look-up.
      if (!(PseudoAttacks[Pt][from] & target)) continue;
    Bitboard b = piece_attacks(Pt, from, occ) & target;
    if constexpr (Checks) b &= st->checkSquares[Pt];
    while (b) list = emit(list, make_move(from, pop_lsb(&b)));
  }
  return list;
}

template <Color Us>
KORVALE_GEN_INLINE ExtMove *generate_castling(const Position *pos, ExtMove *list) {
  if (!can_castle(pos, Us == WHITE ? WHITE_OO | WHITE_OOO : BLACK_OO | BLACK_OOO)) return list;
  Square ksq = king_square(pos, Us);
  for (int cr : {king_side_right(Us), queen_side_right(Us)})
    if (can_castle(pos, cr) && !castling_impeded(pos, cr))
      list = emit(list, make_special(CASTLING, ksq, castling_rook_square(pos, cr)));
  return list;
}

template <Color Us, GenType Type>
KORVALE_GEN_INLINE ExtMove *generate_all(const Position *pos, ExtMove *list, Bitboard target) {
  list = generate_pawn_moves<Us, Type>(pos, list, target);
  list = generate_piece_moves<KNIGHT, Type == QUIET_CHECKS, Type == EVASIONS>(pos, list, Us, target);
  list = generate_piece_moves<BISHOP, Type == QUIET_CHECKS, Type == EVASIONS>(pos, list, Us, target);
  list = generate_piece_moves<ROOK, Type == QUIET_CHECKS, Type == EVASIONS>(pos, list, Us, target);
  list = generate_piece_moves<QUEEN, Type == QUIET_CHECKS, Type == EVASIONS>(pos, list, Us, target);

  if constexpr (Type != QUIET_CHECKS && Type != EVASIONS) {
    Square ksq = king_square(pos, Us);
    Bitboard b = PseudoAttacks[KING][ksq] & target;
    while (b) list = emit(list, make_move(ksq, pop_lsb(&b)));
  }
  if constexpr (Type == QUIETS || Type == NON_EVASIONS) list = generate_castling<Us>(pos, list);
  return list;
}

template <GenType Type>
ExtMove *generate(const Position *pos, ExtMove *list) {
  Color us = pos->sideToMove;
  Bitboard target = Type == CAPTURES ? pieces_c(pos, opposite(us))
                    : Type == QUIETS ? ~pieces(pos)
                                     : ~pieces_c(pos, us);
  return us == WHITE ? generate_all<WHITE, Type>(pos, list, target)
                     : generate_all<BLACK, Type>(pos, list, target);
}

}  // namespace

ExtMove *generate_captures(const Position *pos, ExtMove *list) { return generate<CAPTURES>(pos, list); }
ExtMove *generate_quiets(const Position *pos, ExtMove *list) { return generate<QUIETS>(pos, list); }
ExtMove *generate_non_evasions(const Position *pos, ExtMove *list) {
  return generate<NON_EVASIONS>(pos, list);
}

ExtMove *generate_quiet_checks(const Position *pos, ExtMove *list) {
  Color us = pos->sideToMove;
  const StackEntry *st = pos->state;
  Square ksq = st->enemyKing;
  Bitboard empty = ~pieces(pos);
  Bitboard dc = st->kingBlockers[opposite(us)] & pieces_c(pos, us);

  // Pieces whose departure uncovers a check: every move off the line
  // checks; the king must also keep off the lines of the enemy king.
  for (Bitboard b = dc & ~pieces_p(pos, PAWN); b;) {
    Square from = pop_lsb(&b);
    PieceType pt = type_of_p(pos->board[from]);
    Bitboard attacks = piece_attacks(pt, from, pieces(pos)) & empty;
    if (pt == KING) attacks &= ~PseudoAttacks[QUEEN][ksq];
    while (attacks) list = emit(list, make_move(from, pop_lsb(&attacks)));
  }

  return us == WHITE ? generate_all<WHITE, QUIET_CHECKS>(pos, list, empty)
                     : generate_all<BLACK, QUIET_CHECKS>(pos, list, empty);
}

ExtMove *generate_evasions(const Position *pos, ExtMove *list) {
  Color us = pos->sideToMove;
  const StackEntry *st = pos->state;
  Square ksq = king_square(pos, us);
  Bitboard sliderAttacks = 0;
  Bitboard sliders = st->checkers & ~pieces_pp(pos, KNIGHT, PAWN);

  // The king cannot step back along the line of a checking slider.
  while (sliders) {
    Square checksq = pop_lsb(&sliders);
    sliderAttacks |= LineBB[checksq][ksq] ^ sq_bb(checksq);
  }

  Bitboard b = PseudoAttacks[KING][ksq] & ~pieces_c(pos, us) & ~sliderAttacks;
  while (b) list = emit(list, make_move(ksq, pop_lsb(&b)));

  if (more_than_one(st->checkers)) return list;

  // A single check: take the checker or interpose.
  Square checksq = lsb(st->checkers);
  Bitboard target = BetweenBB[checksq][ksq] | sq_bb(checksq);
  return us == WHITE ? generate_all<WHITE, EVASIONS>(pos, list, target)
                     : generate_all<BLACK, EVASIONS>(pos, list, target);
}

ExtMove *generate_legal(const Position *pos, ExtMove *list) {
  Color us = pos->sideToMove;
  Square ksq = king_square(pos, us);
  // Only moves of pinned pieces, king moves (castling included) and en
  // passant can be illegal here: every other move passes is_legal at once.
  Bitboard suspects = (pos->state->kingBlockers[us] & pieces_c(pos, us)) | sq_bb(ksq);
  ExtMove *cur = list;
  ExtMove *end = pos->state->checkers ? generate_evasions(pos, list) : generate_non_evasions(pos, list);

  // A rejected move is replaced by the last one of the list.
  while (cur != end) {
    Move m = cur->move;
    if (((suspects & sq_bb(from_sq(m))) || type_of_m(m) == EN_PASSANT) && !is_legal(pos, m))
      cur->move = (--end)->move;
    else
      ++cur;
  }
  return end;
}

namespace {

// Legal moves of colour Us counted by destination sets instead of being
// written out. Every move is counted exactly when generate_legal would keep
// it: pinned pieces only along their pin line, king steps onto squares the
// opponent does not attack, en passant and castling by is_legal itself.
template <Color Us, bool InCheck>
int count_legal_moves(const Position *pos) {
  constexpr Color Them = opposite(Us);
  constexpr Bitboard TRank7BB = Us == WHITE ? rank_bb(RANK_7) : rank_bb(RANK_2);
  constexpr Bitboard TRank3BB = Us == WHITE ? rank_bb(RANK_3) : rank_bb(RANK_6);
  constexpr int Up = pawn_push(Us);

  const StackEntry *st = pos->state;
  Square ksq = king_square(pos, Us);
  Bitboard occ = pieces(pos);
  Bitboard ours = pieces_c(pos, Us);
  Bitboard enemies = pieces_c(pos, Them);
  Bitboard pinned = st->kingBlockers[Us] & ours;
  int count = 0;

  // King steps: in check, never back along a checking slider's line.
  Bitboard kingTargets = PseudoAttacks[KING][ksq] & ~ours;
  if constexpr (InCheck)
    for (Bitboard sliders = st->checkers & ~pieces_pp(pos, KNIGHT, PAWN); sliders;) {
      Square checksq = pop_lsb(&sliders);
      kingTargets &= ~(LineBB[checksq][ksq] ^ sq_bb(checksq));
    }
  while (kingTargets)
    if (!attacked_by(pos, pop_lsb(&kingTargets), Them, occ)) count++;

  // Out of check anything not ours is a destination; in single check only
  // the checker's square and the squares that block its line.
  Bitboard target = ~ours;
  if constexpr (InCheck) {
    if (more_than_one(st->checkers)) return count;
    Square checksq = lsb(st->checkers);
    target = BetweenBB[checksq][ksq] | sq_bb(checksq);
  }
  Bitboard empty = ~occ;

  // Pawns that are not pinned, all at once; promotions count four times.
  Bitboard pawns = pieces_cp(pos, Us, PAWN);
  Bitboard unpinned = pawns & ~pinned;
  Bitboard freeNotOn7 = unpinned & ~TRank7BB, freeOn7 = unpinned & TRank7BB;
  Bitboard push1 = shift_forward(Us, freeNotOn7) & empty;
  Bitboard push2 = shift_forward(Us, push1 & TRank3BB) & empty;
  count += popcount(push1 & target) + popcount(push2 & target) +
           popcount(shift_capture9(Us, freeNotOn7) & enemies & target) +
           popcount(shift_capture7(Us, freeNotOn7) & enemies & target);
  if (freeOn7)
    count += 4 * (popcount(shift_capture9(Us, freeOn7) & enemies & target) +
                  popcount(shift_capture7(Us, freeOn7) & enemies & target) +
                  popcount(shift_forward(Us, freeOn7) & empty & target));

  // Pinned pawns one by one, along the line through their king.
  for (Bitboard b = pawns & pinned; b;) {
    Square from = pop_lsb(&b);
    Bitboard pawn = sq_bb(from);
    Bitboard single = shift_forward(Us, pawn) & empty;
    Bitboard dests = ((single | (shift_forward(Us, single & TRank3BB) & empty)) |
                      (pawn_attacks_bb(Us, pawn) & enemies)) &
                     target & LineBB[ksq][from];
    count += (pawn & TRank7BB) ? 4 * popcount(dests) : popcount(dests);
  }

  // En passant may uncover a slider on the rank of both pawns: test each.
  if (st->enPassant) {
    Square ep = st->enPassant;
    if (!InCheck || (target & sq_bb(ep - Up)))
      for (Bitboard b = pawns & ~TRank7BB & PawnAttacks[Them][ep]; b;)
        count += is_legal(pos, make_special(EN_PASSANT, pop_lsb(&b), ep));
  }

  // Pieces that are not pinned; a queen counts as a bishop plus a rook.
  for (Bitboard b = pieces_cp(pos, Us, KNIGHT) & ~pinned; b;)
    count += popcount(PseudoAttacks[KNIGHT][pop_lsb(&b)] & target);
  for (Bitboard b = pieces_cpp(pos, Us, BISHOP, QUEEN) & ~pinned; b;)
    count += popcount(bishop_attacks(pop_lsb(&b), occ) & target);
  for (Bitboard b = pieces_cpp(pos, Us, ROOK, QUEEN) & ~pinned; b;)
    count += popcount(rook_attacks(pop_lsb(&b), occ) & target);

  // Pinned pieces keep to their pin line (a pinned knight never moves).
  for (Bitboard b = pinned & ~pawns & ~pieces_p(pos, KNIGHT); b;) {
    Square from = pop_lsb(&b);
    PieceType pt = type_of_p(pos->board[from]);
    count += popcount(piece_attacks(pt, from, occ) & target & LineBB[ksq][from]);
  }

  // Castling, only out of check: as generated, then the squares the king crosses.
  constexpr int KingSide = king_side_right(Us), QueenSide = queen_side_right(Us);
  if (!InCheck && can_castle(pos, KingSide | QueenSide)) {
    if (can_castle(pos, KingSide) && !castling_impeded(pos, KingSide))
      count += is_legal(pos, make_special(CASTLING, ksq, castling_rook_square(pos, KingSide)));
    if (can_castle(pos, QueenSide) && !castling_impeded(pos, QueenSide))
      count += is_legal(pos, make_special(CASTLING, ksq, castling_rook_square(pos, QueenSide)));
  }
  return count;
}

}  // namespace

int count_legal(const Position *pos) {
  if (pos->state->checkers)
    return pos->sideToMove == WHITE ? count_legal_moves<WHITE, true>(pos) : count_legal_moves<BLACK, true>(pos);
  return pos->sideToMove == WHITE ? count_legal_moves<WHITE, false>(pos) : count_legal_moves<BLACK, false>(pos);
}
