// Korvale: the static evaluation.
//
// The score is built from White's point of view as a middlegame/endgame
// pair: material and placement (kept incrementally by the position), the
// material imbalance and the pawn structure (both cached per thread), then
// the terms that need the attack maps: pieces and mobility, king safety,
// threats, passed pawns and space. An initiative term corrects the endgame
// half, a scale factor shrinks it in drawish endings, and the game phase
// blends the two halves into one value.
#include "evaluate.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "endgame.h"
#include "material.h"
#include "pawns.h"

namespace {

// The evaluation's steps are compiled into one body, so that what they read
// from the position and the workspace stays in registers between them.
#define KORVALE_EVAL_INLINE [[gnu::always_inline]] inline

constexpr Score S(int mg, int eg) { return score_make(mg, eg); }

constexpr Bitboard Rank2BB = Rank1BB << 8, Rank3BB = Rank1BB << 16, Rank4BB = Rank1BB << 24;
constexpr Bitboard Rank5BB = Rank1BB << 32, Rank6BB = Rank1BB << 40, Rank7BB = Rank1BB << 48;
constexpr Bitboard FileCBB = FileABB << 2, FileDBB = FileABB << 3, FileEBB = FileABB << 4;
constexpr Bitboard FileFBB = FileABB << 5;
constexpr Bitboard QueenSide = FileABB | (FileABB << 1) | FileCBB | FileDBB;
constexpr Bitboard KingSide = ~QueenSide;
constexpr Bitboard CenterFiles = FileCBB | FileDBB | FileEBB | FileFBB;
constexpr Bitboard Center = (FileDBB | FileEBB) & (Rank4BB | Rank5BB);
constexpr Bitboard LongDiagonals = 0x8142241818244281ULL;  // a1-h8 and h1-a8

// The king's flank by its file: the three or four files where an attack
// on it takes place.
constexpr Bitboard KingFlank[8] = {
    QueenSide ^ FileDBB, QueenSide, QueenSide, CenterFiles,
    CenterFiles, KingSide, KingSide, KingSide ^ FileEBB,
};

// The king ring before the squares our own pawns guard twice are taken out:
// the squares next to the king, one rank further in front of a king on its
// back rank and one file further toward the centre of a king on the edge.
constexpr auto KingRingTable = [] {
  std::array<std::array<Bitboard, 64>, 2> t{};
  for (Color c : {WHITE, BLACK})
    for (Square s = SQ_A1; s <= SQ_H8; s++) {
      const Bitboard k = sq_bb(s) | shift_left(sq_bb(s)) | shift_right(sq_bb(s));
      Bitboard ring = (k | shift_up(k) | shift_down(k)) ^ sq_bb(s);
      if (relative_rank_of(c, s) == RANK_1) ring |= shift_forward(c, ring);
      if (file_of(s) == FILE_H)
        ring |= shift_left(ring);
      else if (file_of(s) == FILE_A)
        ring |= shift_right(ring);
      t[c][s] = ring;
    }
  return t;
}();

// Lazy exit: beyond this material-and-pawns margin (plus a share of the
// material left) the finer terms cannot turn the result.
constexpr Value LazyThreshold = 1400;
// Space matters only while plenty of pieces remain to use it.
constexpr Value SpaceThreshold = 12221;

// Mobility bonus by piece (knight, bishop, rook, queen) and the number of
// squares it reaches in its mobility area.
constexpr Score MobilityBonus[4][32] = {
    {S(-62, -81), S(-53, -56), S(-12, -30), S(-4, -14), S(3, 8), S(13, 15), S(22, 23), S(28, 27),
     S(33, 33)},
    {S(-48, -59), S(-20, -23), S(16, -3), S(26, 13), S(38, 24), S(51, 42), S(55, 54), S(63, 57),
     S(63, 65), S(68, 73), S(81, 78), S(81, 86), S(91, 88), S(98, 97)},
    {S(-58, -76), S(-27, -18), S(-15, 28), S(-10, 55), S(-5, 69), S(-2, 82), S(9, 112), S(16, 118),
     S(30, 132), S(29, 142), S(32, 155), S(38, 165), S(46, 166), S(48, 169), S(58, 171)},
    {S(-39, -36), S(-21, -15), S(3, 8), S(3, 18), S(14, 34), S(22, 54), S(28, 61), S(41, 73),
     S(43, 79), S(48, 92), S(56, 94), S(60, 104), S(60, 113), S(66, 120), S(67, 123), S(70, 126),
     S(71, 133), S(73, 136), S(79, 140), S(88, 143), S(88, 148), S(99, 166), S(102, 170), S(102, 175),
     S(106, 184), S(109, 191), S(113, 206), S(116, 212)},
};

// A rook on a file without own pawns: [0] enemy pawns remain, [1] none.
constexpr Score RookOnFile[2] = {S(18, 7), S(44, 20)};

// Attacks on enemy pieces by the attacked piece's type.
constexpr Score ThreatByMinor[7] = {S(0, 0), S(0, 31), S(39, 42), S(57, 44), S(68, 112), S(62, 120), S(0, 0)};
constexpr Score ThreatByRook[7] = {S(0, 0), S(0, 24), S(38, 71), S(38, 61), S(0, 38), S(51, 38), S(0, 0)};

// Passed pawn bonus by relative rank, middlegame and endgame rows.
constexpr Value PassedRank[2][8] = {
    {0, 10, 17, 15, 62, 168, 276, 0},
    {0, 28, 33, 41, 72, 177, 260, 0},
};
// Passed pawns near the centre are easier to stop; subtracted.
constexpr Score PassedFile[8] = {S(0, 0), S(11, 8), S(22, 16), S(33, 24),
                                 S(33, 24), S(22, 16), S(11, 8), S(0, 0)};

// King-attack weight of each attacking piece type.
constexpr int KingAttackWeights[7] = {0, 0, 77, 55, 44, 10, 0};

// King danger of a safe check by each piece type.
constexpr int QueenSafeCheck = 780;
constexpr int RookSafeCheck = 1080;
constexpr int BishopSafeCheck = 635;
constexpr int KnightSafeCheck = 790;

// Piece placement.
constexpr Score KnightOutpost = S(72, 24);
constexpr Score KnightReachableOutpost = S(36, 12);
constexpr Score BishopOutpost = S(36, 12);
constexpr Score BishopReachableOutpost = S(18, 6);
constexpr Score MinorBehindPawn = S(18, 3);
constexpr Score KingProtector = S(7, 8);
constexpr Score BishopPawns = S(3, 7);
constexpr Score LongDiagonalBishop = S(45, 0);
constexpr Score CorneredBishop = S(50, 50);
constexpr Score RookOnPawn = S(10, 32);
constexpr Score TrappedRook = S(47, 4);
constexpr Score WeakQueen = S(49, 15);

// King safety.
constexpr Score PawnlessFlank = S(17, 95);
constexpr Score FlankAttacks = S(8, 0);

// Threats.
constexpr Score ThreatByRank = S(13, 0);
constexpr Score ThreatByKing = S(24, 89);
constexpr Score Hanging = S(69, 36);
constexpr Score RestrictedPiece = S(7, 7);
constexpr Score ThreatByPawnPush = S(48, 39);
constexpr Score ThreatBySafePawn = S(173, 94);
constexpr Score KnightOnQueen = S(16, 12);
constexpr Score SliderOnQueen = S(59, 18);

// Everything one evaluation learns about the attacks on the board.
struct EvalWorkspace {
  const MaterialHashEntry *me;
  PawnHashEntry *pe;
  Bitboard mobilityArea[2];
  Bitboard attackedBy[2][7];  // [colour][ALL_PIECES, PAWN .. KING]
  Bitboard attackedBy2[2];    // squares attacked at least twice
  Bitboard kingRing[2];
  int kingAttackersCount[2];   // pieces of a colour attacking the enemy king ring
  int kingAttackersWeight[2];
  int kingAttacksCount[2];     // their attacks on squares next to the enemy king
  Score mobility[2];
  Bitboard queenDiagonals[2];  // a colour's last queen: its reach, pins ignored
  Bitboard queenLines[2];
};

// Whether a rook or bishop of Them lines up with s behind exactly one piece:
// a piece on s could be lost to a discovered attack.
template <Color Them>
inline bool exposed_to_discovery(const Position *pos, Square s) {
  Bitboard snipers = (PseudoAttacks[ROOK][s] & pieces_cp(pos, Them, ROOK)) |
                     (PseudoAttacks[BISHOP][s] & pieces_cp(pos, Them, BISHOP));
  const Bitboard occupancy = pieces(pos) ^ snipers;
  while (snipers) {
    const Bitboard b = BetweenBB[s][pop_lsb(&snipers)] & occupancy;
    if (b && !more_than_one(b)) return true;
  }
  return false;
}

inline Bitboard shift_toward_home(Color c, Bitboard b) { return c == WHITE ? shift_down(b) : shift_up(b); }

// Attack maps, king ring and mobility area of one colour.
template <Color Us>
KORVALE_EVAL_INLINE void init_workspace(const Position *pos, EvalWorkspace *ei) {
  constexpr Color Them = opposite(Us);
  constexpr Bitboard LowRanks = Us == WHITE ? Rank2BB | Rank3BB : Rank7BB | Rank6BB;

  const Square ksq = king_square(pos, Us);
  const Bitboard ourPawns = pieces_cp(pos, Us, PAWN);
  const Bitboard dblAttackByPawn = shift_capture9(Us, ourPawns) & shift_capture7(Us, ourPawns);

  // Blocked pawns and pawns not yet moved out of the way, the king and the
  // queens, and squares an enemy pawn guards, give a piece no useful room.
  const Bitboard lowOrBlocked = ourPawns & (shift_toward_home(Us, pieces(pos)) | LowRanks);
  ei->mobilityArea[Us] = ~(lowOrBlocked | pieces_cpp(pos, Us, KING, QUEEN) | ei->pe->pawnAttacks[Them]);

  ei->attackedBy[Us][KING] = PseudoAttacks[KING][ksq];
  ei->attackedBy[Us][PAWN] = ei->pe->pawnAttacks[Us];
  for (PieceType pt = KNIGHT; pt <= QUEEN; pt++) ei->attackedBy[Us][pt] = 0;
  ei->attackedBy[Us][ALL_PIECES] = ei->attackedBy[Us][KING] | ei->attackedBy[Us][PAWN];
  ei->attackedBy2[Us] = dblAttackByPawn | (ei->attackedBy[Us][KING] & ei->attackedBy[Us][PAWN]);

  const Bitboard ring = KingRingTable[Us][ksq] & ~dblAttackByPawn;
  ei->kingRing[Us] = ring;

  ei->kingAttackersCount[Them] = popcount(ring & ei->pe->pawnAttacks[Them]);
  ei->kingAttackersWeight[Them] = 0;
  ei->kingAttacksCount[Them] = 0;
  ei->mobility[Us] = 0;
  ei->queenDiagonals[Us] = ei->queenLines[Us] = 0;
}

// Attacks, mobility and placement of every piece of one type and colour.
template <Color Us, PieceType Pt>
KORVALE_EVAL_INLINE Score evaluate_pieces(const Position *pos, EvalWorkspace *ei) {
  constexpr Color Them = opposite(Us);
  constexpr Bitboard OutpostRanks = Us == WHITE ? Rank4BB | Rank5BB | Rank6BB : Rank5BB | Rank4BB | Rank3BB;

  const uint8_t *pl = piece_list(pos, make_piece(Us, Pt));
  if (*pl == SQ_NONE) return 0;

  const Square ksq = king_square(pos, Us);
  const Bitboard occupied = pieces(pos);
  const Bitboard pinned = blockers_for_king(pos, Us);
  const Bitboard mobilityArea = ei->mobilityArea[Us];
  const Bitboard enemyKingRing = ei->kingRing[Them];
  const Bitboard enemyKingZone = ei->attackedBy[Them][KING];

  // Bishops and rooks see through queens, rooks also through their own
  // rooks: a battery counts as one long line.
  const Bitboard lineOccupancy = Pt == BISHOP ? occupied & ~pieces_p(pos, QUEEN)
                               : Pt == ROOK   ? occupied & ~pieces_p(pos, QUEEN) & ~pieces_cp(pos, Us, ROOK)
                                              : occupied;

  // Outposts: advanced squares guarded by our pawns that no enemy pawn can
  // ever attack.
  const Bitboard outposts = OutpostRanks & ei->attackedBy[Us][PAWN] & ~ei->pe->pawnAttacksSpan[Them];
  const Bitboard behindPawns = shift_toward_home(Us, pieces_p(pos, PAWN));

  // Own pawns blocked in the centre make the bishops' own pawns weigh more.
  const int bishopPawnWeight =
      Pt == BISHOP ? 1 + popcount(pieces_cp(pos, Us, PAWN) & shift_toward_home(Us, occupied) & CenterFiles) : 0;

  // The attacks are gathered locally and stored once after the loop.
  Bitboard attacked = ei->attackedBy[Us][ALL_PIECES];
  Bitboard attacked2 = ei->attackedBy2[Us];
  Bitboard attackedByPt = 0;
  int attackersCount = 0, attacksCount = 0;
  Score mobility = 0;
  Score score = 0;

  for (; *pl != SQ_NONE; pl++) {
    const Square s = *pl;

    Bitboard b;
    if constexpr (Pt == QUEEN) {
      // Kept for the threats against this queen.
      ei->queenDiagonals[Us] = bishop_attacks(s, occupied);
      ei->queenLines[Us] = rook_attacks(s, occupied);
      b = ei->queenDiagonals[Us] | ei->queenLines[Us];
    } else
      b = Pt == BISHOP ? bishop_attacks(s, lineOccupancy)
        : Pt == ROOK   ? rook_attacks(s, lineOccupancy)
                       : PseudoAttacks[KNIGHT][s];

    // A piece pinned to its king acts only along the pin.
    if (pinned & sq_bb(s)) [[unlikely]] b &= LineBB[ksq][s];

    attacked2 |= attacked & b;
    attackedByPt |= b;
    attacked |= b;

    if (b & enemyKingRing) {
      attackersCount++;
      attacksCount += popcount(b & enemyKingZone);
    }

    const int mob = popcount(b & mobilityArea);
    mobility += MobilityBonus[Pt - KNIGHT][mob];

    if (Pt == KNIGHT || Pt == BISHOP) {
      if (outposts & sq_bb(s))
        score += Pt == KNIGHT ? KnightOutpost : BishopOutpost;
      else if (b & outposts & ~pieces_c(pos, Us))
        score += Pt == KNIGHT ? KnightReachableOutpost : BishopReachableOutpost;

      // A minor piece shielded by a pawn in front of it.
      if (behindPawns & sq_bb(s)) score += MinorBehindPawn;

      // Minor pieces far from their king leave it without defenders.
      score -= KingProtector * distance(s, ksq);

      if (Pt == BISHOP) {
        // Own pawns on the bishop's colour hem it in, the more so when the
        // centre is blocked.
        score -= BishopPawns * ei->pe->pawnsOnSquares[Us][square_colour(s)] * bishopPawnWeight;

        // A bishop that sees both central squares of a long diagonal past
        // the pawns; only a bishop on a long diagonal can.
        if ((LongDiagonals & sq_bb(s)) && more_than_one(bishop_attacks(s, pieces_p(pos, PAWN)) & Center))
          score += LongDiagonalBishop;

        // Chess960: a bishop in its corner behind its own pawn is out of
        // play, badly so when that pawn cannot move.
        if (pos->isChess960 && (s == relative_square(Us, SQ_A1) || s == relative_square(Us, SQ_H1))) [[unlikely]] {
          const int d = pawn_push(Us) + (file_of(s) == FILE_A ? 1 : -1);
          const Piece ourPawn = make_piece(Us, PAWN);
          if (piece_on(pos, s + d) == ourPawn)
            score -= !is_empty(pos, s + d + pawn_push(Us)) ? CorneredBishop * 4
                     : piece_on(pos, s + d + d) == ourPawn ? CorneredBishop * 2
                                                           : CorneredBishop;
        }
      }
    }

    if (Pt == ROOK) {
      // An advanced rook attacking enemy pawns along its lines.
      if (relative_rank_of(Us, s) >= RANK_5)
        score += RookOnPawn * popcount(pieces_cp(pos, Them, PAWN) & PseudoAttacks[ROOK][s]);

      const int fileBit = 1 << file_of(s);
      if (ei->pe->semiopenFiles[Us] & fileBit)
        score += RookOnFile[(ei->pe->semiopenFiles[Them] & fileBit) ? 1 : 0];
      else if (mob <= 3) {
        // A rook shut in by its own king on the king's edge side, worse
        // when castling can no longer free it.
        const File kf = file_of(ksq);
        if ((kf < FILE_E) == (file_of(s) < kf))
          score -= TrappedRook * (1 + !(castling_rights(pos) & (king_side_right(Us) | queen_side_right(Us))));
      }
    }

    if (Pt == QUEEN) {
      // A queen exposed to a discovered attack by a rook or bishop.
      if (exposed_to_discovery<Them>(pos, s)) score -= WeakQueen;
    }
  }

  ei->attackedBy[Us][ALL_PIECES] = attacked;
  ei->attackedBy2[Us] = attacked2;
  ei->attackedBy[Us][Pt] = attackedByPt;
  ei->kingAttackersCount[Us] += attackersCount;
  ei->kingAttackersWeight[Us] += attackersCount * KingAttackWeights[Pt];
  ei->kingAttacksCount[Us] += attacksCount;
  ei->mobility[Us] += mobility;
  return score;
}

// King safety of Us: the pawn shelter, then the danger from attacks on the
// king's surroundings.
template <Color Us>
KORVALE_EVAL_INLINE Score evaluate_king(const Position *pos, EvalWorkspace *ei) {
  constexpr Color Them = opposite(Us);
  constexpr Bitboard Camp = Us == WHITE ? AllSquares ^ Rank6BB ^ Rank7BB ^ Rank8BB
                                        : AllSquares ^ Rank1BB ^ Rank2BB ^ Rank3BB;

  const Square ksq = king_square(pos, Us);
  PawnHashEntry *pe = ei->pe;

  // The shelter depends on the king square and castling rights only.
  const int ownRights = castling_rights(pos) & (king_side_right(Us) | queen_side_right(Us));
  Score score;
  if (pe->kingSquares[Us] == ksq && pe->castlingRights[Us] == ownRights) [[likely]]
    score = pe->kingSafety[Us];
  else {
    // The search moves kings back and forth: the shelter just replaced is
    // kept as the previous one, and a king back on it finds it there.
    const uint8_t lastSquare = pe->kingSquares[Us], lastRights = pe->castlingRights[Us];
    const Score lastSafety = pe->kingSafety[Us];
    if (pe->prevKingSquares[Us] == ksq && pe->prevCastlingRights[Us] == ownRights) {
      score = pe->kingSafety[Us] = pe->prevKingSafety[Us];
      pe->kingSquares[Us] = uint8_t(ksq);
      pe->castlingRights[Us] = uint8_t(ownRights);
    } else
      score = pe->kingSafety[Us] =
          Us == WHITE ? do_king_safety_white(pe, pos, ksq) : do_king_safety_black(pe, pos, ksq);
    pe->prevKingSquares[Us] = lastSquare;
    pe->prevCastlingRights[Us] = lastRights;
    pe->prevKingSafety[Us] = lastSafety;
  }

  // Squares around the king that only the king or queen defends, or none.
  const Bitboard weak = ei->attackedBy[Them][ALL_PIECES] & ~ei->attackedBy2[Us] &
                        (~ei->attackedBy[Us][ALL_PIECES] | ei->attackedBy[Us][KING] | ei->attackedBy[Us][QUEEN]);

  // Squares from which the enemy can check without losing the piece.
  const Bitboard safe = ~pieces_c(pos, Them) & (~ei->attackedBy[Us][ALL_PIECES] | (weak & ei->attackedBy2[Them]));

  const Bitboard occupiedNoQueen = pieces(pos) & ~pieces_cp(pos, Us, QUEEN);
  const Bitboard b1 = rook_attacks(ksq, occupiedNoQueen);
  const Bitboard b2 = bishop_attacks(ksq, occupiedNoQueen);

  int kingDanger = 0;
  Bitboard unsafeChecks = 0;

  const Bitboard rookChecks = b1 & safe & ei->attackedBy[Them][ROOK];
  if (rookChecks)
    kingDanger += RookSafeCheck;
  else
    unsafeChecks |= b1 & ei->attackedBy[Them][ROOK];

  // A queen check where a rook could check as well counts as the rook's.
  const Bitboard queenChecks = (b1 | b2) & ei->attackedBy[Them][QUEEN] & safe & ~ei->attackedBy[Us][QUEEN] & ~rookChecks;
  if (queenChecks) kingDanger += QueenSafeCheck;

  const Bitboard bishopChecks = b2 & ei->attackedBy[Them][BISHOP] & safe & ~queenChecks;
  if (bishopChecks)
    kingDanger += BishopSafeCheck;
  else
    unsafeChecks |= b2 & ei->attackedBy[Them][BISHOP];

  const Bitboard knightChecks = PseudoAttacks[KNIGHT][ksq] & ei->attackedBy[Them][KNIGHT];
  if (knightChecks & safe)
    kingDanger += KnightSafeCheck;
  else
    unsafeChecks |= knightChecks;

  // Enemy attacks on the king's flank in our half of the board.
  const Bitboard flank = ei->attackedBy[Them][ALL_PIECES] & KingFlank[file_of(ksq)] & Camp;
  const int kingFlankAttacks = popcount(flank) + popcount(flank & ei->attackedBy2[Them]);

  kingDanger += ei->kingAttackersCount[Them] * ei->kingAttackersWeight[Them]
              + 69 * ei->kingAttacksCount[Them]
              + 185 * popcount(ei->kingRing[Us] & weak)
              - 100 * ((ei->attackedBy[Us][KNIGHT] & ei->attackedBy[Us][KING]) != 0)
              - 35 * ((ei->attackedBy[Us][BISHOP] & ei->attackedBy[Us][KING]) != 0)
              + 150 * popcount(blockers_for_king(pos, Us) | (unsafeChecks & ei->mobilityArea[Them]))
              - 873 * (piece_count_cp(pos, Them, QUEEN) == 0)
              + (-6 * score_mg(score)) / 8
              + score_mg(ei->mobility[Them] - ei->mobility[Us])
              + 5 * kingFlankAttacks * kingFlankAttacks / 16
              - 7;

  // The danger grows quadratically in the middlegame.
  if (kingDanger > 100) score -= S(kingDanger * kingDanger / 4096, kingDanger / 16);

  // A king on a flank without pawns is exposed in the endgame.
  if (!(pieces_p(pos, PAWN) & KingFlank[file_of(ksq)])) score -= PawnlessFlank;

  score -= FlankAttacks * kingFlankAttacks;
  return score;
}

// Attacks of Us on the enemy's pieces.
template <Color Us>
KORVALE_EVAL_INLINE Score evaluate_threats(const Position *pos, const EvalWorkspace *ei) {
  constexpr Color Them = opposite(Us);
  constexpr Bitboard TRank3BB = Us == WHITE ? Rank3BB : Rank6BB;

  Score score = 0;
  const Bitboard nonPawnEnemies = pieces_c(pos, Them) & ~pieces_p(pos, PAWN);

  // Squares the enemy holds firmly: guarded by a pawn, or twice against
  // our single attack.
  const Bitboard stronglyProtected =
      ei->attackedBy[Them][PAWN] | (ei->attackedBy2[Them] & ~ei->attackedBy2[Us]);
  const Bitboard defended = nonPawnEnemies & stronglyProtected;
  const Bitboard weak = pieces_c(pos, Them) & ~stronglyProtected & ei->attackedBy[Us][ALL_PIECES];

  if (defended | weak) {
    Bitboard b = (defended | weak) & (ei->attackedBy[Us][KNIGHT] | ei->attackedBy[Us][BISHOP]);
    while (b) {
      const Square s = pop_lsb(&b);
      const PieceType pt = type_of_p(piece_on(pos, s));
      score += ThreatByMinor[pt];
      score += ThreatByRank * relative_rank_of(Them, s) * (pt != PAWN);
    }

    b = weak & ei->attackedBy[Us][ROOK];
    while (b) {
      const Square s = pop_lsb(&b);
      const PieceType pt = type_of_p(piece_on(pos, s));
      score += ThreatByRook[pt];
      score += ThreatByRank * relative_rank_of(Them, s) * (pt != PAWN);
    }

    if (weak & ei->attackedBy[Us][KING]) score += ThreatByKing;

    const Bitboard hanging = ~ei->attackedBy[Them][ALL_PIECES] | (nonPawnEnemies & ei->attackedBy2[Us]);
    score += Hanging * popcount(weak & hanging);
  }

  // Squares where the enemy may not move freely.
  const Bitboard restricted = ei->attackedBy[Them][ALL_PIECES] & ~stronglyProtected & ei->attackedBy[Us][ALL_PIECES];
  score += RestrictedPiece * popcount(restricted);

  const Bitboard safe = ~ei->attackedBy[Them][ALL_PIECES] | ei->attackedBy[Us][ALL_PIECES];

  // Pieces attacked by our pawns that cannot be taken back at once.
  Bitboard b = pawn_attacks_bb(Us, pieces_cp(pos, Us, PAWN) & safe) & nonPawnEnemies;
  score += ThreatBySafePawn * popcount(b);

  // Pieces our pawns could attack by a safe push.
  b = shift_forward(Us, pieces_cp(pos, Us, PAWN)) & ~pieces(pos);
  b |= shift_forward(Us, b & TRank3BB) & ~pieces(pos);
  b &= ~ei->attackedBy[Them][PAWN] & safe;
  b = pawn_attacks_bb(Us, b) & nonPawnEnemies;
  score += ThreatByPawnPush * popcount(b);

  // Safe squares from which our pieces could attack a lone enemy queen.
  if (piece_count_cp(pos, Them, QUEEN) == 1) {
    const Square q = square_of(pos, Them, QUEEN);
    const Bitboard safe2 = ei->mobilityArea[Us] & ~stronglyProtected;

    b = ei->attackedBy[Us][KNIGHT] & PseudoAttacks[KNIGHT][q];
    score += KnightOnQueen * popcount(b & safe2);

    b = (ei->attackedBy[Us][BISHOP] & ei->queenDiagonals[Them]) | (ei->attackedBy[Us][ROOK] & ei->queenLines[Them]);
    score += SliderOnQueen * popcount(b & safe2 & ei->attackedBy2[Us]);
  }
  return score;
}

inline int king_proximity(const Position *pos, Color c, Square s) {
  return std::min(distance(king_square(pos, c), s), 5);
}

// Passed pawns of Us, by rank, king distances and how freely they run.
template <Color Us>
KORVALE_EVAL_INLINE Score evaluate_passed(const Position *pos, const EvalWorkspace *ei) {
  constexpr Color Them = opposite(Us);
  constexpr int Up = pawn_push(Us);

  Score score = 0;
  Bitboard b = ei->pe->passedPawns[Us];
  while (b) {
    const Square s = pop_lsb(&b);
    const int r = relative_rank_of(Us, s);
    const Square blockSq = s + Up;

    int mbonus = PassedRank[MG][r], ebonus = PassedRank[EG][r];

    if (r >= RANK_4) {
      const int w = 5 * r - 13;

      // In the endgame the kings race for the square in front.
      ebonus += (5 * king_proximity(pos, Them, blockSq) - 2 * king_proximity(pos, Us, blockSq)) * w;
      if (r != RANK_7) ebonus -= king_proximity(pos, Us, blockSq + Up) * w;

      if (is_empty(pos, blockSq)) {
        // How much of the path is safe; an enemy rook or queen behind the
        // pawn makes all of it unsafe.
        const Bitboard squaresToQueen = ForwardFileBB[Us][s];
        Bitboard unsafeSquares = PassedPawnSpan[Us][s];
        const Bitboard behind = ForwardFileBB[Them][s] & pieces_pp(pos, ROOK, QUEEN);

        if (!(pieces_c(pos, Them) & behind)) unsafeSquares &= ei->attackedBy[Them][ALL_PIECES];

        int k = !unsafeSquares                    ? 35
              : !(unsafeSquares & squaresToQueen) ? 20
              : !(unsafeSquares & sq_bb(blockSq)) ? 9
                                                  : 0;

        // Our rook behind the pawn, or support for the next push.
        if ((pieces_c(pos, Us) & behind) || (ei->attackedBy[Us][ALL_PIECES] & sq_bb(blockSq))) k += 5;

        mbonus += k * w;
        ebonus += k * w;
      }
    }

    // Worth half as much while it would not be passed after one push, or
    // while a pawn blocks it.
    if ((pieces_cp(pos, Them, PAWN) & PassedPawnSpan[Us][blockSq]) || (pieces_p(pos, PAWN) & sq_bb(blockSq))) {
      mbonus /= 2;
      ebonus /= 2;
    }

    score += S(mbonus, ebonus) - PassedFile[file_of(s)];
  }
  return score;
}

// Space: safe central squares behind our pawns, weighted by the number of
// pieces that could use them.
template <Color Us>
KORVALE_EVAL_INLINE Score evaluate_space(const Position *pos, const EvalWorkspace *ei) {
  constexpr Color Them = opposite(Us);
  constexpr Bitboard SpaceMask =
      Us == WHITE ? CenterFiles & (Rank2BB | Rank3BB | Rank4BB) : CenterFiles & (Rank7BB | Rank6BB | Rank5BB);

  const Bitboard safe = SpaceMask & ~pieces_cp(pos, Us, PAWN) & ~ei->attackedBy[Them][PAWN];

  Bitboard behind = pieces_cp(pos, Us, PAWN);
  behind |= shift_toward_home(Us, behind);
  behind |= Us == WHITE ? behind >> 16 : behind << 16;

  const int bonus = popcount(safe) + popcount(behind & safe & ~ei->attackedBy[Them][ALL_PIECES]);
  const int weight = popcount(pieces_c(pos, Us)) - 1;
  return S(bonus * weight * weight / 16, 0);
}

// The endgame correction for how much play is left: passed pawns, pawns,
// kings apart and pawns on both wings favour the side ahead; a simple
// position favours the defender. It never changes the sign of eg.
KORVALE_EVAL_INLINE Value initiative(const Position *pos, const PawnHashEntry *pe, Value eg) {
  const Square wksq = king_square(pos, WHITE), bksq = king_square(pos, BLACK);
  const int outflanking = file_distance(wksq, bksq) - rank_distance(wksq, bksq);
  const Bitboard pawns = pieces_p(pos, PAWN);
  const bool pawnsOnBothFlanks = (pawns & QueenSide) && (pawns & KingSide);

  const int complexity = 9 * pe->passedCount + 11 * popcount(pawns) + 9 * outflanking +
                         18 * pawnsOnBothFlanks + 49 * (non_pawn_material(pos) == 0) - 103;

  const int sign = (eg > 0) - (eg < 0);
  return sign * std::max(complexity, -std::abs(eg));
}

inline bool opposite_bishops(const Position *pos) {
  return piece_count_cp(pos, WHITE, BISHOP) == 1 && piece_count_cp(pos, BLACK, BISHOP) == 1 &&
         square_colour(square_of(pos, WHITE, BISHOP)) != square_colour(square_of(pos, BLACK, BISHOP));
}

// The scale factor of the endgame half for the side that is ahead.
KORVALE_EVAL_INLINE int scale_factor(const Position *pos, const MaterialHashEntry *me, const PawnHashEntry *pe, Value eg) {
  const Color strongSide = eg > 0 ? WHITE : BLACK;

  int sf = SCALE_FACTOR_NONE;
  if (me->scalingFunc[strongSide]) [[unlikely]] sf = Endgames[me->scalingFunc[strongSide]].func(pos, strongSide);
  if (sf == SCALE_FACTOR_NONE) sf = me->factor[strongSide];

  if (sf == SCALE_FACTOR_NORMAL) {
    const int strongPawns = piece_count_cp(pos, strongSide, PAWN);
    if (opposite_bishops(pos)) {
      // Bishops of opposite colours draw easily, above all on their own.
      if (non_pawn_material(pos) == 2 * BishopValueMg)
        sf = 16 + 4 * pe->passedCount;
      else
        sf = 40 + 2 * strongPawns;
    } else
      sf = std::min(SCALE_FACTOR_NORMAL, 40 + 7 * strongPawns);
  }
  return sf;
}

template <bool Trace>
Value do_evaluate(Position *pos, EvalTrace *trace) {
  const StackEntry *st = pos->state;

  // A known ending with its own evaluation replaces everything else.
  const MaterialHashEntry *me = material_probe(pos);
  if (me->evalFunc) [[unlikely]] {
    if constexpr (Trace) trace->endgameFunc = me->evalFunc;
    return Endgames[me->evalFunc].func(pos, me->evalSide);
  }

  PawnHashEntry *pe = pawn_probe(pos);

  Score score = st->psqScore + pos->contemptScore + pe->score + S(me->value, me->value);
  if constexpr (Trace) {
    trace->terms[TERM_MATERIAL][WHITE] = st->psqScore;
    trace->terms[TERM_IMBALANCE][WHITE] = S(me->value, me->value);
    trace->terms[TERM_PAWNS][WHITE] = pe->score;
    trace->phase = me->gamePhase;
  }

  // Far from equality on material and pawns alone: the rest cannot matter.
  const Value npm = non_pawn_material(pos);
  const Value lazy = (score_mg(score) + score_eg(score)) / 2;
  if (std::abs(lazy) > LazyThreshold + npm / 64) [[unlikely]] {
    if constexpr (Trace) trace->lazy = 1;
    return side_to_move(pos) == WHITE ? lazy : -lazy;
  }

  EvalWorkspace ei;
  ei.me = me;
  ei.pe = pe;
  init_workspace<WHITE>(pos, &ei);
  init_workspace<BLACK>(pos, &ei);
  if constexpr (Trace) {
    trace->kingRing[WHITE] = ei.kingRing[WHITE];
    trace->kingRing[BLACK] = ei.kingRing[BLACK];
  }

  // Each term as White's Score minus Black's.
  auto add = [&](EvalTerm term, Score white, Score black) {
    score += white - black;
    if constexpr (Trace) {
      trace->terms[term][WHITE] = white;
      trace->terms[term][BLACK] = black;
    }
  };

  add(TERM_KNIGHT, evaluate_pieces<WHITE, KNIGHT>(pos, &ei), evaluate_pieces<BLACK, KNIGHT>(pos, &ei));
  add(TERM_BISHOP, evaluate_pieces<WHITE, BISHOP>(pos, &ei), evaluate_pieces<BLACK, BISHOP>(pos, &ei));
  add(TERM_ROOK, evaluate_pieces<WHITE, ROOK>(pos, &ei), evaluate_pieces<BLACK, ROOK>(pos, &ei));
  add(TERM_QUEEN, evaluate_pieces<WHITE, QUEEN>(pos, &ei), evaluate_pieces<BLACK, QUEEN>(pos, &ei));
  add(TERM_MOBILITY, ei.mobility[WHITE], ei.mobility[BLACK]);
  add(TERM_KING, evaluate_king<WHITE>(pos, &ei), evaluate_king<BLACK>(pos, &ei));
  add(TERM_THREAT, evaluate_threats<WHITE>(pos, &ei), evaluate_threats<BLACK>(pos, &ei));
  add(TERM_PASSED, evaluate_passed<WHITE>(pos, &ei), evaluate_passed<BLACK>(pos, &ei));
  if (npm > SpaceThreshold) add(TERM_SPACE, evaluate_space<WHITE>(pos, &ei), evaluate_space<BLACK>(pos, &ei));

  const Score initiativeBonus = S(0, initiative(pos, pe, score_eg(score)));
  score += initiativeBonus;
  if constexpr (Trace) trace->terms[TERM_INITIATIVE][WHITE] = initiativeBonus;

  const Value mg = score_mg(score), eg = score_eg(score);
  const int sf = scale_factor(pos, me, pe, eg);
  const int phase = me->gamePhase;
  if constexpr (Trace) trace->scaleFactor = sf;

  // Blend the halves by phase, the endgame half scaled first.
  const Value v = (mg * phase + eg * (PHASE_MIDGAME - phase) * sf / SCALE_FACTOR_NORMAL) / PHASE_MIDGAME;

  // The side to move is a coin toss for the branch predictor: multiply.
  return (1 - 2 * int(side_to_move(pos))) * v + Tempo;
}

}  // namespace

Value evaluate(Position *pos) { return do_evaluate<false>(pos, nullptr); }

Value evaluate_trace(Position *pos, EvalTrace *trace) {
  *trace = EvalTrace{};
  return do_evaluate<true>(pos, trace);
}
