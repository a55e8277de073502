// Korvale: the bench command (fixed positions, a file or the current
// position, searched or counted by perft) and perft itself.
#pragma once

#include "position.h"

// The built-in entries of bench: FENs, some followed by " moves ..." to
// play from them, and "setoption" lines switching UCI_Chess960 on and off.
extern const char *const BenchPositions[];
extern const int BenchPositionCount;

void benchmark(Position *pos, char *args);

uint64_t perft(Position *pos, int depth);
