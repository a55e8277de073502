// Speed of the transposition table: probe-and-store rate on random keys for
// a cache-sized and a memory-sized table, and the parallel clearing time of
// a large table with a growing pool.
//
//   tt_bench [probes (default 20000000)]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "thread.h"
#include "tt.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// xorshift64*: keys spread over the whole table like Zobrist keys.
uint64_t next_key(uint64_t *s) {
  *s ^= *s >> 12;
  *s ^= *s << 25;
  *s ^= *s >> 27;
  return *s * 2685821657736338717ull;
}

void probe_store_rate(uint32_t mb, long probes) {
  tt_free();
  tt_allocate(mb);
  uint64_t s = 1070372;
  long hits = 0;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < probes; i++) {
    // A quarter of the keys come from a small set that keeps coming back,
    // as transpositions do.
    Key key = next_key(&s);
    if ((i & 3) == 0)
      key = Key((i / 4) % 4096 + 1) * 0x9E3779B97F4A7C15ull;
    int found;
    TTSlot *slot = tt_probe(key, &found);
    hits += found != 0;
    tt_store(slot, key, Value(i & 255), 0, BOUND_LOWER, int(i & 15), Move(i & 0xFFF), 0);
  }
  double t = seconds_since(start);
  printf("%5u MiB table: %.1f ns per probe+store (%.1f M/s), hits %.1f%%\n", mb, t * 1e9 / double(probes),
         double(probes) / t / 1e6, 100.0 * double(hits) / double(probes));
}

void clear_time(uint32_t mb, int threads) {
  threads_set_number(threads);
  tt_clear();  // the first clear faults the pages in; time the second
  auto start = std::chrono::steady_clock::now();
  tt_clear();
  double t = seconds_since(start);
  printf("clear %u MiB with %d thread%s: %.1f ms (%.1f GB/s)\n", mb, threads, threads > 1 ? "s" : "", t * 1e3,
         double(mb) / 1024.0 / t);
}

}  // namespace

int main(int argc, char **argv) {
  long probes = argc > 1 ? atol(argv[1]) : 20000000;
  threads_init();
  probe_store_rate(16, probes);
  probe_store_rate(1024, probes);
  for (int n : {1, 2, 4, 6})
    clear_time(1024, n);
  threads_exit();
  tt_free();
  return 0;
}
