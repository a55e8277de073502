// Korvale: the UCI command loop, the position command, and moves read from
// their text. The state it shares with the lower layers (output lock,
// limits, signals, text forms) is in protocol.h.
#pragma once

#include "position.h"
#include "protocol.h"

// Record stack of the command side: 215 records, the root at record 100.
constexpr int UCI_STACK_SIZE = 215;
constexpr int UCI_STACK_ROOT = 100;
constexpr int UCI_MOVE_LIST_SIZE = 1000;

// The program's start-up, each step relying on the ones before: the
// constant tables (engine_tables_init), the thread pool with its main search
// thread, the options with their defaults (Hash and Threads only become
// pending, the tablebase path and the book are applied at once), and a
// clearing of the search tables, pending until the first table exists.
void engine_startup();
// Its first step: every constant table, in the order in which each relies
// on the ones before (piece-square values, bitboards, keys, the KPK
// bitbase, the search's reduction tables, pawn tables, endgame codes).
void engine_tables_init();
// The shut-down after the command loop: threads, tablebases, options,
// transposition table, book.
void engine_shutdown();

void uci_loop(int argc, char **argv);

// Stops a search still in flight (running, or done and waiting for "stop" in
// ponder or infinite mode), so that its "bestmove" is printed, and waits until
// its threads are idle. Nothing happens when no search was started.
void finish_search();

// The "position" command on its argument text (modified in place).
void position(Position *pos, char *args);

// The legal move of pos that the text names (a capital promotion letter is
// read as small), MOVE_NONE if none.
Move uci_to_move(const Position *pos, char *str);
