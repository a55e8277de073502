// Korvale: the transposition table.
//
// One global table shared by every search thread without locks. A bucket
// holds three 10-byte slots in 32 bytes, so that a probe touches one small
// block. Threads read and write slots concurrently: every field is accessed
// through a relaxed atomic reference, so a slot may be torn (fields of two
// different stores mixed) but no access is a data race. A torn slot can hand
// the search an illegal move; the search plays a table move only after a
// pseudo-legality test.
//
// Readers use the tt_slot_* accessors below, never the fields directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "types.h"

enum : int { BOUND_NONE = 0, BOUND_UPPER = 1, BOUND_LOWER = 2, BOUND_EXACT = 3 };

// The depth stored for an evaluation-only entry; depthCode = depth + 6.
constexpr Depth DEPTH_NONE = -6;
constexpr int TT_DEPTH_OFFSET = 6;

// Scores beyond this in absolute value are mate (or tablebase win/loss)
// scores whose distance is counted in plies from the root.
constexpr Value TT_MATE_BOUND = VALUE_MATE - 2 * MAX_PLY - 1;  // 31507

struct TTSlot {
  uint16_t keyTag;     // bits 48-63 of the key; 0 marks an empty slot
  uint16_t move;
  int16_t value;       // packed by tt_pack_value; VALUE_NONE without a search value
  int16_t evalValue;
  uint8_t genFlags;    // bits 3-7 generation, bit 2 PV, bits 0-1 bound
  uint8_t depthCode;   // depth + 6
};
static_assert(sizeof(TTSlot) == 10, "a slot is 10 bytes");

struct TTBucket {
  TTSlot slot[3];
  uint8_t padding[2];
};
static_assert(sizeof(TTBucket) == 32, "a bucket is 32 bytes");

struct TranspositionTable {
  uint32_t bucketCount;
  uint32_t bucketMask;  // bucketCount - 1: only the clearing uses it
  TTBucket *buckets;
  void *memBlock;
  size_t memSize;
  uint8_t generation;  // multiple of 8, advanced by 8 per search
};

extern TranspositionTable TT;

void tt_allocate(uint32_t mbSize);
void tt_free();
void tt_clear();
void tt_clear_worker(int idx);
int tt_hashfull();

// The bucket of a key: the high word of a 32 x 32-bit multiply of the low
// key bits by the bucket count, so any bucket count works. The tag uses
// the top 16 key bits, disjoint from these.
inline TTBucket *tt_bucket(Key key) {
  return &TT.buckets[(uint64_t(uint32_t(key)) * TT.bucketCount) >> 32];
}

// Starts loading the bucket of key into the cache before it is probed.
inline void tt_prefetch(Key key) {
#if defined(__GNUC__)
  __builtin_prefetch(tt_bucket(key));
#else
  (void)key;
#endif
}

// ---- Relaxed atomic access to the fields of a shared slot ----

template <typename T>
inline T tt_load(const T &field) {
  return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void tt_put(T &field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

inline Move tt_slot_move(const TTSlot *s) { return tt_load(s->move); }
// The stored (packed) value: pass it through tt_unpack_value with the ply.
inline Value tt_slot_value(const TTSlot *s) { return tt_load(s->value); }
inline Value tt_slot_eval(const TTSlot *s) { return tt_load(s->evalValue); }
inline Depth tt_slot_depth(const TTSlot *s) { return Depth(tt_load(s->depthCode)) - TT_DEPTH_OFFSET; }
inline int tt_slot_bound(const TTSlot *s) { return tt_load(s->genFlags) & 3; }
// The PV flag in place: 4 or 0, handed back unshifted to tt_store.
inline int tt_slot_pv(const TTSlot *s) { return tt_load(s->genFlags) & 4; }

// The slot that a new entry replaces in a full bucket with no slot of its
// own: the one worth least, its depth charged 8 per generation of age.
// 263 = 256 + 7 keeps the age positive across the wrap and stops the flag
// bits from borrowing into it.
inline TTSlot *tt_replacement_slot(TTSlot *slot) {
  const int generation = TT.generation;
  auto worth = [generation](const TTSlot *s) {
    return int(tt_load(s->depthCode)) - ((263 + generation - int(tt_load(s->genFlags))) & 0xF8);
  };
  TTSlot *victim = &slot[0];
  int victimWorth = worth(victim);
  for (int i = 1; i < 3; i++) {
    int w = worth(&slot[i]);
    if (victimWorth > w) {
      victim = &slot[i];
      victimWorth = w;
    }
  }
  return victim;
}

// The slot of key, or the one to overwrite for it; *found is nonzero when
// the slot already holds key. The position's own slot or the first empty
// one has its age refreshed, so that a live entry is not replaced as stale.
inline TTSlot *tt_probe(Key key, int *found) {
  TTSlot *slot = tt_bucket(key)->slot;
  uint16_t tag = uint16_t(key >> 48);

  for (int i = 0; i < 3; i++) {
    uint16_t slotTag = tt_load(slot[i].keyTag);
    if (!slotTag || slotTag == tag) {
      tt_put(slot[i].genFlags, uint8_t((tt_load(slot[i].genFlags) & 7) | TT.generation));
      *found = slotTag;
      return &slot[i];
    }
  }
  *found = 0;
  return tt_replacement_slot(slot);
}

// ---- Mate scores: distance from the root <-> distance from this node ----

inline Value tt_pack_value(Value v, int ply) {
  return v > TT_MATE_BOUND ? v + ply : v < -TT_MATE_BOUND ? v - ply : v;
}

inline Value tt_unpack_value(Value v, int ply) {
  if (v == VALUE_NONE)
    return VALUE_NONE;
  return v > TT_MATE_BOUND ? v - ply : v < -TT_MATE_BOUND ? v + ply : v;
}

// Writes a search result into the slot that tt_probe returned for key.
// v must already be packed; pvFlag is 4 or 0.
inline void tt_store(TTSlot *slot, Key key, Value v, int pvFlag, int bound, Depth d, Move m, Value ev) {
  uint16_t tag = uint16_t(key >> 48);
  uint16_t oldTag = tt_load(slot->keyTag);

  // A store without a move keeps the move of the same position.
  if (m || tag != oldTag)
    tt_put(slot->move, uint16_t(m));

  // Overwrite another position, a deeper-or-nearly-as-deep result, or an
  // exact one; a much shallower bound of the same position is not worth it.
  if (tag != oldTag || d + TT_DEPTH_OFFSET > int(tt_load(slot->depthCode)) - 4 || bound == BOUND_EXACT) {
    tt_put(slot->keyTag, tag);
    tt_put(slot->value, int16_t(v));
    tt_put(slot->evalValue, int16_t(ev));
    tt_put(slot->genFlags, uint8_t(TT.generation | pvFlag | bound));
    tt_put(slot->depthCode, uint8_t(d + TT_DEPTH_OFFSET));
  }
}
