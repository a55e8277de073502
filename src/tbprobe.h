// Korvale: endgame tablebases.
//
// Win/draw/loss (".rtbw"), distance-to-zeroing (".rtbz") and distance-to-
// mate (".rtbm") tables of up to five pieces, found in the directories of
// the "TabrionPath" option. Files are registered when the path is set and
// read and decoded the first time a probe needs them; afterwards every
// search thread probes them without locking.
#pragma once

#include <cstdint>

#include "position.h"

// Largest piece count (kings included) of any registered WDL table, and of
// any configuration that also has a DTM table.
extern int TB_MaxCardinality;
extern int TB_MaxCardinalityDTM;

// Set by the search start from the options and the root probes.
extern int TB_RootInTB;        // the root moves were ranked from the tables
extern int TB_UseRule50;       // "Tabrion50MoveRule"
extern int TB_ProbeDepth;      // smallest depth probed inside the search
extern int TB_Cardinality;     // largest piece count probed in the search (0 = none)
extern int TB_CardinalityDTM;  // largest piece count for which DTM is used

// Separates the directories of "TabrionPath": ';' on Windows, where ':'
// follows every drive letter (C:\tb), ':' elsewhere.
#if defined(_WIN32)
constexpr char TB_PATH_SEPARATOR = ';';
#else
constexpr char TB_PATH_SEPARATOR = ':';
#endif

// (Re)builds the registry from a TB_PATH_SEPARATOR-separated list of
// directories; "<empty>" or "" leaves no tables.
void TB_init(const char *path);
// Releases every table and the registry itself (program end).
void TB_free();

// Win/draw/loss of the position for the side to move: -2 loss, -1 loss
// saved by the fifty-move rule, 0 draw, 1 win spoiled by it, 2 win.
// *success: 0 no answer, 1 from the tables, 2 certain through a capture.
int TB_probe_wdl(Position *pos, int *success);
// Signed plies to the next zeroing move on the best path (0 for a draw;
// results spoiled or saved by the fifty-move rule are offset by 100).
int TB_probe_dtz(Position *pos, int *success);
// Mate score (32000 - plies, or its negative) of a won (wdl > 0) or lost
// (wdl < 0) position.
Value TB_probe_dtm(Position *pos, int wdl, int *success);

// What the tables say about a position for the "d" printout: WDL, DTZ and,
// for a won or lost position, the DTM, each with its success flag. Only a
// position within the tables' piece count and without castling rights is
// probed.
struct TBReport {
  bool probed;
  int wdl, wdlFound, dtz, dtzFound, dtmFound;
  Value dtm;
};
TBReport TB_report(Position *pos);
// Its lines ("Tablebases WDL: ..."), nothing when nothing was probed; the
// caller holds ioMutex.
void TB_print_report(const TBReport &report);

// Root ranking: each sets tbRank and tbValue of every root move and
// returns non-zero when every move could be probed.
int TB_root_probe_dtz(Position *pos, RootMoves *rm);
int TB_root_probe_wdl(Position *pos, RootMoves *rm);
// Replaces the ranks and values of won and lost moves by mate scores; all
// or nothing.
int TB_root_probe_dtm(Position *pos, RootMoves *rm);

// Extends the principal variation of a root move whose score is a mate
// score until the mate, from the DTM tables. Leaves pos unchanged.
void TB_expand_mate(Position *pos, RootMove *move);
