// Korvale: program entry. The start-up and shut-down orders are explicit
// here: every global table is written before the first search thread
// exists and stays read-only afterwards.
#include <cstdio>

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "misc.h"
#include "pawns.h"
#include "polybook.h"
#include "position.h"
#include "psqt.h"
#include "search.h"
#include "tbprobe.h"
#include "thread.h"
#include "tt.h"
#include "uci.h"
#include "ucioption.h"

int main(int argc, char **argv) {
  // Before anything that could run an instruction the processor lacks.
  if (const char *missing = missing_instructions()) {
    fprintf(stderr, "This build of Korvale needs a processor with %s; use the x86-64 build.\n", missing);
    return 1;
  }
  print_engine_info(0);

  psqt_init();
  bitboards_init();
  zob_init();
  bitbases_init();
  search_init();
  pawn_init();
  endgames_init();

  threads_init();
  options_init();
  // No transposition table exists yet: this only marks a clearing as
  // pending for the first "isready", "ucinewgame", "go" or "bench".
  search_clear();

  uci_loop(argc, argv);

  threads_exit();
  TB_free();
  options_free();
  tt_free();
  pb_free();
  return 0;
}
