// korvale-tbgen: compression of one sub-table into the pair format.
#include "compress.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <queue>

#include "threads.h"

namespace tbgen {

namespace {

constexpr int MAX_SYMBOLS = 4095;       // symbol numbers are 12 bits, and 0xFFF marks a leaf
constexpr int MAX_SYMBOL_VALUES = 256;  // a symbol's length is kept in one byte
constexpr int MAX_CODE_LENGTH = 32;     // the decoder refills its window 32 bits at a time
constexpr int MAX_BLOCK_VALUES = 65536; // a block's length is kept in 16 bits
constexpr uint64_t SPARSE_BLOCKS = 32;  // blocks per sparse-index entry, about

void put16(std::vector<uint8_t> &out, unsigned v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
unsigned get16(const uint8_t *p) { return p[0] | p[1] << 8; }
uint32_t get32(const uint8_t *p) { return get16(p) | uint32_t(get16(p + 2)) << 16; }

struct Symbol {
  int left, right;  // right < 0: a leaf standing for the value `left`
  int length;       // number of values it expands to
};

std::vector<int> code_lengths(std::vector<uint64_t> freq);

// Bytes a sequence with these symbol frequencies takes, roughly: the coded
// bits, the symbol definitions, and per block of `blockBytes` its length
// entry, its share of the sparse index and the bits left unused at its end.
double estimated_size(const std::vector<uint64_t> &freq, size_t numSyms, uint64_t blockBytes) {
  std::vector<int> len = code_lengths(freq);
  double bits = 0, codes = 0;
  for (size_t s = 0; s < freq.size(); s++) bits += double(freq[s]) * len[s], codes += double(freq[s]);
  double avgLen = codes ? bits / codes : 0;
  double blocks = bits / (8.0 * blockBytes - avgLen / 2) + 0.5;
  return blocks * (double(blockBytes) + 2 + 6.0 / SPARSE_BLOCKS) + 3.0 * double(numSyms);
}

// Pair counts keyed by (left << bits | right), bits just enough for the
// symbols of the pass, so that the counts of few symbols lie close
// together: a table for every possible key, of which a pass uses and then
// clears the first S << bits (the memory only becomes the process's as it
// is used).
class PairTable {
 public:
  static constexpr size_t Keys = size_t(1) << 24;
  PairTable() : counts_(static_cast<uint32_t *>(std::calloc(Keys, sizeof(uint32_t)))) {
    if (!counts_) throw std::bad_alloc();
  }
  ~PairTable() { std::free(counts_); }
  PairTable(const PairTable &) = delete;
  PairTable &operator=(const PairTable &) = delete;
  uint32_t *data() { return counts_; }

 private:
  uint32_t *counts_;
};

// Where count_pairs puts what it counts: into a table of counts by key...
struct CountByKey {
  uint32_t *counts;
  void add(uint32_t key, uint32_t n) { counts[key] += n; }
  void prefetch(uint32_t key) const { __builtin_prefetch(counts + key, 1); }
};
// ... only how many pairs each left symbol starts...
struct CountByLeft {
  uint64_t *counts;
  int bits;
  void add(uint32_t key, uint32_t n) { counts[key >> bits] += n; }
  void prefetch(uint32_t) const {}
};
// ... or each pair's right symbol, at the next place of its left symbol's
// stretch of `rights`.
struct RightsByLeft {
  uint64_t *next;
  uint16_t *rights;
  int bits;
  void add(uint32_t key, uint32_t n) {
    uint64_t &at = next[key >> bits];
    std::fill_n(rights + at, n, uint16_t(key & ((uint32_t(1) << bits) - 1)));
    at += n;
  }
  void prefetch(uint32_t) const {}
};


// A sequence is shared out among threads only in stretches of at least
// this many symbols: shorter ones take less time than starting threads.
constexpr size_t MIN_STRETCH = size_t(1) << 16;

// Threads for a pass over n symbols whose pair counts take up to
// `countBytes`: each helper thread counts into a table of its own, and
// those tables together may not outgrow a quarter of the sequence.
int workers_for(size_t n, int threads, size_t countBytes) {
  size_t w = std::min<size_t>(size_t(std::max(threads, 1)), n / MIN_STRETCH);
  while (w > 1 && (w - 1) * countBytes * 4 > n * sizeof(uint16_t)) w--;
  return int(std::max<size_t>(w, 1));
}

// Stretch k of `parts` equal ones of [0, n).
size_t stretch_start(size_t n, int parts, int k) { return size_t(uint64_t(n) * uint64_t(k) / uint64_t(parts)); }

// Runs fn(k, from, to) for each of `parts` equal stretches [from, to) of
// [0, n), on as many threads.
template <class Fn>
void for_stretches(size_t n, int parts, Fn fn) {
  if (parts == 1) {
    fn(0, size_t(0), n);
    return;
  }
  std::atomic<int> next{0};
  run_workers(parts, [&](int) {
    for (int k; (k = next++) < parts;) fn(k, stretch_start(n, parts, k), stretch_start(n, parts, k + 1));
  });
}

// Writes every symbol of seq as the symbols below `keep` that it is made
// of, or, if keep is 0, as the values it stands for; seq grows to `total`
// entries within its storage (a length it had before). It is rewritten
// from its end, where each symbol's parts land at or beyond the symbol
// itself, so nothing is overwritten before it is read; or, on `threads`
// threads, from a copy of it.
void expand(std::vector<uint16_t> &seq, const std::vector<Symbol> &syms, size_t keep, size_t total, int threads) {
  // Each symbol's parts one after the other: older symbols are made first.
  std::vector<uint32_t> first(syms.size()), width(syms.size());
  std::vector<uint16_t> parts;
  for (size_t s = 0; s < syms.size(); s++) {
    first[s] = uint32_t(parts.size());
    if (s < keep) {
      parts.push_back(uint16_t(s));
    } else if (syms[s].right < 0) {
      parts.push_back(uint16_t(syms[s].left));
    } else {
      for (int part : {syms[s].left, syms[s].right})
        for (uint32_t k = 0; k < width[size_t(part)]; k++) parts.push_back(parts[first[size_t(part)] + k]);
    }
    width[s] = uint32_t(parts.size() - first[s]);
  }
  const size_t n = seq.size();
  assert(total >= n && total <= seq.capacity());
  const int workers = workers_for(total, threads, 0);
  if (workers > 1 && n * 8 <= total) {
    // A short sequence that grows much is copied aside, and its stretches
    // are written out side by side, each from where the ones before end.
    const std::vector<uint16_t> from(seq);
    std::vector<size_t> at(size_t(workers) + 1, 0);
    for (int k = 0; k < workers; k++) {
      at[size_t(k + 1)] = at[size_t(k)];
      for (size_t i = stretch_start(n, workers, k); i < stretch_start(n, workers, k + 1); i++) at[size_t(k + 1)] += width[from[i]];
    }
    seq.resize(total);
    for_stretches(n, workers, [&](int k, size_t begin, size_t end) {
      uint16_t *q = seq.data() + at[size_t(k)];
      for (size_t i = begin; i < end; i++) q = std::copy_n(parts.data() + first[from[i]], width[from[i]], q);
    });
    return;
  }
  size_t r = n, w = total;
  seq.resize(total);
  uint16_t *q = seq.data();
  while (r > 0) {
    const uint16_t sym = q[--r];
    w -= width[sym];
    std::copy_n(parts.data() + first[sym], width[sym], q + w);
  }
}

// Counts the neighbouring pairs that start at positions [from, to) of seq
// (to + 1 <= seq.size()). A run "aaa" holds only one non-overlapping pair
// "aa" per two values, so the pair right after a run's first one is not
// counted; whether a pair is counted depends only on the two values before
// it, so stretches of the sequence can be counted apart and added up. A
// run is counted at once, which matters for the first passes: most of a
// table is long runs of one value. `counts` takes what is counted (see
// the counters above).
template <class Counter>
void count_pairs(const std::vector<uint16_t> &seq, size_t from, size_t to, int bits, Counter counts, bool prefetch) {
  const uint16_t *s = seq.data();
  for (size_t i = from; i < to;) {
    // Once there are many symbols the counts are spread over 64 MB: ask
    // for them well ahead.
    if (prefetch && i + 17 < seq.size()) counts.prefetch(uint32_t(s[i + 16]) << bits | s[i + 17]);
    const uint16_t a = s[i];
    if (s[i + 1] != a) {
      counts.add(uint32_t(a) << bits | s[i + 1], 1);
      i++;
      continue;
    }
    // Pairs "aa" start at i .. e - 1.
    const size_t e = run_end(s, i + 2, to + 1, a) - 1;
    uint32_t n = uint32_t(e - i);
    // Only i or i + 1 can follow the run's first value.
    for (size_t p = i; p < std::min(e, i + 2); p++) n -= p > 0 && s[p - 1] == a && (p < 2 || s[p - 2] != a);
    if (n) counts.add(uint32_t(a) << bits | a, n);
    i = e;
  }
}

// Replaces frequent neighbouring pairs by new symbols (freq: how often
// each symbol occurs in seq), greedily by count: a batch of pairs per
// pass over the sequence, a sixth of the symbols so far (bigger batches
// cost little in size and save most of the passes), the pairs of one
// batch chosen so that no two of them overlap (then every count of the
// batch is exact). After each pass the size of
// the result is estimated; the sequence ends as it was at the smallest
// estimate, so a pair is only kept while it still pays for its definition.
//
// Long sequences are counted and rewritten by `threads` threads, each on a
// stretch of its own; the result is the same for any number of threads.
void substitute_pairs(std::vector<uint16_t> &seq, std::vector<Symbol> &syms, std::vector<uint64_t> freq,
                      uint64_t blockBytes, int threads) {
  PairTable table;
  uint32_t *counts = table.data();
  // The helper threads' own tables, made when a pass first needs them.
  std::vector<std::unique_ptr<PairTable>> helperTables;
  size_t bestSyms = syms.size();
  double bestSize = estimated_size(freq, syms.size(), blockBytes);
  int worse = 0;
  struct Chosen {
    uint32_t right, symbol;
    int next;
  };
  std::vector<Chosen> chosen;
  std::vector<int> leftHead;
  std::vector<uint8_t> usedLeft, usedRight;
  constexpr uint16_t NoPair = 0xFFFF;
  std::vector<uint16_t> pairOf;
  while (int(syms.size()) < MAX_SYMBOLS && worse < 16) {
    const size_t S = syms.size();
    const size_t n = seq.size();
    const size_t pairs = n ? n - 1 : 0;  // positions a pair can start at
    // Keys in the order of (left, right), whatever `bits` is: the order
    // in which equal counts are taken.
    const int bits = std::max(1, int(std::bit_width(S - 1)));
    const size_t keys = S << bits;
    const uint32_t rightMask = (uint32_t(1) << bits) - 1;
    // Many symbols in a short sequence would spread their counts thinly
    // over a big table: then the pairs are rather put in order of their
    // left symbol (two bytes a pair, against four a key), and each left
    // symbol's pairs counted in a small table of right symbols.
    const bool byLeft = keys > (size_t(1) << 16) && pairs < 2 * keys;
    std::vector<uint64_t> leftStart;  // where each left symbol's pairs start in `rights`
    std::vector<uint16_t> rights;
    // Threads for the pairs kept by left symbol: each puts those of a
    // stretch of the sequence in order, after those of the stretches
    // before, and then counts those of some left symbols.
    const int leftWorkers = byLeft ? workers_for(n, threads, 0) : 1;
    if (byLeft) {
      const size_t W = size_t(leftWorkers);
      std::vector<std::vector<uint64_t>> byStretch(W, std::vector<uint64_t>(S + 1, 0));
      for_stretches(pairs, leftWorkers, [&](int k, size_t from, size_t to) {
        count_pairs(seq, from, to, bits, CountByLeft{byStretch[size_t(k)].data() + 1, bits}, false);
      });
      leftStart.assign(S + 1, 0);
      std::vector<std::vector<uint64_t>> next(W, std::vector<uint64_t>(S, 0));
      for (size_t a = 0; a < S; a++) {
        uint64_t at = leftStart[a];
        for (size_t k = 0; k < W; k++) next[k][a] = at, at += byStretch[k][a + 1];
        leftStart[a + 1] = at;
      }
      rights.resize(leftStart[S]);
      for_stretches(pairs, leftWorkers, [&](int k, size_t from, size_t to) {
        count_pairs(seq, from, to, bits, RightsByLeft{next[size_t(k)].data(), rights.data(), bits}, false);
      });
    } else {
      const int workers = workers_for(n, threads, keys * sizeof(uint32_t));
      const bool prefetch = S > 256;
      if (workers == 1) {
        count_pairs(seq, 0, pairs, bits, CountByKey{counts}, prefetch);
      } else {
        while (int(helperTables.size()) < workers - 1) helperTables.push_back(std::make_unique<PairTable>());
        std::atomic<int> next{0};
        run_workers(workers, [&](int w) {
          CountByKey c{w ? helperTables[size_t(w - 1)]->data() : counts};
          for (int k; (k = next++) < workers;)
            count_pairs(seq, stretch_start(pairs, workers, k), stretch_start(pairs, workers, k + 1), bits, c, prefetch);
        });
        for (int w = 1; w < workers; w++) {
          uint32_t *h = helperTables[size_t(w - 1)]->data();
          for (size_t k = 0; k < keys; k++) counts[k] += h[k];
          std::fill_n(h, keys, 0);
        }
      }
    }
    // The candidates: pairs that may become symbols, and of those only
    // the ones a batch can take (at least a quarter of the top count).
    auto eligible = [&](uint32_t k, uint32_t count) {
      return count >= 3 && syms[k >> bits].length + syms[k & rightMask].length <= MAX_SYMBOL_VALUES;
    };
    // One look at the counts: those of at least a quarter of the top
    // count so far are kept (into `found`, the top so far in `best`), then
    // those below a quarter of the final top are dropped. The candidates
    // are sorted after, so the order they are found in does not matter.
    using Found = std::vector<std::pair<uint32_t, uint32_t>>;  // (count, pair)
    auto look_at = [&](uint32_t k, uint32_t count, uint32_t &best, Found &found) {
      if (!eligible(k, count) || uint64_t(count) * 4 < best) return;
      best = std::max(best, count);
      found.push_back({count, k});
    };
    uint32_t top = 0;
    Found cand;
    if (!byLeft) {
      for (uint32_t k = 0; k < keys; k++)
        if (counts[k]) look_at(k, counts[k], top, cand);
    } else {
      // Each thread counts the pairs of a run of left symbols, about as
      // many pairs as the others, in a small table of right symbols,
      // remembering which right symbols it met.
      const size_t W = size_t(leftWorkers);
      std::vector<size_t> leftFrom(W + 1, S);
      for (size_t k = 0; k < W; k++)
        leftFrom[k] = size_t(std::lower_bound(leftStart.begin(), leftStart.end(), leftStart[S] * k / W) - leftStart.begin());
      std::vector<uint32_t> tops(W, 0);
      std::vector<Found> founds(W);
      std::atomic<int> nextRun{0};
      run_workers(leftWorkers, [&](int) {
        std::vector<uint32_t> rightCount(size_t(1) << bits, 0);
        std::vector<uint16_t> seen;
        for (int k; (k = nextRun++) < leftWorkers;)
          for (size_t a = leftFrom[size_t(k)]; a < leftFrom[size_t(k) + 1]; a++) {
            const uint16_t *first = rights.data() + leftStart[a], *last = rights.data() + leftStart[a + 1];
            seen.clear();
            for (const uint16_t *r = first; r < last; r++)
              if (rightCount[*r]++ == 0) seen.push_back(*r);
            for (uint16_t r : seen)
              look_at(uint32_t(a) << bits | r, rightCount[r], tops[size_t(k)], founds[size_t(k)]), rightCount[r] = 0;
          }
      });
      for (size_t k = 0; k < W; k++) {
        top = std::max(top, tops[k]);
        cand.insert(cand.end(), founds[k].begin(), founds[k].end());
      }
    }
    cand.erase(std::remove_if(cand.begin(), cand.end(), [&](const auto &c) { return uint64_t(c.first) * 4 < top; }),
               cand.end());
    if (!byLeft) std::fill_n(counts, keys, 0);
    std::vector<uint16_t>().swap(rights);
    if (cand.empty()) break;
    const size_t batch = std::min<size_t>({1 + S / 6, size_t(MAX_SYMBOLS) - S, cand.size()});
    std::sort(cand.begin(), cand.end(), std::greater<>());
    // The chosen pairs by left symbol: leftHead[a] starts a short list of
    // (right symbol, new symbol) entries.
    leftHead.assign(S, -1);
    chosen.clear();
    usedLeft.assign(S, 0), usedRight.assign(S, 0);
    // And, while there are few symbols, by pair in a table of every key.
    const bool densePairs = keys <= (size_t(1) << 18);
    if (densePairs) pairOf.assign(keys, NoPair);
    size_t taken = 0;
    for (size_t c = 0; c < cand.size() && taken < batch; c++) {
      uint32_t a = cand[c].second >> bits, b = cand[c].second & rightMask;
      // "x a b" or "a b y" with x a or b y chosen too would make counts
      // overlap.
      if (usedRight[a] || usedLeft[b]) continue;
      if (cand[c].first * 4 < cand[0].first && taken) break;
      usedLeft[a] = usedRight[b] = 1;
      chosen.push_back({b, uint32_t(syms.size()), leftHead[a]});
      leftHead[a] = int(chosen.size() - 1);
      if (densePairs) pairOf[cand[c].second] = uint16_t(syms.size());
      syms.push_back({int(a), int(b), syms[a].length + syms[b].length});
      taken++;
    }
    // The new symbol for the pair (a, b), or NoPair: from the table while
    // there is one, else from the left symbol's list.
    auto from_table = [&](uint16_t a, uint16_t b) { return pairOf[uint32_t(a) << bits | b]; };
    auto from_list = [&](uint16_t a, uint16_t b) {
      int e = leftHead[a];
      while (e >= 0 && chosen[e].right != b) e = chosen[e].next;
      return e >= 0 ? uint16_t(chosen[e].symbol) : NoPair;
    };
    auto pair_symbol = [&](uint16_t a, uint16_t b) { return densePairs ? from_table(a, b) : from_list(a, b); };
    // The pairs are replaced left to right, each stretch in place. A
    // stretch starts where the left-to-right scan is sure to arrive: at a
    // value that does not form a chosen pair with the one before it (in a
    // run of a chosen "aa", only past the run's end, as the run's pairs
    // follow from where it began). So each stretch is rewritten as the
    // scan from the sequence's start would rewrite it.
    const int writers = workers_for(n, threads, 0);
    std::vector<size_t> start(size_t(writers) + 1, n), written(start.size() - 1);
    for (int k = 0; k < writers; k++) {
      size_t j = stretch_start(n, writers, k);
      while (j > 0 && j < n && pair_symbol(seq[j - 1], seq[j]) != NoPair) j++;
      start[size_t(k)] = std::max(j, k ? start[size_t(k - 1)] : 0);
    }
    std::vector<std::vector<uint64_t>> counted(size_t(writers), std::vector<uint64_t>(syms.size(), 0));
    auto rewrite_with = [&](int k, auto lookup) {
      uint16_t *s = seq.data();
      std::vector<uint64_t> &f = counted[size_t(k)];
      const size_t end = start[size_t(k + 1)];
      size_t out = start[size_t(k)];
      for (size_t i = out; i < end;) {
        const uint16_t a = s[i];
        if (i + 1 < end && s[i + 1] == a) {
          // A run of m values a from i: as m / 2 pairs "aa" if that pair
          // is chosen (then a is in no other chosen pair, and a last odd
          // a stays as it is), else m - 1 single values, the last of them
          // left to pair with what follows.
          const size_t e = run_end(s, i + 2, end, a) - 1;
          const size_t m = e - i + 1;
          if (const uint16_t sym = lookup(a, a); sym != NoPair) {
            std::fill_n(s + out, m / 2, sym);
            out += m / 2, f[size_t(sym)] += m / 2, i += m / 2 * 2;
          } else {
            std::fill_n(s + out, m - 1, a);
            out += m - 1, f[a] += m - 1, i = e;
          }
          continue;
        }
        // The pair ending at `end` is not a chosen one, so nothing past
        // the stretch is read (another thread may be writing there).
        const uint16_t sym = i + 1 < end ? lookup(a, s[i + 1]) : NoPair;
        const bool paired = sym != NoPair;
        s[out] = paired ? sym : a;
        f[s[out]]++;
        out++, i += 1 + size_t(paired);
      }
      written[size_t(k)] = out;
    };
    auto rewrite = [&](int k) {
      if (densePairs)
        rewrite_with(k, from_table);
      else
        rewrite_with(k, from_list);
    };
    if (writers == 1) {
      rewrite(0);
    } else {
      std::atomic<int> next{0};
      run_workers(writers, [&](int) {
        for (int k; (k = next++) < writers;) rewrite(k);
      });
    }
    size_t out = written[0];
    for (int k = 1; k < writers; k++) {
      std::memmove(seq.data() + out, seq.data() + start[size_t(k)], (written[size_t(k)] - start[size_t(k)]) * sizeof(uint16_t));
      out += written[size_t(k)] - start[size_t(k)];
    }
    seq.resize(out);
    freq.assign(syms.size(), 0);
    for (const auto &f : counted)
      for (size_t s = 0; s < f.size(); s++) freq[s] += f[s];
    double size = estimated_size(freq, syms.size(), blockBytes);
    if (size < bestSize) {
      bestSize = size, bestSyms = syms.size(), worse = 0;
    } else if (size > bestSize) {
      worse++;
    }
  }
  // Back to the sequence of the smallest estimate: each pass only put its
  // new symbols in place of their pairs, so writing every symbol made
  // after that pass as the symbols it was made of undoes the later passes
  // exactly. The sequence only grows back to a length it had, within its
  // storage, and is rewritten from its end.
  if (syms.size() > bestSyms) {
    std::vector<uint32_t> width(syms.size(), 1);  // symbols of the best pass a symbol stands for
    for (size_t s = bestSyms; s < syms.size(); s++) width[s] = width[size_t(syms[s].left)] + width[size_t(syms[s].right)];
    size_t total = 0;
    for (uint16_t s : seq) total += width[s];
    expand(seq, syms, bestSyms, total, threads);
  }
  syms.resize(bestSyms);
}

// Huffman code lengths of the symbols with non-zero frequency, limited to
// MAX_CODE_LENGTH by flattening the frequencies until the tree is shallow
// enough.
std::vector<int> code_lengths(std::vector<uint64_t> freq) {
  size_t n = freq.size();
  std::vector<int> len(n, 0);
  int used = int(std::count_if(freq.begin(), freq.end(), [](uint64_t f) { return f > 0; }));
  if (used == 1) {
    for (size_t i = 0; i < n; i++)
      if (freq[i]) len[i] = 1;
    return len;
  }
  for (;;) {
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> q;
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; i++)
      if (freq[i]) q.push({freq[i], int(i)});
    int next = int(n);
    while (q.size() > 1) {
      Node a = q.top();
      q.pop();
      Node b = q.top();
      q.pop();
      parent[a.second] = parent[b.second] = next;
      q.push({a.first + b.first, next++});
    }
    int maxLen = 0;
    for (size_t i = 0; i < n; i++) {
      if (!freq[i]) continue;
      int d = 0;
      for (int k = int(i); parent[k] >= 0; k = parent[k]) d++;
      len[i] = d;
      maxLen = std::max(maxLen, d);
    }
    if (maxLen <= MAX_CODE_LENGTH) return len;
    for (auto &f : freq)
      if (f) f = (f >> 1) | 1;
  }
}

// Writes codes most significant bit first, a byte at a time.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t> &out) : out_(out) {}
  void put(uint64_t code, int len) {  // len <= MAX_CODE_LENGTH
    acc_ = acc_ << len | code;
    pending_ += len;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(uint8_t(acc_ >> pending_));
    }
  }
  // Writes out the last bits, padded with zeros, and starts afresh.
  void flush() {
    if (pending_) out_.push_back(uint8_t(acc_ << (8 - pending_)));
    acc_ = 0, pending_ = 0;
  }

 private:
  std::vector<uint8_t> &out_;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

}  // namespace

namespace {

// Compresses the values in seq, working in its storage: it ends as the
// values again if `restore` says so, else as anything.
Compressed compress_sequence(std::vector<uint16_t> &seq, const CompressOptions &opt, bool constantOk, bool restore) {
  Compressed c;
  const std::vector<uint16_t> &values = seq;
  const uint64_t N = values.size();
  const int workers = workers_for(N, opt.threads, 0);
  // The values that occur, each where it first does: its leaf symbol is
  // numbered in that order.
  std::vector<std::vector<uint64_t>> firstIn(size_t(workers), std::vector<uint64_t>(4096, UINT64_MAX));
  // (A run of one value at a time: most of a table is long runs.)
  for_stretches(N, workers, [&](int k, size_t from, size_t to) {
    std::vector<uint64_t> &first = firstIn[size_t(k)];
    for (size_t i = from; i < to; i = run_end(values.data(), i + 1, to, values[i])) {
      assert(values[i] < 4095);
      if (first[values[i]] == UINT64_MAX) first[values[i]] = i;
    }
  });
  std::vector<std::pair<uint64_t, int>> occurring;  // (first position, value)
  for (int v = 0; v < 4096; v++) {
    uint64_t first = UINT64_MAX;
    for (const auto &f : firstIn) first = std::min(first, f[size_t(v)]);
    if (first != UINT64_MAX) occurring.push_back({first, v});
  }
  std::sort(occurring.begin(), occurring.end());
  if (N == 0 || (occurring.size() == 1 && (constantOk || values[0] == 0))) {
    c.constant = true;
    c.constantValue = N ? values[0] : 0;
    return c;
  }

  // Leaf symbols for the values that occur, and how often each does.
  std::vector<Symbol> syms;
  std::vector<uint16_t> leafOf(4096, 0);
  for (const auto &[first, v] : occurring) leafOf[size_t(v)] = uint16_t(syms.size()), syms.push_back({v, -1, 1});
  // The values become their leaf symbols where they stand (symbol numbers
  // are 12 bits).
  std::vector<std::vector<uint64_t>> leafCount(size_t(workers), std::vector<uint64_t>(syms.size(), 0));
  for_stretches(N, workers, [&](int k, size_t from, size_t to) {
    std::vector<uint64_t> &count = leafCount[size_t(k)];
    for (size_t i = from, e; i < to; i = e) {
      const uint16_t v = seq[i];
      e = run_end(seq.data(), i + 1, to, v);
      std::fill(seq.begin() + long(i), seq.begin() + long(e), leafOf[v]);
      count[leafOf[v]] += e - i;
    }
  });
  if (opt.pairs) {
    std::vector<uint64_t> freq(syms.size(), 0);
    for (const auto &count : leafCount)
      for (size_t s = 0; s < count.size(); s++) freq[s] += count[s];
    substitute_pairs(seq, syms, freq, uint64_t(1) << ((opt.minBlockSizeLog2 + opt.blockSizeLog2) / 2), opt.threads);
  }

  std::vector<uint64_t> freq(syms.size(), 0);
  for (uint32_t s : seq) freq[s]++;
  std::vector<int> len = code_lengths(freq);

  // Canonical numbering: symbols with codes first, longest codes lowest,
  // then the symbols that only occur inside others.
  std::vector<int> order(syms.size());
  for (size_t i = 0; i < syms.size(); i++) order[i] = int(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if ((len[a] > 0) != (len[b] > 0)) return len[a] > 0;
    return len[a] > len[b];
  });
  std::vector<int> number(syms.size());
  for (size_t i = 0; i < order.size(); i++) number[order[i]] = int(i);
  int minLen = MAX_CODE_LENGTH, maxLen = 0;
  for (int l : len)
    if (l) minLen = std::min(minLen, l), maxLen = std::max(maxLen, l);
  int h = maxLen - minLen + 1;
  std::vector<int> countOf(h, 0);
  for (int l : len)
    if (l) countOf[l - minLen]++;
  // offset[i]: first symbol number of length minLen + i; base[i]: first
  // code of that length, longer codes numerically smaller.
  std::vector<uint32_t> offset(h), base(h);
  offset[h - 1] = 0, base[h - 1] = 0;
  for (int i = h - 2; i >= 0; i--) {
    offset[i] = offset[i + 1] + countOf[i + 1];
    base[i] = (base[i + 1] + countOf[i + 1]) / 2;
  }
  std::vector<uint64_t> code(syms.size(), 0);
  for (size_t s = 0; s < syms.size(); s++)
    if (len[s]) code[s] = base[len[s] - minLen] + (number[s] - offset[len[s] - minLen]);

  // The bit stream, cut into blocks that each start on a symbol, with its
  // block-length table and sparse index; every block size allowed is
  // tried and the smallest result kept.
  struct Blocks {
    std::vector<uint8_t> data, lengths, sparse;
    uint32_t count = 0;
    int indexBits = 0;
    bool ok = true;
    size_t bytes() const { return data.size() + lengths.size() + sparse.size(); }
  };
  auto cut = [&](int sizeLog2, uint64_t maxValues) {
    Blocks out;
    const uint64_t blockBytes = uint64_t(1) << sizeLog2;
    const uint64_t blockBits = blockBytes * 8;
    std::vector<uint32_t> blockValues;
    std::vector<uint64_t> blockStart;  // first value of each block
    uint64_t bits = 0, vals = 0, pos = 0;
    std::vector<uint8_t> block;
    BitWriter bw(block);
    auto close = [&]() {
      bw.flush();
      block.resize(blockBytes, 0);
      out.data.insert(out.data.end(), block.begin(), block.end());
      blockStart.push_back(pos - vals);
      blockValues.push_back(uint32_t(vals));
      block.clear();
      bits = vals = 0;
    };
    for (uint32_t s : seq) {
      if (bits + len[s] > blockBits || vals + syms[s].length > maxValues) close();
      bw.put(code[s], len[s]);
      bits += len[s];
      vals += syms[s].length;
      pos += syms[s].length;
    }
    close();
    out.count = uint32_t(blockValues.size());
    // Sparse index: each entry names the block and offset of the value in
    // the middle of its stretch of 2^indexBits values. Only the last entry,
    // whose middle may lie past the end, can need an offset beyond its
    // block, and so beyond 16 bits. A probe walks the block lengths from
    // the entry to its block, two bytes a block, so an entry serves about
    // SPARSE_BLOCKS blocks (an entry per block would cost 6 bytes each);
    // fewer if the last entry's offset would not fit.
    uint64_t avg = N / out.count;
    int fewest = 1, indexBits = 1;
    while (fewest < 16 && (uint64_t(1) << fewest) <= avg) fewest++;
    while (indexBits < 30 && (uint64_t(1) << indexBits) < SPARSE_BLOCKS * avg) indexBits++;
    indexBits = std::max(indexBits, fewest);
    for (;; indexBits--) {
      out.ok = true;
      out.sparse.clear();
      uint64_t numIndices = (N + (uint64_t(1) << indexBits) - 1) >> indexBits;
      for (uint64_t k = 0; k < numIndices; k++) {
        uint64_t ref = (k << indexBits) + (uint64_t(1) << (indexBits - 1));
        uint64_t r = std::min(ref, N - 1);
        size_t b = std::upper_bound(blockStart.begin(), blockStart.end(), r) - blockStart.begin() - 1;
        uint64_t o = ref - blockStart[b];
        out.ok &= o <= 0xFFFF;
        put32(out.sparse, uint32_t(b));
        put16(out.sparse, unsigned(o));
      }
      if (out.ok || indexBits == fewest) break;
    }
    out.indexBits = indexBits;
    for (uint32_t v : blockValues) put16(out.lengths, v - 1);
    return out;
  };
  auto cut_size = [&](int sizeLog2) {
    Blocks b = cut(sizeLog2, MAX_BLOCK_VALUES);
    if (b.ok) return b;
    return cut(sizeLog2, MAX_BLOCK_VALUES / 2);
  };
  Blocks best;
  int bestLog2 = 0;
  auto keep = [&](Blocks &&b, int sizeLog2) {
    if (bestLog2 == 0 || b.bytes() < best.bytes()) best = std::move(b), bestLog2 = sizeLog2;
  };
  // The sizes are tried side by side when all their streams together stay
  // small beside the sequence, else one after the other.
  const int sizes = opt.blockSizeLog2 - opt.minBlockSizeLog2 + 1;
  uint64_t streamBits = 0;
  for (size_t s = 0; s < syms.size(); s++) streamBits += freq[s] * uint64_t(len[s]);
  const int cutters = std::min(opt.threads, sizes);
  if (cutters > 1 && uint64_t(sizes) * (streamBits / 8) <= N / 4) {
    std::vector<Blocks> tried(static_cast<size_t>(sizes));
    std::atomic<int> next{0};
    run_workers(cutters, [&](int) {
      for (int k; (k = next++) < sizes;) tried[size_t(k)] = cut_size(opt.minBlockSizeLog2 + k);
    });
    for (int k = 0; k < sizes; k++) keep(std::move(tried[size_t(k)]), opt.minBlockSizeLog2 + k);
  } else {
    for (int sizeLog2 = opt.minBlockSizeLog2; sizeLog2 <= opt.blockSizeLog2; sizeLog2++) keep(cut_size(sizeLog2), sizeLog2);
  }
  // The sequence is no longer needed: back to the values, each symbol
  // written as the values it stands for.
  if (restore) expand(seq, syms, 0, N, opt.threads);
  c.data = std::move(best.data);
  c.blockLengths = std::move(best.lengths);
  c.sparseIndex = std::move(best.sparse);
  const uint32_t realNumBlocks = best.count;
  const int indexBits = best.indexBits;

  // Pair header (after its flags byte).
  std::vector<uint8_t> &hd = c.header;
  hd.push_back(uint8_t(bestLog2));
  hd.push_back(uint8_t(indexBits));
  hd.push_back(0);  // no extra block-length entries
  put32(hd, realNumBlocks);
  hd.push_back(uint8_t(maxLen));
  hd.push_back(uint8_t(minLen));
  for (int i = 0; i < h; i++) put16(hd, offset[i]);
  put16(hd, unsigned(syms.size()));
  for (int k : order) {
    const Symbol &s = syms[k];
    if (s.right < 0) {
      hd.push_back(uint8_t(s.left & 255));
      hd.push_back(uint8_t(0xF0 | (s.left >> 8)));
      hd.push_back(0xFF);
    } else {
      int l = number[s.left], r = number[s.right];
      hd.push_back(uint8_t(l & 255));
      hd.push_back(uint8_t((l >> 8) | ((r & 15) << 4)));
      hd.push_back(uint8_t(r >> 4));
    }
  }
  if (syms.size() & 1) hd.push_back(0);
  return c;
}

}  // namespace

Compressed compress(const std::vector<uint16_t> &values, const CompressOptions &opt, bool constantOk) {
  std::vector<uint16_t> seq(values);
  return compress_sequence(seq, opt, constantOk, false);
}

Compressed compress(std::vector<uint16_t> &&values, const CompressOptions &opt, bool constantOk) {
  std::vector<uint16_t> seq(std::move(values));
  return compress_sequence(seq, opt, constantOk, false);
}

Compressed compress_in_place(std::vector<uint16_t> &values, const CompressOptions &opt, bool constantOk) {
  return compress_sequence(values, opt, constantOk, true);
}

Decoder::Decoder(const uint8_t *header, const uint8_t *sparse, const uint8_t *lengths, const uint8_t *data)
    : sparse_(sparse), lengths_(lengths), data_(data) {
  if (header[0] & 0x80) {
    constant_ = true;
    constantValue_ = header[1];
    return;
  }
  blockSizeLog2_ = header[1];
  indexBits_ = header[2];
  int maxLen = header[8];
  minLen_ = header[9];
  int h = maxLen - minLen_ + 1;
  offsets_ = header + 10;
  int numSyms = int(get16(header + 10 + 2 * h));
  symbols_ = header + 12 + 2 * h;
  symLen_.assign(numSyms, 0);
  std::vector<bool> done(numSyms, false);
  auto calc = [&](auto &&self, int s) -> void {
    if (done[s]) return;
    const uint8_t *w = symbols_ + 3 * s;
    int right = (w[1] >> 4) | (w[2] << 4);
    if (right != 0xFFF) {
      int left = w[0] | ((w[1] & 15) << 8);
      self(self, left), self(self, right);
      symLen_[s] = uint8_t(symLen_[left] + symLen_[right] + 1);
    }
    done[s] = true;
  };
  for (int s = 0; s < numSyms; s++) calc(calc, s);
  base_.assign(h, 0);
  for (int i = h - 2; i >= 0; i--)
    base_[i] = (base_[i + 1] + get16(offsets_ + 2 * i) - get16(offsets_ + 2 * (i + 1))) / 2;
  for (int i = 0; i < h; i++) base_[i] <<= 64 - (minLen_ + i);
}

// The next prefix-coded symbol of a block: the code's length is found by
// comparing the window with the first code of each length, and the window
// is refilled 32 bits at a time from the big-endian stream.
int Decoder::next_symbol(BlockReader &in) const {
  int l = minLen_;
  while (in.code < base_[l - minLen_]) l++;
  int sym = int(get16(offsets_ + 2 * (l - minLen_)) + ((in.code - base_[l - minLen_]) >> (64 - l)));
  in.code <<= l;
  in.consumed += l;
  if (in.consumed >= 32) {
    in.consumed -= 32;
    in.code |= uint64_t(BlockReader::be32(in.p)) << in.consumed;
    in.p += 4;
  }
  return sym;
}

int Decoder::value(uint64_t idx) const {
  if (constant_) return constantValue_;
  uint64_t mainIdx = idx >> indexBits_;
  int64_t lit = int64_t(idx & ((uint64_t(1) << indexBits_) - 1)) - (int64_t(1) << (indexBits_ - 1));
  uint32_t block = get32(sparse_ + 6 * mainIdx);
  lit += get16(sparse_ + 6 * mainIdx + 4);
  if (lit < 0) {
    do {
      block--;
      lit += get16(lengths_ + 2 * block) + 1;
    } while (lit < 0);
  } else {
    while (lit > int64_t(get16(lengths_ + 2 * block))) lit -= get16(lengths_ + 2 * block) + 1, block++;
  }
  BlockReader in(data_ + (uint64_t(block) << blockSizeLog2_));
  int sym;
  for (;;) {
    sym = next_symbol(in);
    if (lit <= symLen_[sym]) break;
    lit -= symLen_[sym] + 1;
  }
  for (;;) {
    const uint8_t *w = symbols_ + 3 * sym;
    int right = (w[1] >> 4) | (w[2] << 4);
    if (right == 0xFFF) return w[0] | ((w[1] & 15) << 8);
    int left = w[0] | ((w[1] & 15) << 8);
    if (lit <= symLen_[left])
      sym = left;
    else
      lit -= symLen_[left] + 1, sym = right;
  }
}

Decoder::Expansions Decoder::expansions() const {
  Expansions ex;
  const size_t numSyms = symLen_.size();
  ex.first.assign(numSyms, UINT32_MAX);
  size_t total = 0;
  for (uint8_t l : symLen_) total += size_t(l) + 1;
  ex.values.reserve(total);
  auto expand = [&](auto &&self, int sym) -> void {
    if (ex.first[size_t(sym)] != UINT32_MAX) return;
    const uint8_t *w = symbols_ + 3 * sym;
    int right = (w[1] >> 4) | (w[2] << 4);
    int leftSym = w[0] | ((w[1] & 15) << 8);
    if (right == 0xFFF) {
      ex.first[size_t(sym)] = uint32_t(ex.values.size());
      ex.values.push_back(uint16_t(leftSym));
      return;
    }
    self(self, leftSym), self(self, right);
    ex.first[size_t(sym)] = uint32_t(ex.values.size());
    for (int part : {leftSym, right}) {
      // Within the reserved storage, which growing never moves.
      size_t at = ex.values.size(), len = size_t(symLen_[size_t(part)]) + 1;
      ex.values.resize(at + len);
      std::copy_n(ex.values.data() + ex.first[size_t(part)], len, ex.values.data() + at);
    }
  };
  for (size_t sym = 0; sym < numSyms; sym++) expand(expand, int(sym));
  return ex;
}

template <class Sink>
void Decoder::for_each_block(uint64_t n, int threads, Sink sink) const {
  // A thread takes this many blocks at a time; where each such run of
  // blocks starts among the values follows from the block lengths alone.
  constexpr uint64_t RunBlocks = 256;
  std::vector<uint64_t> runStart;
  uint64_t blocks = 0;
  for (uint64_t start = 0; start < n; blocks++) {
    if (blocks % RunBlocks == 0) runStart.push_back(start);
    start += uint64_t(get16(lengths_ + 2 * blocks)) + 1;
  }
  const Expansions ex = expansions();
  const int runs = int(runStart.size());
  std::atomic<int> next{0};
  auto work = [&](int) {
    std::vector<uint16_t> buf(MAX_BLOCK_VALUES);
    for (int r; (r = next++) < runs;) {
      uint64_t done = runStart[size_t(r)];
      const uint64_t last = std::min(blocks, uint64_t(r + 1) * RunBlocks);
      for (uint64_t block = uint64_t(r) * RunBlocks; block < last; block++) {
        const uint64_t count = std::min<uint64_t>(uint64_t(get16(lengths_ + 2 * block)) + 1, n - done);
        BlockReader in(data_ + (block << blockSizeLog2_));
        for (uint64_t k = 0; k < count;) {
          int sym = next_symbol(in);
          uint64_t len = std::min<uint64_t>(uint64_t(symLen_[size_t(sym)]) + 1, count - k);
          std::copy_n(ex.values.data() + ex.first[size_t(sym)], len, buf.data() + k);
          k += len;
        }
        sink(done, buf.data(), count);
        done += count;
      }
    }
  };
  if (threads > 1 && runs > 1)
    run_workers(std::min(threads, runs), work);
  else
    work(0);
}

std::vector<uint16_t> Decoder::all_values(uint64_t n) const {
  std::vector<uint16_t> out;
  if (constant_) {
    out.assign(n, uint16_t(constantValue_));
    return out;
  }
  out.resize(n);
  for_each_block(n, 1, [&](uint64_t first, const uint16_t *v, uint64_t count) { std::copy_n(v, count, out.begin() + long(first)); });
  return out;
}

uint64_t Decoder::mismatches(const uint16_t *expected, uint64_t n, int threads) const {
  if (constant_) return uint64_t(std::count_if(expected, expected + n, [&](uint16_t v) { return v != constantValue_; }));
  std::atomic<uint64_t> bad{0};
  for_each_block(n, threads, [&](uint64_t first, const uint16_t *v, uint64_t count) {
    uint64_t wrong = 0;
    for (uint64_t k = 0; k < count; k++) wrong += v[k] != expected[first + k];
    if (wrong) bad += wrong;
  });
  return bad;
}

}  // namespace tbgen
