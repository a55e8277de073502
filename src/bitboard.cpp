// Korvale: the bitboard tables, filled once at start-up, and the fixed-shift
// magic tables of the sliding pieces.
#include "bitboard.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// Builds the lookup tables that turn a square, and for sliders the occupied squares, into attack
// sets, lines and distances. The tables are zero-initialised globals written by bitboards_init,
// which must run before any inline lookup in the header is used. Its steps depend on each other:
// distances bound the ray walk, file and rank sets shape the blocker masks, the masks drive the
// slider tables, and finished slider lookups then give the line and between sets. Rays are walked
// square by square only here; later lookups read the results.
uint8_t PopCnt16[1 << 16];
uint8_t SquareDistance[64][64];

Bitboard SquareBB[64];
Bitboard FileBB[8];
Bitboard RankBB[8];
// Ranks strictly ahead of the given rank from that colour's view, so the last rank of each side
// has an empty set.
Bitboard ForwardRanksBB[2][8];
Bitboard ForwardFileBB[2][64];
Bitboard PawnAttackSpan[2][64];
Bitboard PassedPawnSpan[2][64];
Bitboard DistanceRingBB[64][8];
Bitboard PawnAttacks[2][64];
// Indexed by piece type. The pawn row stays empty because pawn attacks depend on colour and live
// in PawnAttacks.
Bitboard PseudoAttacks[8][64];
Bitboard BetweenBB[64][64];
Bitboard LineBB[64][64];

Bitboard AttacksTable[88772];
Bitboard RookMasks[64];
Bitboard BishopMasks[64];
uint64_t RookMagics[64];
uint64_t BishopMagics[64];
// These pointers lead into AttacksTable and own nothing.
Bitboard *RookAttacks[64];
Bitboard *BishopAttacks[64];

#if defined(KORVALE_PEXT_ATTACKS)
PextSlider RookPext[64];
PextSlider BishopPext[64];
uint16_t PextAttacks[102400 + 5248];
#endif

namespace {

struct MagicInit {
  uint64_t magic;
  uint32_t offset;
};

// Multipliers and table offsets chosen so that rook and bishop squares can
// share entries of one table without conflicts (fixed shifts 52 and 55).
constexpr MagicInit rook_init[64] = {
    {0x00280077FFEBFFFEULL, 26304}, {0x2004010201097FFFULL, 35520}, {0x0010020010053FFFULL, 38592},
    {0x0040040008004002ULL, 8026},  {0x7FD00441FFFFD003ULL, 22196}, {0x4020008887DFFFFEULL, 80870},
    {0x004000888847FFFFULL, 76747}, {0x006800FBFF75FFFDULL, 30400}, {0x000028010113FFFFULL, 11115},
    {0x0020040201FCFFFFULL, 18205}, {0x007FE80042FFFFE8ULL, 53577}, {0x00001800217FFFE8ULL, 62724},
    {0x00001800073FFFE8ULL, 34282}, {0x00001800E05FFFE8ULL, 29196}, {0x00001800602FFFE8ULL, 23806},
    {0x000030002FFFFFA0ULL, 49481}, {0x00300018010BFFFFULL, 2410},  {0x0003000C0085FFFBULL, 36498},
    {0x0004000802010008ULL, 24478}, {0x0004002020020004ULL, 10074}, {0x0001002002002001ULL, 79315},
    {0x0001001000801040ULL, 51779}, {0x0000004040008001ULL, 13586}, {0x0000006800CDFFF4ULL, 19323},
    {0x0040200010080010ULL, 70612}, {0x0000080010040010ULL, 83652}, {0x0004010008020008ULL, 63110},
    {0x0000040020200200ULL, 34496}, {0x0002008010100100ULL, 84966}, {0x0000008020010020ULL, 54341},
    {0x0000008020200040ULL, 60421}, {0x0000820020004020ULL, 86402}, {0x00FFFD1800300030ULL, 50245},
    {0x007FFF7FBFD40020ULL, 76622}, {0x003FFFBD00180018ULL, 84676}, {0x001FFFDE80180018ULL, 78757},
    {0x000FFFE0BFE80018ULL, 37346}, {0x0001000080202001ULL, 370},   {0x0003FFFBFF980180ULL, 42182},
    {0x0001FFFDFF9000E0ULL, 45385}, {0x00FFFEFEEBFFD800ULL, 61659}, {0x007FFFF7FFC01400ULL, 12790},
    {0x003FFFBFE4FFE800ULL, 16762}, {0x001FFFF01FC03000ULL, 0},     {0x000FFFE7F8BFE800ULL, 38380},
    {0x0007FFDFDF3FF808ULL, 11098}, {0x0003FFF85FFFA804ULL, 21803}, {0x0001FFFD75FFA802ULL, 39189},
    {0x00FFFFD7FFEBFFD8ULL, 58628}, {0x007FFF75FF7FBFD8ULL, 44116}, {0x003FFF863FBF7FD8ULL, 78357},
    {0x001FFFBFDFD7FFD8ULL, 44481}, {0x000FFFF810280028ULL, 64134}, {0x0007FFD7F7FEFFD8ULL, 41759},
    {0x0003FFFC0C480048ULL, 1394},  {0x0001FFFFAFD7FFD8ULL, 40910}, {0x00FFFFE4FFDFA3BAULL, 66516},
    {0x007FFFEF7FF3D3DAULL, 3897},  {0x003FFFBFDFEFF7FAULL, 3930},  {0x001FFFEFF7FBFC22ULL, 72934},
    {0x0000020408001001ULL, 72662}, {0x0007FFFEFFFF77FDULL, 56325}, {0x0003FFFFBF7DFEECULL, 66501},
    {0x0001FFFF9DFFA333ULL, 14826},
};

constexpr MagicInit bishop_init[64] = {
    {0x007FBFBFBFBFBFFFULL, 5378},  {0x0000A060401007FCULL, 4093},  {0x0001004008020000ULL, 4314},
    {0x0000806004000000ULL, 6587},  {0x0000100400000000ULL, 6491},  {0x000021C100B20000ULL, 6330},
    {0x0000040041008000ULL, 5609},  {0x00000FB0203FFF80ULL, 22236}, {0x0000040100401004ULL, 6106},
    {0x0000020080200802ULL, 5625},  {0x0000004010202000ULL, 16785}, {0x0000008060040000ULL, 16817},
    {0x0000004402000000ULL, 6842},  {0x0000000801008000ULL, 7003},  {0x000007EFE0BFFF80ULL, 4197},
    {0x0000000820820020ULL, 7356},  {0x0000400080808080ULL, 4602},  {0x00021F0100400808ULL, 4538},
    {0x00018000C06F3FFFULL, 29531}, {0x0000258200801000ULL, 45393}, {0x0000240080840000ULL, 12420},
    {0x000018000C03FFF8ULL, 15763}, {0x00000A5840208020ULL, 5050},  {0x0000020008208020ULL, 4346},
    {0x0000804000810100ULL, 6074},  {0x0001011900802008ULL, 7866},  {0x0000804000810100ULL, 32139},
    {0x000100403C0403FFULL, 57673}, {0x00078402A8802000ULL, 55365}, {0x0000101000804400ULL, 15818},
    {0x0000080800104100ULL, 5562},  {0x00004004C0082008ULL, 6390},  {0x0001010120008020ULL, 7930},
    {0x000080809A004010ULL, 13329}, {0x0007FEFE08810010ULL, 7170},  {0x0003FF0F833FC080ULL, 27267},
    {0x007FE08019003042ULL, 53787}, {0x003FFFEFEA003000ULL, 5097},  {0x0000101010002080ULL, 6643},
    {0x0000802005080804ULL, 6138},  {0x0000808080A80040ULL, 7418},  {0x0000104100200040ULL, 7898},
    {0x0003FFDF7F833FC0ULL, 42012}, {0x0000008840450020ULL, 57350}, {0x00007FFC80180030ULL, 22813},
    {0x007FFFDD80140028ULL, 56693}, {0x00020080200A0004ULL, 5818},  {0x0000101010100020ULL, 7098},
    {0x0007FFDFC1805000ULL, 4451},  {0x0003FFEFE0C02200ULL, 4709},  {0x0000000820806000ULL, 4794},
    {0x0000000008403000ULL, 13364}, {0x0000000100202000ULL, 4570},  {0x0000004040802000ULL, 4282},
    {0x0004010040100400ULL, 14964}, {0x00006020601803F4ULL, 4026},  {0x0003FFDFDFC28048ULL, 4826},
    {0x0000000820820020ULL, 7354},  {0x0000000008208060ULL, 4848},  {0x0000000000808020ULL, 15946},
    {0x0000000001002020ULL, 14932}, {0x0000000401002008ULL, 16588}, {0x0000004040404040ULL, 6905},
    {0x007FFF9FDF7FF813ULL, 16076},
};

constexpr int RookDirs[4] = {8, 1, -8, -1};
constexpr int BishopDirs[4] = {9, -7, -9, 7};

// Walks the four rays from s, stopping after the first occupied square;
// a step that changes the square by more than one file or rank wrapped.
Bitboard sliding_attack(const int dirs[4], Square s, Bitboard occ) {
  // Needs SquareDistance already filled. From h1 (7) a step of +1 gives 8, which is a2; its
  // distance from h1 is 7, not 1, so the ray ends there. The bounds test comes first, so the
  // distance table is never indexed off the board.
  Bitboard attack = 0;
  for (int i = 0; i < 4; i++) {
    for (Square prev = s, t = s + dirs[i]; t >= 0 && t < 64 && SquareDistance[t][prev] == 1;
         prev = t, t += dirs[i]) {
      // The square is added before the blocker test, so the first occupied square belongs to the
      // attack set whatever stands on it.
      attack |= sq_bb(t);
      if (occ & sq_bb(t)) break;
    }
  }
  return attack;
}

void init_magics(const MagicInit init[64], Bitboard *attacks[64], uint64_t magics[64],
                 Bitboard masks[64], int shift, const int dirs[4]) {
  for (Square s = 0; s < 64; s++) {
    // Board edges are irrelevant blockers unless s lies on them.
    Bitboard edges = ((Rank1BB | Rank8BB) & ~RankBB[rank_of(s)]) |
                     ((FileABB | FileHBB) & ~FileBB[file_of(s)]);
    // A blocker on the last square of a ray cannot shorten it, so leaving it out saves index bits.
    // A rook on a1 keeps a2 to a7 and b1 to g1: 12 squares, hence 4096 blocker subsets.
    masks[s] = sliding_attack(dirs, s, 0) & ~edges;
    magics[s] = init[s].magic;
    attacks[s] = AttacksTable + init[s].offset;

    Bitboard b = 0;
    // Visits each subset of the mask once, starting with the empty one, which is why the test
    // stands at the end. Subtracting the mask carries through the bits outside it: mask 101 gives
    // 000, 001, 100, 101 and then 000 again, which stops the loop.
    do {
      attacks[s][(b * magics[s]) >> shift] = sliding_attack(dirs, s, b);
      b = (b - masks[s]) & masks[s];
    } while (b);
  }
}

#if defined(KORVALE_PEXT_ATTACKS)
// Every blocker subset of each square in extraction order, the rook
// squares first; an attack set never covers more than 14 ray squares.
void init_pext(PextSlider table[64], const Bitboard masks[64], const int dirs[4], uint32_t *offset) {
  for (Square s = 0; s < 64; s++) {
    table[s].mask = masks[s];
    table[s].rays = sliding_attack(dirs, s, 0);
    // The start is recorded before the offset moves on by one entry per subset, two to the power
    // of the mask's bit count. The caller keeps the running offset, so a second call continues
    // where the first ended.
    table[s].offset = *offset;
    Bitboard b = 0;
    do {
      // The index packs the blockers, while the stored value packs the attack set onto the
      // empty-board rays. Lookups must expand it with the same rays to get real squares back.
      PextAttacks[*offset + _pext_u64(b, masks[s])] = uint16_t(_pext_u64(sliding_attack(dirs, s, b), table[s].rays));
      b = (b - masks[s]) & masks[s];
    } while (b);
    *offset += uint32_t(1) << popcount(masks[s]);
  }
}
#endif

}  // namespace

void bitboards_init() {
  // Filled first because popcount reads this table in builds that define KORVALE_TABLE_POPCOUNT.
  for (int i = 0; i < (1 << 16); i++) PopCnt16[i] = uint8_t(__builtin_popcount(unsigned(i)));

  for (Square s = 0; s < 64; s++) SquareBB[s] = sq_bb(s);

  for (int f = 0; f < 8; f++) FileBB[f] = FileABB << f;
  for (int r = 0; r < 8; r++) RankBB[r] = Rank1BB << (8 * r);

  // Black's set grows by one rank per step and White's is the complement. With r = 3, Black's
  // entry 4 holds ranks 1 to 4 and White's entry 3 holds ranks 5 to 8. Black's entry 0 and White's
  // entry 7 are not written and stay empty.
  for (int r = 0; r < 7; r++) {
    ForwardRanksBB[BLACK][r + 1] = ForwardRanksBB[BLACK][r] | RankBB[r];
    ForwardRanksBB[WHITE][r] = ~ForwardRanksBB[BLACK][r + 1];
  }

  for (Color c = WHITE; c <= BLACK; c++)
    for (Square s = 0; s < 64; s++) {
      Bitboard forward = ForwardRanksBB[c][rank_of(s)];
      Bitboard file = FileBB[file_of(s)];
      // The shifts drop what would wrap, so a rook file has just one neighbour.
      Bitboard adjacent = shift_left(file) | shift_right(file);
      ForwardFileBB[c][s] = forward & file;
      PawnAttackSpan[c][s] = forward & adjacent;
      PassedPawnSpan[c][s] = forward & (file | adjacent);
    }

  for (Square s1 = 0; s1 < 64; s1++)
    for (Square s2 = 0; s2 < 64; s2++)
      if (s1 != s2) {
        // King-move distance is the larger of the file and rank differences: a1 to c2 is 2. Equal
        // squares are skipped and keep distance 0, so ring 0 stays empty.
        int fd = file_distance(s1, s2), rd = rank_distance(s1, s2);
        SquareDistance[s1][s2] = uint8_t(fd > rd ? fd : rd);
        DistanceRingBB[s1][SquareDistance[s1][s2]] |= sq_bb(s2);
      }

  // Step attacks of pawns, knights and kings; a target more than two
  // files or ranks away wrapped around the board edge.
  const int steps[7][5] = {{}, {7, 9}, {6, 10, 15, 17}, {}, {}, {}, {1, 7, 8, 9}};
  // The black pass subtracts the steps. For pawns this gives the other colour's attacks; for
  // knights and kings it adds the missing half to the same set.
  for (Color c = WHITE; c <= BLACK; c++)
    for (PieceType pt : {PAWN, KNIGHT, KING})
      for (Square s = 0; s < 64; s++)
        for (int i = 0; steps[pt][i]; i++) {
          Square to = c == WHITE ? s + steps[pt][i] : s - steps[pt][i];
          // A knight on g1 (6) stepping +10 would land on a3 (16), six files away, so the step is
          // dropped.
          if (to < 0 || to > 63 || SquareDistance[s][to] > 2) continue;
          if (pt == PAWN)
            PawnAttacks[c][s] |= sq_bb(to);
          else
            PseudoAttacks[pt][s] |= sq_bb(to);
        }

  // The shift leaves the index width: 64 - 52 = 12 bits for rooks, 64 - 55 = 9 for bishops,
  // matching the largest masks of each.
  init_magics(rook_init, RookAttacks, RookMagics, RookMasks, 52, RookDirs);
  init_magics(bishop_init, BishopAttacks, BishopMagics, BishopMasks, 55, BishopDirs);
#if defined(KORVALE_PEXT_ATTACKS)
  uint32_t pextOffset = 0;
  // Reads the masks that init_magics has just stored, so it must follow both calls above.
  init_pext(RookPext, RookMasks, RookDirs, &pextOffset);
  init_pext(BishopPext, BishopMasks, BishopDirs, &pextOffset);
#endif

  for (Square s1 = 0; s1 < 64; s1++) {
    PseudoAttacks[BISHOP][s1] = bishop_attacks(s1, 0);
    PseudoAttacks[ROOK][s1] = rook_attacks(s1, 0);
    PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] | PseudoAttacks[ROOK][s1];

    for (PieceType pt : {BISHOP, ROOK})
      for (Square s2 = 0; s2 < 64; s2++) {
        // Pairs that share no rank, file or diagonal keep empty line and between sets, which is
        // what makes aligned return false for them.
        if (!(PseudoAttacks[pt][s1] & sq_bb(s2))) continue;
        // On an empty board the two attack sets meet only along the shared line, out to the board
        // edges; neither contains its own square, so both ends are added.
        LineBB[s1][s2] = (piece_attacks(pt, s1, 0) & piece_attacks(pt, s2, 0)) | sq_bb(s1) | sq_bb(s2);
        // Each end blocks the other's ray, so only the squares strictly between survive: a1 and d1
        // give b1 and c1, and neighbours give nothing.
        BetweenBB[s1][s2] = piece_attacks(pt, s1, sq_bb(s2)) & piece_attacks(pt, s2, sq_bb(s1));
      }
  }
}

// Ranks run downwards so that the eighth is printed on top, with the a-file at the left.
void print_pretty(Bitboard b) {
  printf("+---+---+---+---+---+---+---+---+\n");
  for (int r = 7; r >= 0; r--) {
    for (int f = 0; f <= 7; f++) printf("%s", (b & sq_bb(make_square(f, r))) ? "| X " : "|   ");
    printf("|\n+---+---+---+---+---+---+---+---+\n");
  }
}
