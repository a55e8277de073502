// korvale-tbgen: compression of one sub-table into the pair format.
//
// A sub-table is a sequence of small values (the WDL byte, or a 12-bit
// DTZ/DTM value or map index). Frequent neighbouring pairs are replaced by
// new symbols (pair substitution), the symbols get a canonical prefix code,
// and the bit stream is cut into fixed-size blocks that each start on a
// symbol, with a block-length table and a sparse index to find the block of
// any position quickly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tbgen {

struct CompressOptions {
  bool pairs = true;       // pair substitution
  // Bytes per block = 2^blockSizeLog2: each size from the smallest to the
  // largest allowed is tried, the one giving the smallest result kept.
  int minBlockSizeLog2 = 6, blockSizeLog2 = 6;
  // Threads for one long sub-table (the result does not depend on them).
  int threads = 1;
};

// The sections of one compressed sub-table, in file order.
struct Compressed {
  bool constant = false;
  uint16_t constantValue = 0;           // WDL only: the stored byte
  std::vector<uint8_t> header;          // pair header without its flags byte
  std::vector<uint8_t> sparseIndex;
  std::vector<uint8_t> blockLengths;
  std::vector<uint8_t> data;
};

// Compresses `values` (each < 4095). A sequence of one value is written as
// a constant sub-table only if `constantOk` says the reader may see that
// value as the constant (WDL stores it; DTZ and DTM constants read as 0).
// The work is done in the storage of `values`: the first form takes a copy
// of them, the second uses theirs up, and compress_in_place gives them back
// as they were (for a caller that still needs them, without a copy of a
// long sub-table). All three give the same bytes.
Compressed compress(const std::vector<uint16_t> &values, const CompressOptions &opt, bool constantOk);
Compressed compress(std::vector<uint16_t> &&values, const CompressOptions &opt, bool constantOk);
Compressed compress_in_place(std::vector<uint16_t> &values, const CompressOptions &opt, bool constantOk);

// Reads value number idx back exactly as the engine's decoder does; used to
// check every written sub-table before it goes to disk.
class Decoder {
 public:
  // `header` points at the pair header (flags byte included), `sparse`,
  // `lengths` and `data` at the sub-table's three sections.
  Decoder(const uint8_t *header, const uint8_t *sparse, const uint8_t *lengths, const uint8_t *data);
  int value(uint64_t idx) const;
  // The first n values in order, decoding block after block (as value()
  // would give them, but without finding each one's block anew).
  std::vector<uint16_t> all_values(uint64_t n) const;
  // How many of the first n values differ from expected[0 .. n), decoded
  // block after block as all_values() does, without a decoded copy; the
  // blocks are shared out among `threads` threads.
  uint64_t mismatches(const uint16_t *expected, uint64_t n, int threads = 1) const;

 private:
  // Where the decoding of one block stands: the unread bits in a 64-bit
  // window, how many of its low 32 are spent, and the next stream byte.
  struct BlockReader {
    explicit BlockReader(const uint8_t *block)
        : p(block + 8), code(uint64_t(be32(block)) << 32 | be32(block + 4)) {}
    static uint32_t be32(const uint8_t *q) { return uint32_t(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3]; }
    const uint8_t *p;
    uint64_t code;
    int consumed = 0;
  };
  int next_symbol(BlockReader &in) const;
  // Every symbol's values one after the other (a symbol's start in `first`),
  // so that a decoded symbol is copied out whole rather than taken apart
  // again each time.
  struct Expansions {
    std::vector<uint32_t> first;
    std::vector<uint16_t> values;
  };
  Expansions expansions() const;
  // Runs sink(first value, its values, how many) for each block that holds
  // some of the first n values, in order; with several threads the blocks
  // are shared out in runs of consecutive ones.
  template <class Sink>
  void for_each_block(uint64_t n, int threads, Sink sink) const;

  bool constant_ = false;
  int constantValue_ = 0;
  int blockSizeLog2_ = 0, indexBits_ = 0, minLen_ = 0;
  const uint8_t *offsets_ = nullptr, *symbols_ = nullptr, *sparse_ = nullptr, *lengths_ = nullptr, *data_ = nullptr;
  std::vector<uint8_t> symLen_;
  std::vector<uint64_t> base_;
};

// The first position from p on, below `limit`, that does not hold a (or
// limit): four values at a time, as most of a table is long runs.
inline size_t run_end(const uint16_t *s, size_t p, size_t limit, uint16_t a) {
  const uint64_t all = uint64_t(a) * 0x0001000100010001;
  for (; p + 4 <= limit; p += 4) {
    uint64_t w;
    std::memcpy(&w, s + p, sizeof w);
    if (const uint64_t diff = w ^ all)
      return p + size_t(std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff)) / 16;
  }
  while (p < limit && s[p] == a) p++;
  return p;
}

}  // namespace tbgen
