// Times the table writer's compression of one long sub-table on one thread
// and on several, checks that both give the same bytes, and shows what the
// compression adds to the process's peak memory beyond its input.
//
//   tbgen_compress_bench [THREADS [MILLIONS]]
//
// The sub-tables are made up (the writer's own ones take a solved ending):
// a WDL-like one, long runs of a few values, and a DTZ-like one, runs of
// distances that wander over a few hundred values; MILLIONS values each
// (default 115, a five-piece part), THREADS threads (default 4). Compare
// the times of two builds in the same minutes, on an otherwise idle machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <vector>

#include "compress.h"

namespace {

std::vector<uint16_t> wdl_like(size_t n, std::mt19937 &rng) {
  std::vector<uint16_t> v;
  v.reserve(n);
  while (v.size() < n) {
    size_t run = rng() % 8 ? rng() % 16 + 1 : rng() % 2000 + 1;
    v.insert(v.end(), std::min(run, n - v.size()), uint16_t(rng() % 5));
  }
  return v;
}

std::vector<uint16_t> dtz_like(size_t n, std::mt19937 &rng) {
  std::vector<uint16_t> v;
  v.reserve(n);
  int d = 50;
  while (v.size() < n) {
    d = std::clamp(d + int(rng() % 7) - 3, 0, 400);
    size_t run = rng() % 4 ? rng() % 16 + 1 : rng() % 2000 + 1;
    v.insert(v.end(), std::min(run, n - v.size()), uint16_t(d));
  }
  return v;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool same(const tbgen::Compressed &a, const tbgen::Compressed &b) {
  return a.constant == b.constant && a.constantValue == b.constantValue && a.header == b.header &&
         a.sparseIndex == b.sparseIndex && a.blockLengths == b.blockLengths && a.data == b.data;
}

// A hash of the values, to see that they come back unchanged without
// keeping a copy.
uint64_t fnv1a(const std::vector<uint16_t> &values) {
  uint64_t h = 14695981039346656037u;
  for (uint16_t v : values) h = (h ^ v) * 1099511628211u;
  return h;
}

// The process's peak resident memory so far, in megabytes.
long peak_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char **argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const size_t n = size_t(argc > 2 ? std::max(1, std::atoi(argv[2])) : 115) * 1000000;
  struct Kind {
    const char *name;
    std::vector<uint16_t> (*make)(size_t, std::mt19937 &);
    bool wdl;
  };
  std::mt19937 rng(115);
  bool ok = true;
  for (const Kind &k : {Kind{"wdl", wdl_like, true}, Kind{"dtz", dtz_like, false}}) {
    std::vector<uint16_t> values = k.make(n, rng);
    const uint64_t hash = fnv1a(values);
    const long inputMb = long(n * sizeof(uint16_t) >> 20), before = peak_mb();
    tbgen::CompressOptions opt;
    // The block sizes the writer tries for the kind.
    opt.minBlockSizeLog2 = k.wdl ? 5 : 6, opt.blockSizeLog2 = k.wdl ? 7 : 10;
    // In the values' own storage, as the writer compresses its sub-tables:
    // they come back unchanged, and the peak grows by what the compression
    // adds to its input.
    auto t = std::chrono::steady_clock::now();
    const tbgen::Compressed one = tbgen::compress_in_place(values, opt, k.wdl);
    const double s1 = seconds_since(t);
    const long after = peak_mb();
    opt.threads = threads;
    t = std::chrono::steady_clock::now();
    const tbgen::Compressed many = tbgen::compress_in_place(values, opt, k.wdl);
    const double sn = seconds_since(t);
    const long afterMany = peak_mb();
    const bool kept = fnv1a(values) == hash;
    // And the check the writer makes of every sub-table: decode it whole.
    std::vector<uint8_t> header{0};
    header.insert(header.end(), one.header.begin(), one.header.end());
    tbgen::Decoder d(header.data(), one.sparseIndex.data(), one.blockLengths.data(), one.data.data());
    t = std::chrono::steady_clock::now();
    const bool decoded = d.mismatches(values.data(), n, threads) == 0;
    const double sd = seconds_since(t);
    const bool equal = same(one, many);
    ok &= equal && decoded && kept;
    std::printf("%s: %zu values -> %zu bytes; 1 thread %.2f s, %d threads %.2f s (%s%s); decoding on %d threads %.2f s (%s)\n",
                k.name, n, one.data.size() + one.blockLengths.size() + one.sparseIndex.size(), s1, threads, sn,
                equal ? "same bytes" : "DIFFERENT BYTES", kept ? "" : ", VALUES CHANGED", threads, sd,
                decoded ? "exact" : "WRONG");
    std::printf("%s: input %ld MB; peak %ld MB before, %ld MB after 1 thread, %ld MB after %d threads\n", k.name, inputMb,
                before, after, afterMany, threads);
  }
  return ok ? 0 : 1;
}
