// Korvale: the heavy settings (table size, thread count, a pending clear)
// and their delayed application.
//
// "setoption" only records what is asked for in `delayedSettings`; the
// command loop applies it at "isready", "ucinewgame", "go" and "bench",
// when no search runs, so that several changes cost one reallocation.
#pragma once

#include "protocol.h"

// The settings themselves (SettingsType, settings, delayedSettings) are in
// protocol.h, where the search can reach them.

void process_delayed_settings();
