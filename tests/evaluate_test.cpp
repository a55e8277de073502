// Korvale: the static evaluation: check values, colour symmetry over many
// positions, and the individual terms on small positions built to show
// one of them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "evaluate.h"
#include "misc.h"
#include "movegen.h"
#include "support/test_position.h"

namespace {

using korvale_test::squares;
using korvale_test::TestPosition;

// The same position with the board mirrored top to bottom and the colours
// exchanged: side to move, castling rights and en passant follow.
std::string flip_fen(const std::string &fen) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= fen.size()) {
    size_t end = fen.find(' ', start);
    if (end == std::string::npos) end = fen.size();
    fields.push_back(fen.substr(start, end - start));
    start = end + 1;
  }
  auto swap_case = [](std::string s) {
    for (char &c : s) c = std::isupper(c) ? char(std::tolower(c)) : char(std::toupper(c));
    return s;
  };
  std::vector<std::string> ranks;
  start = 0;
  const std::string &board = fields[0];
  while (start <= board.size()) {
    size_t end = board.find('/', start);
    if (end == std::string::npos) end = board.size();
    ranks.push_back(board.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  for (size_t i = ranks.size(); i-- > 0;) out += swap_case(ranks[i]) + (i ? "/" : "");
  out += fields.size() > 1 && fields[1] == "w" ? " b" : " w";
  out += ' ';
  out += fields.size() > 2 && fields[2] != "-" ? swap_case(fields[2]) : std::string("-");
  std::string ep = fields.size() > 3 ? fields[3] : "-";
  if (ep != "-") ep[1] = ep[1] == '3' ? '6' : '3';
  out += ' ';
  out += ep;
  for (size_t i = 4; i < fields.size(); i++) {
    out += ' ';
    out += fields[i];
  }
  return out;
}

// Positions of the bench command.
const std::vector<std::string> BenchFens = korvale_test::bench_fens();


// A Chess960 start position: bishops on opposite colours, the king
// between the rooks.
std::string chess960_start(PRNG &rng) {
  char rank[8] = {};
  auto place_nth_empty = [&](int n, char piece) {
    for (int f = 0; f < 8; f++)
      if (!rank[f] && n-- == 0) {
        rank[f] = piece;
        return;
      }
  };
  rank[2 * (prng_rand(&rng) % 4)] = 'B';
  rank[2 * (prng_rand(&rng) % 4) + 1] = 'B';
  place_nth_empty(int(prng_rand(&rng) % 6), 'Q');
  place_nth_empty(int(prng_rand(&rng) % 5), 'N');
  place_nth_empty(int(prng_rand(&rng) % 4), 'N');
  place_nth_empty(0, 'R');
  place_nth_empty(0, 'K');
  place_nth_empty(0, 'R');
  std::string white(rank, 8), black = white;
  for (char &c : black) c = char(std::tolower(c));
  return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w KQkq - 0 1";
}

// FENs of the positions met along random legal games from the start.
std::vector<std::string> random_game_fens(const std::string &start, bool chess960, int games, int maxPlies,
                                          uint64_t seed) {
  TestPosition tp;
  PRNG rng{seed};
  std::vector<std::string> fens;
  for (int g = 0; g < games; g++) {
    Position *pos = tp.set(start, chess960);
    for (int ply = 0; ply < maxPlies; ply++) {
      ExtMove list[MAX_MOVES];
      ExtMove *end = generate_legal(pos, list);
      if (end == list) break;
      Move m = list[prng_rand(&rng) % uint64_t(end - list)].move;
      do_move(pos, m, gives_check(pos, pos->state, m));
      fens.push_back(tp.fen());
    }
  }
  return fens;
}

// The evaluation of a FEN and of its colour-flipped twin must agree.
void expect_colour_symmetry(const std::vector<std::string> &fens, bool chess960) {
  TestPosition a, b;
  int failures = 0;
  for (const std::string &fen : fens) {
    const Value v = evaluate(a.set(fen, chess960));
    const Value flipped = evaluate(b.set(flip_fen(fen), chess960));
    if (v != flipped && ++failures <= 10) {
      ADD_FAILURE() << fen << ": " << v << " but flipped " << flip_fen(fen) << ": " << flipped;
    }
  }
  EXPECT_EQ(failures, 0);
}

constexpr Score S(int mg, int eg) { return score_make(mg, eg); }

// One term of one colour, as the trace recorded it.
Score term_of(TestPosition &tp, const std::string &fen, EvalTerm term, Color c) {
  EvalTrace trace;
  evaluate_trace(tp.set(fen), &trace);
  EXPECT_EQ(trace.lazy, 0) << fen;
  EXPECT_EQ(trace.endgameFunc, 0) << fen;
  return trace.terms[term][c];
}

struct TermCase {
  const char *fen;
  EvalTerm term;
  Color colour;
  Score expected;
  const char *why;
};

// Small positions built so that one term can be worked out by hand.
TEST(Evaluate, TermsOnHandWorkedPositions) {
  const TermCase cases[] = {
      {"4k3/8/8/4N3/3P4/8/8/4K3 w - - 0 1", TERM_KNIGHT, WHITE, S(72 - 4 * 7, 24 - 4 * 8),
       "knight on an outpost guarded by d4, four squares from its king"},
      {"4k3/8/8/8/3P4/3N4/8/4K3 w - - 0 1", TERM_KNIGHT, WHITE, S(36 + 18 - 2 * 7, 12 + 3 - 2 * 8),
       "knight behind its pawn that can reach the outposts c5 and e5"},
      {"4k3/p7/8/8/8/8/7P/4K2R w K - 0 1", TERM_ROOK, WHITE, S(-47, -4),
       "rook shut in on the king's side of the board, castling still possible"},
      {"4k3/p7/8/8/8/8/7P/4K2R w - - 0 1", TERM_ROOK, WHITE, S(-94, -8), "the same without castling rights"},
      {"4k3/p3r3/8/8/8/8/P3N3/4K3 w - - 0 1", TERM_MOBILITY, WHITE, S(-62, -81),
       "a pinned knight has no move along the pin"},
      {"7k/p7/8/3r4/8/2N5/7P/K7 w - - 0 1", TERM_THREAT, WHITE, S(68 + 39 + 69 + 14, 112 + 36 + 14),
       "undefended rook on d5 attacked by a knight, plus two restricted squares"},
      {"7k/p7/8/3r4/8/2N5/7P/K7 w - - 0 1", TERM_THREAT, BLACK, S(14, 14),
       "Black restricts b5 and d1 in turn"},
      {"8/p3P3/8/8/8/8/8/K6k w - - 0 1", TERM_PASSED, WHITE, S(276 + 35 * 17 - 33, 260 + 15 * 17 + 35 * 17 - 24),
       "pawn on the seventh with a free path, both kings far"},
      {"8/p3P3/8/8/8/8/8/K6k w - - 0 1", TERM_PASSED, BLACK, S(10, 28), "an unmoved passed pawn: rank bonus only"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", TERM_SPACE, WHITE, S(8 * 15 * 15 / 16, 0),
       "eight safe central squares, sixteen pieces"},
      {"6k1/8/8/8/8/8/6B1/6K1 w - - 0 1", TERM_BISHOP, WHITE, S(45 - 7, -8),
       "a fianchettoed bishop sees e4 and d5, one square from its king"},
      {"6k1/8/8/3p4/3Pp3/4P3/1B6/6K1 w - - 0 1", TERM_BISHOP, WHITE, S(-3 * 2 * 3 - 5 * 7, -7 * 2 * 3 - 5 * 8),
       "two own pawns on its colour, both blocked in the centre; d4 hides e5 from it"},
      {"r5k1/3p4/8/3R3p/8/8/6P1/6K1 w - - 0 1", TERM_ROOK, WHITE, S(2 * 10 + 18, 2 * 32 + 7),
       "a rook on the fifth hits d7 and h5 and has a file without own pawns"},
      {"r5k1/3p4/8/3R3p/8/8/6P1/6K1 w - - 0 1", TERM_ROOK, BLACK, S(44, 20), "a rook on a file without pawns"},
      {"3r2kq/8/8/8/8/8/3N4/3QK3 w - - 0 1", TERM_QUEEN, WHITE, S(-49, -15),
       "only the knight stands between the queen and the rook"},
      {"3r2kq/3p4/8/8/8/8/3N4/3QK3 w - - 0 1", TERM_QUEEN, WHITE, 0, "two pieces between them: no discovery"},
      // Shelter (85, -11); danger 77 + 69 + 185 (f2 weak) - 873 (no queen)
      // - 63 (shelter) + 28 (knight mobility) + 2 (three flank attacks) - 7.
      {"k7/p7/8/8/4n3/8/5PPP/6K1 w - - 0 1", TERM_KING, WHITE, S(85 - 3 * 8, -11),
       "a knight in the king's flank: too little danger for a penalty"},
      // Danger 780 (safe queen checks on d1, a1, f2) + 2 * 87 + 69 * 2 + 185
      // + 150 (the pinned f2) - 63 + (127 - 71) mobility + 5 * 7 * 7 / 16 - 7
      // = 1428, costing (1428^2 / 4096, 1428 / 16) = (497, 89).
      {"k7/p6Q/8/8/3qn3/8/5PPP/6K1 w - - 0 1", TERM_KING, WHITE, S(85 - 497 - 7 * 8, -11 - 89),
       "queen and knight against the king: safe queen checks and a pin"},
      // Shelter (-104, -11); danger 780 (safe check on g8) + 10 + 69 * 2
      // + 185 * 2 (b7, c7) + 78 (shelter) - 56 (mobility) + 2 - 7 = 1315.
      {"k7/p6Q/8/8/3qn3/8/5PPP/6K1 w - - 0 1", TERM_KING, BLACK, S(-104 - 422 - 3 * 8, -11 - 82),
       "a queen on the seventh next to the cornered king"},
      // Shelter (33, -11); rook and queen both check on h2, which counts once,
      // as a rook check: danger 1080 + 2 * 54 + 69 * 2 + 185 (h2) + 150 (the
      // pinned h2) - 24 + (102 - 88) + 5 * 11 * 11 / 16 - 7 = 1681.
      {"k6r/p7/8/7q/8/5P2/1Q4PP/7K w - - 0 1", TERM_KING, WHITE, S(33 - 689 - 11 * 8, -11 - 105),
       "a queen check on a rook check square is the rook's"},
      {"k7/p7/8/8/8/8/P7/6K1 w - - 0 1", TERM_KING, WHITE, S(-191 - 17, 5 - 6 * 16 - 95),
       "no shelter, the nearest pawn six squares away, no pawn on the king's flank"},
      {"k7/p7/8/8/8/8/P7/6K1 w - - 0 1", TERM_KING, BLACK, S(-66, -11),
       "the a2 pawn is no blocked storm: it stands five ranks short of a7"},
      {"7k/8/8/4P2n/8/8/8/K7 w - - 0 1", TERM_PASSED, WHITE,
       S(62 + 20 * 7 - 33, 72 + (5 * 3 - 2 * 5) * 7 - 5 * 7 + 20 * 7 - 24),
       "only f6 of the pawn's span is attacked: a side square, k = 20"},
      {"N6k/8/8/4P3/8/K7/8/4r3 w - - 0 1", TERM_PASSED, WHITE, S(62 - 33, 72 + (5 * 3 - 2 * 4) * 7 - 4 * 7 - 24),
       "an enemy rook behind the pawn makes the whole path unsafe"},
      {"7k/8/4p3/3p4/8/1B6/8/K7 w - - 0 1", TERM_THREAT, WHITE, 0,
       "a pawn the bishop attacks is neither weak nor defended while a pawn guards it"},
      {"7k/8/8/3p4/8/1B6/8/K7 w - - 0 1", TERM_THREAT, WHITE, S(69, 31 + 36), "unguarded, it is weak and hanging"},
      {"k7/p6Q/8/8/3qn3/8/5PPP/6K1 w - - 0 1", TERM_THREAT, WHITE, S(7 * 7 + 48, 7 * 7 + 39),
       "seven restricted squares and a safe push to f3 against e4; the queen's hit on e4 is no threat, it is defended"},
      {"k7/p6Q/8/8/3qn3/8/5PPP/6K1 w - - 0 1", TERM_THREAT, BLACK, S(7 * 7 + 2 * 16, 31 + 7 * 7 + 2 * 12),
       "the knight hits f2 and can reach f6 and g5 to attack the queen"},
  };
  TestPosition tp;
  for (const TermCase &c : cases) {
    const Score got = term_of(tp, c.fen, c.term, c.colour);
    EXPECT_EQ(score_mg(got), score_mg(c.expected)) << c.fen << ": " << c.why;
    EXPECT_EQ(score_eg(got), score_eg(c.expected)) << c.fen << ": " << c.why;
  }
}

// Whole evaluations worked by hand from the terms above: the initiative
// (complexity 36 + 44 - 9 + 18 - 103 = -14 moves eg 14 toward zero), scale
// factor 40 + 7 for Black's single pawn, and the blend.
TEST(Evaluate, WholeEvaluationOfHandWorkedPositions) {
  struct Case {
    const char *fen;
    Value expected;
    int phase;
    const char *why;
  } const cases[] = {
      // mg -223, eg -365 + 14: (-351 * 128 * 47 / 64) / 128 = -257.
      {"k7/p7/8/8/4n3/8/5PPP/6K1 w - - 0 1", -257 + Tempo, 0, "pure endgame: only the scaled endgame half"},
      {"k7/p7/8/8/4n3/8/5PPP/6K1 b - - 0 1", 257 + Tempo, 0, "the same for Black to move"},
      // npm 5840: phase (5840 - 3915) * 128 / 11343 = 21; mg -403, eg -527 + 14:
      // (-403 * 21 + -513 * 107 * 47 / 64) / 128 = (-8463 - 40310) / 128 = -381.
      {"k7/p6Q/8/8/3qn3/8/5PPP/6K1 w - - 0 1", -381 + Tempo, 21, "both halves blended"},
  };
  TestPosition tp;
  for (const Case &c : cases) {
    EvalTrace trace;
    EXPECT_EQ(evaluate_trace(tp.set(c.fen), &trace), c.expected) << c.fen << ": " << c.why;
    EXPECT_EQ(trace.phase, c.phase) << c.fen;
    EXPECT_EQ(trace.scaleFactor, 47) << c.fen;
    EXPECT_EQ(trace.terms[TERM_INITIATIVE][WHITE], S(0, 14)) << c.fen;
  }
}

// Outside the lazy exit and the endgame functions nothing depends on the
// side to move but the tempo bonus; inside the lazy exit not even that.
TEST(Evaluate, TempoAndLazyExit) {
  TestPosition tp;
  int compared = 0;
  for (const std::string &fen : BenchFens) {
    std::string other = fen;
    other[other.find(' ') + 1] = other[other.find(' ') + 1] == 'w' ? 'b' : 'w';
    EvalTrace trace;
    const Value v = evaluate_trace(tp.set(fen), &trace);
    const MaterialHashEntry *me = material_probe(tp.pos.get());
    if (trace.lazy || me->evalFunc || me->scalingFunc[WHITE] || me->scalingFunc[BLACK]) continue;
    EXPECT_EQ(v + evaluate(tp.set(other)), 2 * Tempo) << fen;
    compared++;
  }
  EXPECT_GT(compared, 30);

  // Two rooks and a queen up: the material and pawn part alone decides.
  const char *lopsided = "6k1/5ppp/8/8/8/8/5PPP/1QRR2K1 w - - 0 1";
  EvalTrace trace;
  const Value v = evaluate_trace(tp.set(lopsided), &trace);
  EXPECT_EQ(trace.lazy, 1);
  const Score base = trace.terms[TERM_MATERIAL][WHITE] + trace.terms[TERM_IMBALANCE][WHITE] +
                     trace.terms[TERM_PAWNS][WHITE];
  EXPECT_EQ(v, (score_mg(base) + score_eg(base)) / 2);
  EXPECT_EQ(evaluate(tp.set("6k1/5ppp/8/8/8/8/5PPP/1QRR2K1 b - - 0 1")), -v);

  // The margin is 1400 + npm / 64 = 1412 with one minor piece left, and
  // only a larger material-and-pawns value leaves early.
  struct Edge {
    const char *fen;
    int lazy;
    const char *why;
  } const edges[] = {
      {"8/7k/4p3/pp3n2/8/8/1K6/8 w - - 5 1", 0, "(-1299 - 1525) / 2 = -1412: exactly the margin"},
      {"3k4/8/3b3p/4p3/4K1p1/8/8/8 w - - 8 1", 1, "(-1338 - 1488) / 2 = -1413: one beyond it"},
  };
  for (const Edge &e : edges) {
    evaluate_trace(tp.set(e.fen), &trace);
    const Score b = trace.terms[TERM_MATERIAL][WHITE] + trace.terms[TERM_IMBALANCE][WHITE] +
                    trace.terms[TERM_PAWNS][WHITE];
    EXPECT_EQ(std::abs(score_mg(b) + score_eg(b)) / 2, 1400 + non_pawn_material(tp.pos.get()) / 64 + e.lazy)
        << e.fen;
    EXPECT_EQ(trace.lazy, e.lazy) << e.fen << ": " << e.why;
  }
}

TEST(Evaluate, OppositeColouredBishopsScaleDown) {
  TestPosition tp;
  EvalTrace trace;
  // Bishops alone with blocked pawns, no passed pawn.
  evaluate_trace(tp.set("8/4k3/8/3p4/3P4/8/4KB2/3b4 w - - 0 1"), &trace);
  EXPECT_EQ(trace.scaleFactor, 16);
  // With a knight each: 40 plus 2 per pawn of the stronger side.
  evaluate_trace(tp.set("8/4k3/8/3p4/3P4/8/4KB2/3b2nN w - - 0 1"), &trace);
  EXPECT_EQ(trace.scaleFactor, 42);
  // Bishops of one colour: 40 plus 7 per pawn, at most 64.
  evaluate_trace(tp.set("8/4k3/8/3p4/3P4/8/4KB2/4b3 w - - 0 1"), &trace);
  EXPECT_EQ(trace.scaleFactor, 47);
}

// The shelter is cached in the pawn entry per king square and castling
// rights: a hit takes the stored Score, a changed king square recomputes.
TEST(Evaluate, KingShelterComesFromThePawnEntry) {
  TestPosition tp;
  const char *fen = "r1bq1rk1/ppp2ppp/2n2n2/3pp3/3PP3/2N2N2/PPP2PPP/R1BQ1RK1 w - - 0 1";
  const Score before = term_of(tp, fen, TERM_KING, WHITE);
  PawnHashEntry *pe = pawn_probe(tp.pos.get());
  ASSERT_EQ(pe->kingSquares[WHITE], SQ_G1);
  pe->kingSafety[WHITE] += S(0, 50);
  EXPECT_EQ(term_of(tp, fen, TERM_KING, WHITE), before + S(0, 50));
  pe->kingSquares[WHITE] = SQ_NONE;
  EXPECT_EQ(term_of(tp, fen, TERM_KING, WHITE), before);
}

// The entry also keeps the shelter it replaced: a king stepping back to
// its previous square takes that Score, and any sequence of king squares
// and castling rights gives the same king term as a fresh table.
TEST(Evaluate, KingShelterOfThePreviousSquareIsKept) {
  const char *const fens[] = {
      "r1bq1rk1/ppp2ppp/2n2n2/3pp3/3PP3/2N2N2/PPP2PPP/R1BQ1RK1 w - - 0 1",
      "r1bq1rk1/ppp2ppp/2n2n2/3pp3/3PP3/2N2N2/PPP2PPP/R1BQ1R1K w - - 0 1",
      "r1bq1rk1/ppp2ppp/2n2n2/3pp3/3PP3/2N2N2/PPP2PPP/R1BQK2R w K - 0 1",
      "r1bq1rk1/ppp2ppp/2n2n2/3pp3/3PP3/2N2N2/PPP2PPP/R1BQK2R w - - 0 1",
  };
  Score fresh[4];
  for (int i = 0; i < 4; i++) {
    TestPosition clean;
    fresh[i] = term_of(clean, fens[i], TERM_KING, WHITE);
  }
  EXPECT_NE(fresh[2], fresh[3]) << "castling rights change the shelter";

  TestPosition tp;
  for (int i : {0, 1, 0, 1, 2, 3, 2, 0, 3, 3, 1, 2})
    EXPECT_EQ(term_of(tp, fens[i], TERM_KING, WHITE), fresh[i]) << fens[i];

  // After g1 then h1 the g1 shelter is the previous one, and a return to
  // g1 takes it from there.
  term_of(tp, fens[0], TERM_KING, WHITE);
  term_of(tp, fens[1], TERM_KING, WHITE);
  PawnHashEntry *pe = pawn_probe(tp.pos.get());
  ASSERT_EQ(pe->kingSquares[WHITE], SQ_H1);
  ASSERT_EQ(pe->prevKingSquares[WHITE], SQ_G1);
  pe->prevKingSafety[WHITE] += S(0, 50);
  EXPECT_EQ(term_of(tp, fens[0], TERM_KING, WHITE), fresh[0] + S(0, 50));
  EXPECT_EQ(pe->kingSquares[WHITE], SQ_G1);
  EXPECT_EQ(pe->prevKingSquares[WHITE], SQ_H1);
}

// In Chess960 a bishop in its corner behind its own pawn is penalised;
// the same board in standard chess is not.
TEST(Evaluate, CorneredBishopInChess960) {
  struct Case {
    const char *fen;
    Color colour;
    int units;  // of (50, 50)
  } const cases[] = {
      {"4k3/8/8/8/8/1n6/1P6/B3K3 w - - 0 1", WHITE, 4},  // the pawn cannot move
      {"4k3/8/8/8/8/2P5/1P6/B3K3 w - - 0 1", WHITE, 2},  // a second pawn on the diagonal
      {"4k3/8/8/8/8/8/1P6/B3K3 w - - 0 1", WHITE, 1},
      {"4k2b/6p1/8/8/8/8/8/4K3 w - - 0 1", BLACK, 1},
      {"4k3/8/8/8/8/8/2P5/B3K3 w - - 0 1", WHITE, 0},  // no pawn on b2
  };
  TestPosition standard, chess960;
  for (const Case &c : cases) {
    EvalTrace a, b;
    evaluate_trace(standard.set(c.fen, false), &a);
    evaluate_trace(chess960.set(c.fen, true), &b);
    EXPECT_EQ(b.terms[TERM_BISHOP][c.colour] - a.terms[TERM_BISHOP][c.colour], -S(50, 50) * c.units) << c.fen;
  }
}

// The king ring reaches a rank further ahead of a king on its back rank
// and a file further inward of a king on the edge; squares our own pawns
// guard twice are left out.
TEST(Evaluate, KingRing) {
  TestPosition tp;
  EvalTrace trace;
  evaluate_trace(tp.set("4k3/p7/8/8/8/8/P7/6K1 w - - 0 1"), &trace);
  EXPECT_EQ(trace.kingRing[WHITE], squares({SQ_F1, SQ_H1, SQ_F2, SQ_G2, SQ_H2, SQ_F3, SQ_G3, SQ_H3}));
  evaluate_trace(tp.set("4k3/p7/8/8/8/8/P7/7K w - - 0 1"), &trace);
  EXPECT_EQ(trace.kingRing[WHITE], squares({SQ_F1, SQ_G1, SQ_F2, SQ_G2, SQ_H2, SQ_F3, SQ_G3, SQ_H3}));
  evaluate_trace(tp.set("8/p7/8/8/8/8/P7/K6k b - - 0 1"), &trace);
  EXPECT_EQ(trace.kingRing[BLACK], squares({SQ_G1, SQ_F1, SQ_G2, SQ_H2, SQ_F2}));
  evaluate_trace(tp.set("4k3/p7/8/8/8/8/5P1P/6K1 w - - 0 1"), &trace);
  EXPECT_EQ(trace.kingRing[WHITE], squares({SQ_F1, SQ_H1, SQ_F2, SQ_G2, SQ_H2, SQ_F3, SQ_H3}));
}

TEST(Evaluate, StartPositionIsTempoForEitherSide) {
  TestPosition tp;
  EXPECT_EQ(evaluate(tp.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1")), 28);
  EXPECT_EQ(evaluate(tp.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1")), 28);
}

TEST(Evaluate, ColourSymmetryOnBenchPositions) {
  ASSERT_GE(BenchFens.size(), 41u);
  expect_colour_symmetry(BenchFens, false);
}

TEST(Evaluate, ColourSymmetryAlongRandomGames) {
  const auto fens = random_game_fens("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 40,
                                     200, 0x9E3779B97F4A7C15ULL);
  ASSERT_GT(fens.size(), 2000u);
  expect_colour_symmetry(fens, false);
}

TEST(Evaluate, ColourSymmetryAlongRandomChess960Games) {
  PRNG rng{12345};
  std::vector<std::string> fens;
  for (int i = 0; i < 20; i++) {
    const auto some = random_game_fens(chess960_start(rng), true, 2, 150, prng_rand(&rng) | 1);
    fens.insert(fens.end(), some.begin(), some.end());
  }
  ASSERT_GT(fens.size(), 1000u);
  expect_colour_symmetry(fens, true);
}

}  // namespace
