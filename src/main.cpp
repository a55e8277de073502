// Korvale: program entry. The start-up and shut-down orders are explicit
// in engine_startup and engine_shutdown (uci.cpp): every global table is
// written before the first search thread exists and stays read-only
// afterwards.
#include "misc.h"
#include "uci.h"

int main(int argc, char **argv) {
  print_engine_info(0);
  engine_startup();
  uci_loop(argc, argv);
  engine_shutdown();
  return 0;
}
