// Korvale: program entry. The start-up and shut-down orders are explicit
// in engine_startup and engine_shutdown (uci.cpp): every global table is
// written before the first search thread exists and stays read-only
// afterwards.
#include <cstdio>

#include "misc.h"
#include "uci.h"

int main(int argc, char **argv) {
  // Before anything that could run an instruction the processor lacks.
  if (const char *missing = missing_instructions()) {
    fprintf(stderr, "This build of Korvale needs a processor with %s; use the x86-64 build.\n", missing);
    return 1;
  }
  print_engine_info(0);
  engine_startup();
  uci_loop(argc, argv);
  engine_shutdown();
  return 0;
}
