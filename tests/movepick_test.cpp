// The staged move picker: which moves each sequence hands out, in which
// order, and that nothing comes twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "movegen.h"
#include "movepick.h"
#include "search.h"
#include "support/test_board.h"
#include "uci.h"

using namespace korvale_test;

namespace {

// A board with the history tables the picker reads, all zero, and a
// search stack whose earlier plies carry no move (sentinel continuation).
struct PickerBoard : TestBoard {
  struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
  };
  std::unique_ptr<void, FreeDeleter> cmhMem{std::calloc(1, sizeof(CmhTable))};
  std::unique_ptr<void, FreeDeleter> counterMem{std::calloc(1, sizeof(CounterMoveStat))};
  std::unique_ptr<void, FreeDeleter> fromToMem{std::calloc(1, sizeof(FromToStat))};
  std::unique_ptr<void, FreeDeleter> captureMem{std::calloc(1, sizeof(CaptureStat))};

  explicit PickerBoard(const std::string &fen) {
    set(fen);
    pos->cmh = static_cast<PieceToTable(*)[64]>(cmhMem.get());
    std::memset(static_cast<void *>(pos->cmh[0][0]), 0xFF, sizeof(PieceToTable));
    pos->counterMoveTable = static_cast<Move(*)[64]>(counterMem.get());
    pos->fromToHistory = static_cast<int16_t(*)[4096]>(fromToMem.get());
    pos->captureStats = static_cast<int16_t(*)[64][8]>(captureMem.get());
    for (int i = 1; i <= 7; i++) {
      (pos->state - i)->cmhSlice = pos->cmh[0][0];
      (pos->state - i)->plyMove = MOVE_NONE;
    }
    pos->state->killerMoves[0] = pos->state->killerMoves[1] = MOVE_NONE;
  }

  Move move(const char *text) {
    std::string copy = text;
    Move m = uci_to_move(get(), copy.data());
    EXPECT_NE(m, MOVE_NONE) << text;
    return m;
  }

  std::vector<Move> drain(int skipQuiets = 0) {
    std::vector<Move> out;
    for (Move m; (m = next_move(get(), skipQuiets)) && out.size() < 300;)
      out.push_back(m);
    return out;
  }

  std::vector<Move> generated(ExtMove *(*gen)(const Position *, ExtMove *)) {
    ExtMove list[MAX_MOVES];
    ExtMove *end = gen(get(), list);
    std::vector<Move> out;
    for (ExtMove *m = list; m < end; m++)
      out.push_back(m->move);
    return out;
  }
};

std::vector<std::string> texts(const std::vector<Move> &moves) {
  std::vector<std::string> out;
  char buf[8];
  for (Move m : moves)
    out.push_back(uci_move(buf, m, 0));
  return out;
}

bool has_duplicates(std::vector<Move> moves) {
  std::sort(moves.begin(), moves.end());
  return std::adjacent_find(moves.begin(), moves.end()) != moves.end();
}

// White: Ke1, Qf3, Pd4. Black: Ke8, Ne5, Pc5, Pd6, Pf7. dxc5 and dxe5 win
// or hold material; Qxf7+ loses the queen to the king.
constexpr const char *MixedFen = "4k3/5p2/3p4/2p1n3/3P4/5Q2/8/4K3 w - - 0 1";

}  // namespace

TEST(MovePicker, MainSequenceOrder) {
  struct Case {
    const char *name;
    const char *tt, *killer0, *killer1, *counter;
    int skipQuiets;
    std::vector<std::string> head;  // first moves, in order
    std::vector<std::string> tail;  // last moves, in order
  } cases[] = {
      // Table move, the other good capture, killers, counter move; the losing
      // capture comes after every quiet move. A killer that is a capture here
      // is not a killer: it comes with the captures.
      {"refutations before quiets", "d4c5", "f3g3", "f3f7", "e1d2", 0, {"d4c5", "d4e5", "f3g3", "e1d2"}, {"f3f7"}},
      // Skipping quiets from the start: the deferred capture follows the
      // counter move at once.
      {"skip quiets", "d4c5", "f3g3", "f3f7", "e1d2", 1, {"d4c5", "d4e5", "f3g3", "e1d2", "f3f7"}, {"f3f7"}},
      // A killer equal to the table move is not returned again, and the
      // counter move equal to a killer neither.
      {"refutation equal to table move", "f3g3", "f3g3", "e1d1", "e1d1", 0, {"f3g3", "d4e5", "d4c5", "e1d1"}, {"f3f7"}},
      // Without a table move the best capture leads.
      {"no table move", nullptr, nullptr, nullptr, nullptr, 0, {"d4e5", "d4c5"}, {"f3f7"}},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PickerBoard b(MixedFen);
    StackEntry *ss = b->state;
    // The previous move landed on e5, so the counter move is read at
    // [black knight][e5].
    (ss - 1)->plyMove = make_move(SQ_G6, SQ_E5);
    if (c.counter)
      b->counterMoveTable[B_KNIGHT][SQ_E5] = b.move(c.counter);
    ss->killerMoves[0] = c.killer0 ? b.move(c.killer0) : MOVE_NONE;
    ss->killerMoves[1] = c.killer1 ? b.move(c.killer1) : MOVE_NONE;

    picker_init_main(b.get(), c.tt ? b.move(c.tt) : MOVE_NONE, 5);
    std::vector<Move> got = b.drain(c.skipQuiets);
    std::vector<std::string> t = texts(got);

    ASSERT_GE(t.size(), c.head.size());
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + long(c.head.size())), c.head);
    EXPECT_EQ(std::vector<std::string>(t.end() - long(c.tail.size()), t.end()), c.tail);
    EXPECT_FALSE(has_duplicates(got));
    if (c.skipQuiets)
      EXPECT_EQ(t.size(), c.head.size());
    else
      EXPECT_EQ(got.size(), b.generated(generate_captures).size() + b.generated(generate_quiets).size());
    // Exhausted stays exhausted.
    EXPECT_EQ(next_move(b.get(), 0), MOVE_NONE);
  }
}

TEST(MovePicker, TableMoveThatIsNotPseudoLegalIsDropped) {
  PickerBoard b(MixedFen);
  // A rook move in a position without rooks, e.g. from a colliding table slot.
  picker_init_main(b.get(), make_move(SQ_A1, SQ_A8), 5);
  std::vector<Move> got = b.drain();
  EXPECT_EQ(std::count(got.begin(), got.end(), make_move(SQ_A1, SQ_A8)), 0);
  EXPECT_EQ(got.size(), b.generated(generate_captures).size() + b.generated(generate_quiets).size());
}

TEST(MovePicker, QuietsAboveTheLimitSortedStably) {
  // No captures from the start position: the quiets come sorted by history
  // down to -4000 x depth; equal values keep generation order, and a move
  // below the limit stays behind them.
  PickerBoard b(StartFen);
  Move best = b.move("g1f3"), poor = b.move("a2a3");
  b->fromToHistory[WHITE][from_to(best)] = 100;
  b->fromToHistory[WHITE][from_to(poor)] = -5000;

  std::vector<Move> expected = {best};
  for (Move m : b.generated(generate_quiets))
    if (m != best && m != poor)
      expected.push_back(m);
  expected.push_back(poor);

  picker_init_main(b.get(), MOVE_NONE, 1);
  EXPECT_EQ(texts(b.drain()), texts(expected));
}

TEST(MovePicker, QuietOrderFollowsAllFourContinuationPliesAndTheLimit) {
  // Pseudo-random histories with many ties and many moves below the limit:
  // the quiets must come out exactly as scored from the from-to table and
  // the slices one, two, four and (halved) six plies back, then ordered by
  // the partial insertion sort, which moves the element after the sorted
  // prefix into the place of each move it takes in.
  PickerBoard b("4k3/8/8/8/8/8/8/RN2KB1R w KQ - 0 1");
  uint32_t seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % unsigned(n));
  };
  static constexpr int Values[6] = {-7001, -3000, -1, 0, 0, 2500};
  const int plies[4] = {1, 2, 4, 6};
  const Square sliceSq[4] = {SQ_E8, SQ_D7, SQ_C6, SQ_B5};
  for (int k = 0; k < 4; k++)
    (b->state - plies[k])->cmhSlice = b->cmh[B_KING][sliceSq[k]];

  std::vector<Move> quiets = b.generated(generate_quiets);
  ASSERT_GT(quiets.size(), 20u);
  for (Move m : quiets) {
    b->fromToHistory[WHITE][from_to(m)] = int16_t(Values[next(6)]);
    for (int k = 0; k < 4; k++)
      (b->state - plies[k])->cmhSlice[moved_piece(b.get(), m)][to_sq(m)] = int16_t(Values[next(6)] / 3);
  }

  std::vector<ExtMove> list;
  for (Move m : quiets) {
    Piece pc = moved_piece(b.get(), m);
    Square to = to_sq(m);
    int v = b->fromToHistory[WHITE][from_to(m)];
    for (int k = 0; k < 4; k++) {
      int e = (b->state - plies[k])->cmhSlice[pc][to];
      v += k == 3 ? e / 2 : e;
    }
    list.push_back({m, v});
  }
  const int depth = 1, limit = -4000 * depth;
  size_t sortedEnd = 0;
  for (size_t p = 1; p < list.size(); p++) {
    if (list[p].value < limit)
      continue;
    ExtMove tmp = list[p];
    list[p] = list[++sortedEnd];
    size_t q = sortedEnd;
    while (q > 0 && list[q - 1].value < tmp.value) {
      list[q] = list[q - 1];
      q--;
    }
    list[q] = tmp;
  }
  std::vector<Move> expected;
  for (const ExtMove &e : list)
    expected.push_back(e.move);

  picker_init_main(b.get(), MOVE_NONE, depth);
  EXPECT_EQ(texts(b.drain()), texts(expected));
}

TEST(MovePicker, EqualCaptureScoresComeOutInSwapOrder) {
  // Three captures of the d5 pawn with capture statistics 5, 5 and 7 in
  // generation order come out as the 7, then the second 5, then the first 5.
  PickerBoard b("4k3/8/8/3p4/2P1P3/4N3/8/4K3 w - - 0 1");
  std::vector<Move> captures = b.generated(generate_captures);
  ASSERT_EQ(captures.size(), 3u);
  const int stats[3] = {5, 5, 7};
  for (int i = 0; i < 3; i++)
    b->captureStats[moved_piece(b.get(), captures[i])][SQ_D5][PAWN] = int16_t(stats[i]);

  picker_init_qsearch(b.get(), MOVE_NONE, -1, SQ_NONE);
  EXPECT_EQ(texts(b.drain()), texts({captures[2], captures[1], captures[0]}));
}

TEST(MovePicker, QuiescenceDepthDecidesChecksAndRecaptures) {
  // exd5 recaptures on d5; Qxd3 does not.
  const char *fen = "4k3/8/8/3p4/4P3/3p4/8/3QK3 w - - 0 1";
  PickerBoard probe(fen);
  std::vector<Move> checks = probe.generated(generate_quiet_checks);
  ASSERT_FALSE(checks.empty());
  Move exd5 = probe.move("e4d5"), qxd3 = probe.move("d1d3");
  ASSERT_EQ(probe.generated(generate_captures).size(), 2u);

  struct Case {
    int depth;
    bool capturesBoth, quietChecks;
  } cases[] = {
      {0, true, true},     // first quiescence ply: captures, then quiet checks
      {-1, true, false},   // below it: captures only
      {-4, true, false},
      {-5, false, false},  // from -5 on: only recaptures on the last destination
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.depth);
    PickerBoard b(fen);
    picker_init_qsearch(b.get(), MOVE_NONE, c.depth, SQ_D5);
    std::vector<Move> got = b.drain();
    // Both victims are pawns: on equal scores the picker keeps generation order.
    std::vector<Move> expected = c.capturesBoth ? b.generated(generate_captures) : std::vector<Move>{exd5};
    if (c.quietChecks)
      expected.insert(expected.end(), checks.begin(), checks.end());
    EXPECT_EQ(texts(got), texts(expected));
  }

  // A table move that does not recapture is dropped at depth -5.
  PickerBoard b(fen);
  picker_init_qsearch(b.get(), qxd3, -5, SQ_D5);
  EXPECT_EQ(texts(b.drain()), texts({exd5}));
}

TEST(MovePicker, EvasionsCapturesFirstCheaperAttackerFirst) {
  // White king e1 checked by a queen on e2 that the king, the h2 rook and
  // the c3 knight can take: the knight first, the rook, then the king, then
  // the quiet evasions.
  PickerBoard b("4k3/8/8/8/8/2N5/4q2R/4K3 w - - 0 1");
  picker_init_main(b.get(), MOVE_NONE, 5);
  std::vector<std::string> got = texts(b.drain());
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
            (std::vector<std::string>{"c3e2", "h2e2", "e1e2"}));
  EXPECT_EQ(got.size(), b.generated(generate_evasions).size());
}

TEST(MovePicker, ProbCutOnlyCapturesThatClearTheThreshold) {
  PickerBoard b(MixedFen);
  // dxe5 wins a knight for a pawn (654); dxc5 only trades pawns; Qxf7 loses.
  picker_init_probcut(b.get(), MOVE_NONE, 300);
  EXPECT_EQ(texts(b.drain()), (std::vector<std::string>{"d4e5"}));

  // A quiet table move is never a ProbCut candidate.
  PickerBoard c(MixedFen);
  picker_init_probcut(c.get(), c.move("f3g3"), 0);
  EXPECT_EQ(texts(c.drain()), (std::vector<std::string>{"d4e5", "d4c5"}));
}
