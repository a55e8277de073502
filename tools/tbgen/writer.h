// korvale-tbgen: writing the WDL, DTZ and DTM files of a solved ending.
#pragma once

#include <cstdint>
#include <functional>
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
  // DTZ distances of real wins and losses are stored in moves unless the
  // sub-table holds one of at least this many plies; then in plies. A win
  // or loss whose zeroing move comes exactly at the fifty-move limit (100
  // plies, which some five-piece endings have) would read one ply early
  // when halved, so such sub-tables keep exact distances.
  int dtzPliesFrom = 100;
  // DTZ side: -1 = the one that compresses smaller, 0 = white, 1 = black.
  int dtzSide = -1;
  int threads = 1;  // for trying several numberings of the positions at once
  // Bytes the writer's working arrays may take at once (0: no limit);
  // numberings and compressions run side by side only while they fit.
  uint64_t memoryBudget = 0;
  // Only the numbering of this place in the list tried (-1: the best of
  // all of them); for tests, which check each one through the probes.
  int numbering = -1;
  // Every DTZ sub-table filled as the large ones are, one way only; for
  // tests, whose endings have no large ones.
  bool largeFill = false;
  // Every ending's numberings ranked on samples, as those of endings with
  // large sub-tables are; for tests.
  bool sampleAll = false;
  // Told the fraction of the ending's files done, now and then.
  std::function<void(double fraction)> progress;
};

struct WrittenFile {
  std::string path;
  uint64_t bytes = 0;
};

// Writes the requested files of `t` (solved with its zeroing distances and
// move information) under its canonical name: all of them or, if anything
// goes wrong, none (files already there stay as they were). Returns an empty
// string on success, else what went wrong.
std::string write_tables(const Table &t, const WriteOptions &opt, std::vector<WrittenFile> *written);

// How many numberings of the positions are tried for `m`.
int numberings(const Material &m);

// Bytes the writer's arrays take at most while writing `m` (with `dtm`,
// its DTM file too) when its numberings are ranked on samples, as those of
// five pieces are: one stored side of the largest kind filled in full.
uint64_t sampled_writer_bytes(const Material &m, bool dtm);

// Looks at the files that writing `m` would replace: sets *complete when
// every requested file is already there, whole and written with the same
// kind of DTM file, and returns what stands in the way of writing them (a
// non-regular file or a read-only one at an output name), else "".
std::string check_outputs(const Material &m, const WriteOptions &opt, bool *complete);

}  // namespace tbgen
