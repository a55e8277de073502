// Korvale: the state the command front end shares with every layer, and
// the text forms of squares, moves and scores.
#include "protocol.h"

#include <cstdio>

LimitsType Limits;
SignalsType Signals;
pthread_mutex_t ioMutex = PTHREAD_MUTEX_INITIALIZER;

SettingsType settings, delayedSettings;

// ---- Text forms ----

char *uci_square(char *buf, Square s) {
  buf[0] = char('a' + file_of(s));
  buf[1] = char('1' + rank_of(s));
  buf[2] = 0;
  return buf;
}

const char *uci_move(char *buf, Move m, int chess960) {
  if (m == MOVE_NONE) return "(none)";
  if (m == MOVE_NULL) return "0000";

  Square from = from_sq(m), to = to_sq(m);
  // Castling is stored as the king taking its rook; standard notation
  // names the king's destination instead.
  if (type_of_m(m) == CASTLING && !chess960)
    to = make_square(to > from ? FILE_G : FILE_C, rank_of(from));

  uci_square(buf, from);
  uci_square(buf + 2, to);
  if (type_of_m(m) == PROMOTION) {
    buf[4] = " pnbrqk"[promotion_type(m)];
    buf[5] = 0;
  }
  return buf;
}

char *uci_value(char *buf, Value v) {
  // Centipawns use the endgame pawn value as the unit; beyond the
  // tablebase range a score is a mate distance in moves.
  if (v >= -VALUE_TB_WIN && v <= VALUE_TB_WIN)
    sprintf(buf, "cp %d", v * 100 / PawnValueEg);
  else if (v > 0)
    sprintf(buf, "mate %d", (VALUE_INFINITE - v) / 2);
  else
    sprintf(buf, "mate %d", (-VALUE_MATE - v) / 2);
  return buf;
}
