// Korvale: the heavy settings (table size, thread count, a pending clear)
// and their delayed application.
//
// "setoption" only records what is asked for in `delayedSettings`; the
// command loop applies it at "isready", "ucinewgame", "go" and "bench",
// when no search runs, so that several changes cost one reallocation.
#pragma once

#include <cstdint>

struct SettingsType {
  int32_t ttSize;      // megabytes
  int32_t numThreads;
  uint8_t clear;       // a clearing of the search tables is pending
};

// What is in force (all zero before the first application) and what was asked for.
extern SettingsType settings, delayedSettings;

void process_delayed_settings();
