// Fast games of the engine against itself on the clock: every move must be
// legal and arrive before the mover's clock runs out. Reports the results,
// the losses on time and the illegal moves (both must be 0), and the
// slowest reply relative to the clock.
//
// usage: selfplay_bench [games=20] [base ms=1000] [increment ms=10] [threads=1]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/engine_process.h"
#include "../tests/support/test_board.h"
#include "movegen.h"
#include "uci.h"

using namespace korvale_test;
using std::chrono::milliseconds;

namespace {

// One tally is summed over all games. A loss on time also counts as a win for the other side,
// while an illegal move ends the game without a result, so wins, draws, unfinished games and
// illegal moves add up to the games played.
struct Tally {
  int whiteWins = 0, blackWins = 0, draws = 0, unfinished = 0;
  int timeLosses = 0, illegalMoves = 0, plies = 0;
  double worstShare = 0;  // largest fraction of the remaining clock used by one move
};

// Waiting for readyok keeps start-up and option handling off the first move's clock.
void start(EngineProcess &e, int threads) {
  e.send("uci");
  e.send("setoption name Threads value " + std::to_string(threads));
  e.send("ucinewgame");
  e.send("isready");
  e.expect_exact("readyok", milliseconds(20000));
}

void play(int game, int base, int inc, int threads, Tally &t) {
  EngineProcess engines[2];
  for (auto &e : engines)
    start(e, threads);

  TestBoard board(StartFen);
  // Each move is stored with a leading space, so the text can follow " moves" directly.
  std::string moves;
  int clock[2] = {base, base};

  for (int ply = 0; ply < 400; ply++) {
    std::string args = "startpos" + (moves.empty() ? std::string() : " moves" + moves);
    std::vector<char> buf(args.begin(), args.end());
    buf.push_back(0);
    position(board.get(), buf.data());

    ExtMove legal[MAX_MOVES];
    // Tested before the draw rules, so a mating move wins even if it also completes a draw
    // condition.
    if (generate_legal(board.get(), legal) == legal) {
      if (checkers(board.get()))
        (side_to_move(board.get()) == WHITE ? t.blackWins : t.whiteWins)++;
      else
        t.draws++;
      t.plies += ply;
      return;
    }
    if (is_draw(board.get())) {
      t.draws++;
      t.plies += ply;
      return;
    }

    Color us = side_to_move(board.get());
    // Colours alternate: engines[0] has white in even games and black in odd ones.
    EngineProcess &e = engines[(us == WHITE) == (game % 2 == 0) ? 0 : 1];
    e.send("position " + args);
    char go[128];
    snprintf(go, sizeof(go), "go wtime %d btime %d winc %d binc %d", clock[WHITE], clock[BLACK], inc, inc);
    auto begin = Clock::now();
    e.send(go);
    // The wait runs 5 s past the clock so that a late reply can still be timed; no reply at all
    // also counts as a loss on time.
    auto line = e.expect("^bestmove ", milliseconds(clock[us] + 5000));
    int used = int(std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count());
    if (!line || used >= clock[us]) {
      t.timeLosses++;
      (us == WHITE ? t.blackWins : t.whiteWins)++;
      t.plies += ply;
      fprintf(stderr, "game %d: %s lost on time at ply %d (%d ms of %d)\n", game, us == WHITE ? "white" : "black",
              ply, used, clock[us]);
      return;
    }
    // The check above leaves used below clock[us], so the divisor is positive here.
    t.worstShare = std::max(t.worstShare, double(used) / clock[us]);
    // The increment is credited only after the move: 1000 ms with 30 used and 10 added leaves 980.
    clock[us] += inc - used;

    // The move starts after the 9 characters of "bestmove ". In "bestmove e2e4 ponder e7e5" the
    // next space is at 13, giving 4 characters; without one, substr runs to the end of the line.
    std::string text = line->substr(9, line->find(' ', 9) - 9);
    if (uci_to_move(board.get(), text.data()) == MOVE_NONE) {
      t.illegalMoves++;
      t.plies += ply;
      fprintf(stderr, "game %d: illegal move %s at ply %d after%s\n", game, text.c_str(), ply, moves.c_str());
      return;
    }
    moves += " " + text;
  }
  t.unfinished++;
  t.plies += 400;
}

}  // namespace

int main(int argc, char **argv) {
  int games = argc > 1 ? atoi(argv[1]) : 20;
  int base = argc > 2 ? atoi(argv[2]) : 1000;
  int inc = argc > 3 ? atoi(argv[3]) : 10;
  int threads = argc > 4 ? atoi(argv[4]) : 1;

  Tally t;
  for (int g = 0; g < games; g++) {
    play(g, base, inc, threads, t);
    fprintf(stderr, "\rgame %d/%d", g + 1, games);
  }
  printf("\n%d games at %d+%d ms, %d thread(s): white %d, black %d, draws %d, unfinished %d, %d plies\n", games,
         base, inc, threads, t.whiteWins, t.blackWins, t.draws, t.unfinished, t.plies);
  printf("losses on time %d, illegal moves %d, largest share of the clock used by one move %.2f\n", t.timeLosses,
         t.illegalMoves, t.worstShare);
  return t.timeLosses || t.illegalMoves ? 1 : 0;
}
