// Korvale: the bench command (fixed positions, a file or the current
// position, searched or counted by perft) and perft itself.
#pragma once

#include "position.h"

void benchmark(Position *pos, char *args);

uint64_t perft(Position *pos, int depth);
