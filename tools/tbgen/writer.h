// korvale-tbgen: writing the WDL, DTZ and DTM files of a solved ending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compress.h"
#include "solve.h"

namespace tbgen {

struct WriteOptions {
  std::string dir = ".";
  bool wdl = true, dtz = true, dtm = true;
  bool lossesOnly = false;  // DTM: store only the losses, without value maps
  bool pairs = true;
};

struct WrittenFile {
  std::string path;
  uint64_t bytes = 0;
};

// Writes the requested files of `t` (solved with its zeroing distances and
// move information) under its canonical name. Returns an empty string on
// success, else what went wrong.
std::string write_tables(const Table &t, const WriteOptions &opt, std::vector<WrittenFile> *written);

}  // namespace tbgen
