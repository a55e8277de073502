// Korvale: pawn structure and the pawn hash.
#include "pawns.h"

#include <algorithm>
#include <array>
#include <bit>

Score Connected[2][2][3][8];

namespace {

constexpr Score S(int mg, int eg) { return score_make(mg, eg); }

// Pawn-structure penalties, (middlegame, endgame) internal units.
constexpr Score Isolated = S(5, 15);         // no friendly pawn on an adjacent file
constexpr Score Backward = S(9, 24);         // cannot advance safely and has no friend behind
constexpr Score WeakUnopposed = S(13, 27);   // an isolated or backward pawn on a half-open file
constexpr Score Doubled = S(11, 56);         // a friend directly behind and nothing defending
constexpr Score WeakLever = S(0, 56);        // attacked by two pawns and defended by none

// Shelter of the king's own pawns by [distance of the file from the edge]
// [relative rank of the rearmost own pawn], 0 meaning no pawn on the file.
constexpr Value ShelterStrength[4][8] = {
    {-6, 81, 93, 58, 39, 18, 25, 0},
    {-43, 61, 35, -49, -29, -11, -63, 0},
    {-10, 75, 23, -2, 32, 3, -45, 0},
    {-39, -13, -29, -52, -48, -67, -166, 0},
};

// Danger of an enemy pawn storming the king by [distance from the edge]
// [relative rank of the nearest enemy pawn], when no own pawn blocks it.
constexpr Value UnblockedStorm[4][8] = {
    {89, -285, -185, 93, 57, 45, 51, 0},
    {44, -18, 123, 46, 39, -7, 23, 0},
    {4, 52, 162, 37, 7, -14, -2, 0},
    {-10, -14, 90, 15, 2, -7, -16, 0},
};

// An enemy pawn already on our third rank, held by our pawn in front of it,
// still cramps the king.
constexpr Score BlockedStorm = S(82, 82);

constexpr Bitboard adjacent_files_bb(File f) {
  Bitboard fileBB = FileABB << f;
  return shift_left(fileBB) | shift_right(fileBB);
}

// Every square ahead of a set (the set itself included), towards the
// promotion rank of c, and every square behind it.
template <Color c>
constexpr Bitboard fill_forward(Bitboard b) {
  if constexpr (c == WHITE) {
    b |= b << 8;
    b |= b << 16;
    return b | (b << 32);
  } else {
    b |= b >> 8;
    b |= b >> 16;
    return b | (b >> 32);
  }
}
template <Color c>
constexpr Bitboard fill_backward(Bitboard b) {
  return fill_forward<opposite(c)>(b);
}

// The pawn terms are worked out for all pawns of a colour at once, as sets;
// only the connected pawns (whose bonus depends on their rank) and the pawns
// that might be passed despite enemy pawns ahead are looked at one by one.
template <Color Us>
Score evaluate_pawns(const Position *pos, PawnHashEntry *e) {
  constexpr Color Them = opposite(Us);
  constexpr int Up = pawn_push(Us);

  const Bitboard ourPawns = pieces_cp(pos, Us, PAWN);
  const Bitboard theirPawns = pieces_cp(pos, Them, PAWN);

  const Bitboard ourAttacks = pawn_attacks_bb(Us, ourPawns);
  const Bitboard theirAttacks = pawn_attacks_bb(Them, theirPawns);
  e->pawnAttacks[Us] = ourAttacks;
  e->pawnsOnSquares[Us][0] = uint8_t(popcount(ourPawns & ~DarkSquares));
  e->pawnsOnSquares[Us][1] = uint8_t(popcount(ourPawns & DarkSquares));

  // A file is half-open for us when none of our pawns stands on it.
  Bitboard files = ourPawns | (ourPawns >> 32);
  files |= files >> 16;
  files |= files >> 8;
  const unsigned ourFiles = unsigned(files & 0xFF);
  e->semiopenFiles[Us] = uint8_t(~ourFiles);

  // Every square our pawns may still attack as they advance is the attack
  // span; a pawn inside it has a friend behind it on a neighbour file.
  // A pawn is opposed below an enemy pawn on its file, and it has stoppers
  // (enemy pawns ahead on its own or a neighbour file) when it is opposed or
  // stands below a square an enemy pawn attacks.
  const Bitboard attacksSpan = fill_forward<Us>(ourAttacks);
  const Bitboard opposed = fill_backward<Us>(shift_forward(Them, theirPawns));
  const Bitboard hasStoppers = opposed | fill_backward<Us>(theirAttacks);

  // Friends beside (phalanx) and diagonally behind (support).
  const Bitboard besideLeft = shift_right(ourPawns);   // a friend on the file to the left
  const Bitboard besideRight = shift_left(ourPawns);   // a friend on the file to the right
  const Bitboard phalanx = ourPawns & (besideLeft | besideRight);
  const Bitboard support9 = shift_capture9(Us, ourPawns);
  const Bitboard support7 = shift_capture7(Us, ourPawns);
  const Bitboard connected = ourPawns & (phalanx | ourAttacks);

  // No friend on an adjacent file at all.
  const unsigned neighbourFiles = ((ourFiles << 1) | (ourFiles >> 1)) & 0xFF;
  const Bitboard isolated = ourPawns & ~connected & ~(FileABB * neighbourFiles);
  // No friend behind on a neighbour file, and the push square held or
  // attacked by an enemy pawn.
  const Bitboard backward = ourPawns & ~connected & ~isolated & ~attacksSpan &
                            shift_forward(Them, theirPawns | theirAttacks);
  const Bitboard doubled = ourPawns & shift_forward(Us, ourPawns) & ~ourAttacks;

  Score score = 0;
  score -= (Isolated + WeakUnopposed) * popcount(isolated & ~opposed) + Isolated * popcount(isolated & opposed);
  score -= (Backward + WeakUnopposed) * popcount(backward & ~opposed) + Backward * popcount(backward & opposed);
  score -= Doubled * popcount(doubled);

  for (Bitboard b = connected; b;) {
    const Square s = pop_lsb(&b);
    const Bitboard bb = sq_bb(s);
    const int supporters = int((support9 & bb) != 0) + int((support7 & bb) != 0);
    score += Connected[(opposed & bb) != 0][(phalanx & bb) != 0][supporters][relative_rank_of(Us, s)];
  }

  // A pawn with no enemy pawn ahead on its own or a neighbour file is
  // passed. With such stoppers it is passed as soon as the levers are
  // resolved: every stopper can be captured, or traded off with help from a
  // phalanx, or a supported push past a single blocker wins through. None of
  // that can work for a pawn opposed by an enemy pawn further up its file,
  // nor for one with a stopper three or more ranks ahead (the square two
  // ranks up has stoppers of its own).
  Bitboard passedPawns = ourPawns & ~hasStoppers;
  Bitboard candidates = ourPawns & hasStoppers & ~(opposed & ~shift_forward(Them, theirPawns)) &
                        ~shift_forward(Them, shift_forward(Them, hasStoppers));
  while (candidates) {
    const Square s = pop_lsb(&candidates);
    const Bitboard stoppers = theirPawns & PassedPawnSpan[Us][s];
    const Bitboard lever = theirPawns & PawnAttacks[Us][s];
    const Bitboard leverPush = theirPawns & PawnAttacks[Us][s + Up];
    const Bitboard phalanxOfS = ourPawns & adjacent_files_bb(file_of(s)) & RankBB[rank_of(s)];

    bool passed = stoppers == lever ||
                  (stoppers == leverPush && popcount(phalanxOfS) >= popcount(stoppers));
    if (!passed && stoppers == sq_bb(s + Up) && relative_rank_of(Us, s) >= RANK_5) {
      const Bitboard support = ourPawns & adjacent_files_bb(file_of(s)) & RankBB[rank_of(s - Up)];
      Bitboard b = shift_forward(Us, support) & ~theirPawns;
      while (b && !passed)
        passed = !more_than_one(theirPawns & PawnAttacks[Us][pop_lsb(&b)]);
    }
    if (passed) passedPawns |= sq_bb(s);
  }

  // Levers that cost a pawn: attacked twice by enemy pawns and defended by
  // none of ours. Pawns on the rook files can be attacked only once.
  const Bitboard doubleAttackThem = shift_capture9(Them, theirPawns) & shift_capture7(Them, theirPawns);
  score -= WeakLever * popcount(ourPawns & doubleAttackThem & ~ourAttacks & ~passedPawns);

  e->passedPawns[Us] = passedPawns;
  e->pawnAttacksSpan[Us] = attacksSpan;
  return score;
}

// Shelter and storm of one file together, by [file][relative rank of our
// rearmost pawn][relative rank of their pawn nearest to our home]: a single
// look-up per file. No pawn stands on the last rank, so index 7 there means
// "no pawn on the file" (rank 0 in the tables above, which go by the file's
// distance from the edge).
constexpr auto ShelterStormTable = [] {
  std::array<std::array<std::array<Score, 8>, 8>, 8> t{};
  for (int f = 0; f < 8; f++)
    for (int i = 0; i < 8; i++)
      for (int j = 0; j < 8; j++) {
        const int d = std::min(f, 7 - f);
        const int ourRank = i == 7 ? 0 : i, theirRank = j == 7 ? 0 : j;
        Score v = S(ShelterStrength[d][ourRank], 0);
        // Their pawn held by ours just in front of it: blocked, not storming.
        if (ourRank && ourRank == theirRank - 1)
          v -= theirRank == RANK_3 ? BlockedStorm : 0;
        else
          v -= S(UnblockedStorm[d][theirRank], 0);
        t[f][i][j] = v;
      }
  return t;
}();

// Relative rank of the pawn of `pawns` on the a-file nearest to colour c's
// first rank, or 7 when there is none: the last-rank square stands in for
// the missing pawn, as no pawn can be there. (The caller shifts the file it
// wants onto the a-file.)
template <Color c>
inline int nearest_rank_on_a_file(Bitboard pawns) {
  const Bitboard onFile = pawns & FileABB;
  // Counting from the colour's own side: every 8 empty squares are a rank.
  if constexpr (c == WHITE)
    return std::countr_zero(onFile | sq_bb(SQ_A8)) >> 3;
  else
    return std::countl_zero(onFile | sq_bb(SQ_A1)) >> 3;
}

// Shelter and storm for a king of Us standing on ksq, over three files
// centred on the king's (on the b- or g-file for a king on an edge file).
template <Color Us>
Score shelter_storm(const Position *pos, Square ksq) {
  constexpr Color Them = opposite(Us);

  // Pawns behind the king shelter nothing and storm nothing.
  const Bitboard b = pieces_p(pos, PAWN) & ~ForwardRanksBB[Them][rank_of(ksq)];
  // The pawns shifted so that the leftmost of the three files is the a-file.
  const File left = std::clamp(file_of(ksq), int(FILE_B), int(FILE_G)) - 1;
  const Bitboard ourPawns = (b & pieces_c(pos, Us)) >> left;
  const Bitboard theirPawns = (b & pieces_c(pos, Them)) >> left;
  const auto *files = &ShelterStormTable[left];

  Score safety = S(5, 5);
  for (int k = 0; k < 3; k++)
    safety += files[k][nearest_rank_on_a_file<Us>(ourPawns >> k)][nearest_rank_on_a_file<Us>(theirPawns >> k)];
  return safety;
}

template <Color Us>
Score do_king_safety(PawnHashEntry *e, const Position *pos, Square ksq) {
  const int ownRights = king_side_right(Us) | queen_side_right(Us);
  e->kingSquares[Us] = uint8_t(ksq);
  e->castlingRights[Us] = uint8_t(castling_rights(pos) & ownRights);

  // A king far from all its pawns can neither shelter nor support them.
  int minPawnDist = 0;
  const Bitboard pawns = pieces_cp(pos, Us, PAWN);
  if (pawns)
    while (!(DistanceRingBB[ksq][++minPawnDist] & pawns)) {}

  // A king that may still castle is credited with the better shelter.
  Score best = shelter_storm<Us>(pos, ksq);
  if (can_castle(pos, king_side_right(Us))) {
    Score s = shelter_storm<Us>(pos, relative_square(Us, SQ_G1));
    if (score_mg(s) > score_mg(best)) best = s;
  }
  if (can_castle(pos, queen_side_right(Us))) {
    Score s = shelter_storm<Us>(pos, relative_square(Us, SQ_C1));
    if (score_mg(s) > score_mg(best)) best = s;
  }
  return best - S(0, 16 * minPawnDist);
}

}  // namespace

void pawn_init() {
  // Connected pawns gain with every rank, more as a phalanx, less when an
  // enemy pawn stands in front; each supporter adds a fixed amount.
  static constexpr int Seed[8] = {0, 7, 8, 12, 29, 48, 86, 0};

  for (int opposed = 0; opposed <= 1; opposed++)
    for (int phalanx = 0; phalanx <= 1; phalanx++)
      for (int support = 0; support <= 2; support++)
        for (Rank r = RANK_2; r < RANK_8; r++) {
          int v = 17 * support + ((Seed[r] * (2 + phalanx)) >> opposed);
          Connected[opposed][phalanx][support][r] = S(v, v * (r - 2) / 4);
        }
}

void pawn_entry_fill(const Position *pos, PawnHashEntry *e, Key key) {
  e->key = key;
  e->kingSquares[WHITE] = e->kingSquares[BLACK] = SQ_NONE;
  e->prevKingSquares[WHITE] = e->prevKingSquares[BLACK] = SQ_NONE;

  e->score = evaluate_pawns<WHITE>(pos, e) - evaluate_pawns<BLACK>(pos, e);
  e->passedCount = uint8_t(popcount(e->passedPawns[WHITE] | e->passedPawns[BLACK]));
}

Score do_king_safety_white(PawnHashEntry *e, const Position *pos, Square ksq) {
  return do_king_safety<WHITE>(e, pos, ksq);
}

Score do_king_safety_black(PawnHashEntry *e, const Position *pos, Square ksq) {
  return do_king_safety<BLACK>(e, pos, ksq);
}
