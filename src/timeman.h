// Korvale: time management. Turns the clock of a "go" into an optimum
// budget (iterative deepening stops after it once the best move looks
// settled) and a maximum budget (any thread stops the search at once), and
// counts the clock in nodes when "nodestime" is set.
#pragma once

#include <cstdint>

#include "types.h"

// All counts are 64-bit: in nodes-as-time mode a clock of minutes is
// billions of nodes.
struct TimeManagement {
  int64_t startTime;
  int64_t optimumTime;     // milliseconds, or nodes in nodes-as-time mode
  int64_t maximumTime;     // same unit
  int64_t availableNodes;  // nodes-as-time budget left for the game; 0 = not yet set
  int64_t increment;       // this search's increment in the budget's unit
};

extern TimeManagement Time;

void time_init(Color us, int ply);
// The stop on time: after time_init, time_arm_timer makes a timer thread set
// the stop when the search's time is up (maximum budget or move time; not
// while pondering, nor in nodes-as-time mode), however the search threads
// are scheduled. time_disarm_timer cancels it; once it returns the timer
// sets no stop until it is armed again.
void time_arm_timer();
void time_disarm_timer();
void check_time();
// Milliseconds since the search started, or nodes searched in nodes-as-time mode.
int64_t time_elapsed();
// True when no limit other than the clock was given.
bool time_uses_clock();
