// korvale-tbgen: attack tables and material names.
#include "chess.h"

#include <algorithm>
#include <cctype>

namespace tbgen {

namespace attack_tables {
Bitboard knight[64], king[64], pawn[2][64];
Bitboard line[3][64];
uint8_t rank[8][64];
}  // namespace attack_tables

namespace {

Bitboard rays[8][64];  // every square along each of the eight directions

// Direction d is the pair (dirFile[d], dirRank[d]). chess_init() joins opposite directions by
// their index, so a new order here means new indices there.
constexpr int dirFile[8] = {1, -1, 0, 0, 1, 1, -1, -1};
constexpr int dirRank[8] = {0, 0, 1, -1, 1, -1, 1, -1};

// File and rank are checked separately, because a bare square number would wrap: from h1, the
// delta (1, 2) gives file 8 and rank 2, which would come out as 24, or a4.
Bitboard steps(int sq, const int (*deltas)[2], int n) {
  Bitboard b = 0;
  for (int i = 0; i < n; i++) {
    int f = file_of(sq) + deltas[i][0], r = rank_of(sq) + deltas[i][1];
    if (f >= 0 && f < 8 && r >= 0 && r < 8) b |= bit(8 * r + f);
  }
  return b;
}

// A letter's index is its type code; the space fills the unused code 0, which letter_type()
// returns for no match.
const char PieceLetters[] = " PNBRQK";

int letter_type(char c) {
  const char *p = std::find(PieceLetters + 1, PieceLetters + 7, char(std::toupper(c)));
  return p == PieceLetters + 7 ? 0 : int(p - PieceLetters);
}

// Name order within a side: K, Q, R, B, N, P, that is by type descending.
void sort_side(std::vector<int> &pcs) {
  // Colour is ignored, so a list must hold one side only. Bare types work too, as canonical()
  // passes them.
  std::sort(pcs.begin(), pcs.end(), [](int a, int b) { return type_of(a) > type_of(b); });
}

}  // namespace

void chess_init() {
  static const int knight[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  static const int king[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  static const int whitePawn[2][2] = {{-1, 1}, {1, 1}};
  static const int blackPawn[2][2] = {{-1, -1}, {1, -1}};
  for (int sq = 0; sq < 64; sq++) {
    attack_tables::knight[sq] = steps(sq, knight, 8);
    attack_tables::king[sq] = steps(sq, king, 8);
    attack_tables::pawn[WHITE][sq] = steps(sq, whitePawn, 2);
    attack_tables::pawn[BLACK][sq] = steps(sq, blackPawn, 2);
    for (int d = 0; d < 8; d++) {
      Bitboard b = 0;
      for (int f = file_of(sq) + dirFile[d], r = rank_of(sq) + dirRank[d];
           f >= 0 && f < 8 && r >= 0 && r < 8; f += dirFile[d], r += dirRank[d])
        b |= bit(8 * r + f);
      rays[d][sq] = b;
    }
  }
  for (int sq = 0; sq < 64; sq++) {
    attack_tables::line[0][sq] = rays[2][sq] | rays[3][sq];  // file
    attack_tables::line[1][sq] = rays[4][sq] | rays[7][sq];  // a1-h8 diagonal
    attack_tables::line[2][sq] = rays[5][sq] | rays[6][sq];  // a8-h1 diagonal
  }
  // Along a rank: for each file and each occupancy of the six inner files
  // (the outer two never block anything beyond them), the files reached.
  for (int f = 0; f < 8; f++)
    for (int inner = 0; inner < 64; inner++) {
      // Bit k of `inner` is file k + 1, as rank_attacks() extracts it. The first blocker is
      // included as reached, whatever its colour. With f = 3 and inner = 16, the blocker is on
      // file 5, and files 4, 5, 2, 1 and 0 give 0x37.
      int occ = inner << 1, b = 0;
      for (int g = f + 1; g < 8; g++) {
        b |= 1 << g;
        if (occ & 1 << g) break;
      }
      for (int g = f - 1; g >= 0; g--) {
        b |= 1 << g;
        if (occ & 1 << g) break;
      }
      attack_tables::rank[f][inner] = uint8_t(b);
    }
}

int Material::count_of(int pc) const { return int(std::count(pieces.begin(), pieces.end(), pc)); }

bool Material::has_pawns() const {
  return std::any_of(pieces.begin(), pieces.end(), [](int pc) { return type_of(pc) == PAWN; });
}

std::string Material::name() const {
  std::string s[2];
  for (int pc : pieces) s[color_of(pc)] += PieceLetters[type_of(pc)];
  return s[WHITE] + "v" + s[BLACK];
}

Material Material::color_swapped() const {
  std::vector<int> side[2];
  // Flipping bit 3 changes the colour and keeps the type: {6, 5, 14, 12}, KQvKR, becomes {6, 4,
  // 14, 13}, KRvKQ.
  for (int pc : pieces) side[color_of(pc) ^ 1].push_back(pc ^ 8);
  Material m;
  for (int c = 0; c < 2; c++) {
    sort_side(side[c]);
    m.pieces.insert(m.pieces.end(), side[c].begin(), side[c].end());
  }
  return m;
}

// The lists are compared in order, so `pieces` must already be in name order.
bool Material::symmetric() const { return color_swapped().pieces == pieces; }

bool parse_material(const std::string &text, Material *m) {
  size_t v = text.find_first_of("vV");
  if (v == std::string::npos) return false;
  std::vector<int> side[2];
  for (size_t i = 0; i < text.size(); i++) {
    if (i == v) continue;
    int t = letter_type(text[i]);
    // A second "v" is no piece letter, so it is rejected here too.
    if (!t) return false;
    side[i > v].push_back(make_piece(i > v, t));
  }
  // Failures above leave *m untouched; a failed king check below leaves it empty or with white's
  // side only.
  m->pieces.clear();
  for (int c = 0; c < 2; c++) {
    sort_side(side[c]);
    if (std::count(side[c].begin(), side[c].end(), make_piece(c, KING)) != 1) return false;
    m->pieces.insert(m->pieces.end(), side[c].begin(), side[c].end());
  }
  return true;
}

Material canonical(const Material &m) {
  // Compare the two sides letter by letter from the strongest piece down;
  // the registry names the side with the stronger material first.
  std::vector<int> side[2];
  for (int pc : m.pieces) side[color_of(pc)].push_back(type_of(pc));
  for (int c = 0; c < 2; c++) sort_side(side[c]);
  // The number of pieces decides before any letter does: KQvKPP is turned into KPPvKQ. At equal
  // size the first differing type decides, so KRvKQ becomes KQvKR.
  if (side[WHITE].size() != side[BLACK].size())
    return side[WHITE].size() > side[BLACK].size() ? m : m.color_swapped();
  for (size_t i = 0; i < side[WHITE].size(); i++)
    if (side[WHITE][i] != side[BLACK][i])
      return side[WHITE][i] > side[BLACK][i] ? m : m.color_swapped();
  return m;
}

// Both positions index the list before removal, and a negative one matches nothing. `promoted`
// must carry its colour, which picks the side. From KPvKR, removed = 3, pawn = 1 and promoted = 5
// give KQvK. The result is sorted but not put in canonical orientation.
Material material_after(const Material &m, int removed, int pawn, int promoted) {
  std::vector<int> side[2];
  for (int i = 0; i < m.count(); i++) {
    if (i == removed) continue;
    int pc = i == pawn ? promoted : m.pieces[i];
    side[color_of(pc)].push_back(pc);
  }
  Material r;
  for (int c = 0; c < 2; c++) {
    sort_side(side[c]);
    r.pieces.insert(r.pieces.end(), side[c].begin(), side[c].end());
  }
  return r;
}

}  // namespace tbgen
