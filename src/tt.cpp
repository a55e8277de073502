// Korvale: the transposition table: allocation, parallel clearing, probing
// with its replacement rule, and the fullness estimate.
#include "tt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "misc.h"
#include "thread.h"

TranspositionTable TT;

namespace {

constexpr size_t MiB = size_t(1) << 20;
// Clearing slices are whole multiples of this, so that each thread keeps to
// its own large pages.
constexpr size_t CLEAR_SLICE_UNIT = 2 * MiB;

// Sends every pool thread the clear request and waits until all are idle:
// each zeroes its own slice of the table.
void clear_through_threads() {
  for (int i = 0; i < Threads.threadCount; i++)
    thread_wake_up(Threads.pos[i], THREAD_TT_CLEAR);
  for (int i = 0; i < Threads.threadCount; i++)
    thread_wait_until_sleeping(Threads.pos[i]);
}

}  // namespace

void tt_allocate(uint32_t mbSize) {
  uint64_t size = uint64_t(mbSize) << 20;
  uint64_t bucketCount = size / sizeof(TTBucket);

  // The bucket index is a 32-bit multiply, so the table cannot have more
  // than 2^32 - 1 buckets; an empty table could hold nothing at all.
  void *mem = nullptr;
  if (bucketCount > 0 && bucketCount <= UINT32_MAX && size <= SIZE_MAX)
    mem = large_alloc(size_t(size));
  if (!mem) {
    fprintf(stderr, "Failed to allocate %lluMB for transposition table.\n", (unsigned long long)mbSize);
    exit(EXIT_FAILURE);
  }

  TT.bucketCount = uint32_t(bucketCount);
  TT.bucketMask = TT.bucketCount - 1;
  TT.memBlock = mem;
  TT.buckets = static_cast<TTBucket *>(mem);
  TT.memSize = size_t(size);
  clear_through_threads();
}

void tt_free() {
  large_free(TT.memBlock);
  TT.memBlock = nullptr;
  TT.buckets = nullptr;
}

void tt_clear() {
  if (!TT.buckets)
    return;
  clear_through_threads();
}

// Thread idx zeroes bytes [idx x slice, (idx + 1) x slice) of the table,
// where the slice is the table divided by the thread count, rounded up to
// whole clearing units. Later threads may get an empty slice.
void tt_clear_worker(int idx) {
  size_t total = (size_t(TT.bucketMask) + 1) * sizeof(TTBucket);
  size_t n = size_t(Threads.threadCount);
  size_t slice = (total + n - 1) / n;
  slice = (slice + CLEAR_SLICE_UNIT - 1) / CLEAR_SLICE_UNIT * CLEAR_SLICE_UNIT;
  size_t begin = std::min(size_t(idx) * slice, total);
  size_t end = std::min(size_t(idx) * slice + slice, total);
  if (end > begin)
    std::memset(reinterpret_cast<char *>(TT.buckets) + begin, 0, end - begin);
}

// Permille of the first 999 slots that the current search has touched.
int tt_hashfull() {
  int count = 0;
  for (int i = 0; i < 333; i++)
    for (int j = 0; j < 3; j++)
      if ((tt_load(TT.buckets[i].slot[j].genFlags) & 0xF8) == TT.generation)
        count++;
  return count * 1000 / 999;
}
