// Korvale: the six move generators. Each writes moves into a caller-supplied
// list and returns the end of what it wrote; the emission order is fixed,
// since the move picker breaks ties between equal scores by it.
#pragma once

#include "position.h"

ExtMove *generate_captures(const Position *pos, ExtMove *list);
ExtMove *generate_quiets(const Position *pos, ExtMove *list);
ExtMove *generate_non_evasions(const Position *pos, ExtMove *list);
ExtMove *generate_quiet_checks(const Position *pos, ExtMove *list);
ExtMove *generate_evasions(const Position *pos, ExtMove *list);
ExtMove *generate_legal(const Position *pos, ExtMove *list);

// The number of legal moves, as many as generate_legal writes, counted
// without writing them (perft's last ply).
int count_legal(const Position *pos);
