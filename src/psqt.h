// Korvale: piece-square tables, material included.
#pragma once

#include "types.h"

// Scores by piece code and square; black rows mirror the white ones.
extern Score psqt[16][64];

void psqt_init();
