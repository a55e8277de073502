// korvale-tbgen: the order of the work over many endings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chess.h"

namespace tbgen {

// The order of the work over many endings. Each solved five-piece table
// stays cached while an ending still to be solved converts into it, and a
// table with pawns can be converted into by up to eight others, each a few
// hundred million positions: the order decides how many are held at once.
// The smaller endings (small, and kept all along) come first, each after
// those it converts into; the five-piece ones follow in an order found by
// a short search for the lowest peak of memory, each ending solved right
// after what it converts into that is not done yet.
struct Plan {
  std::vector<Material> order;
  std::vector<std::vector<std::string>> cachedAfter;  // five-piece tables cached after each ending
  std::vector<uint64_t> peak;                         // bytes at each ending, cache and work
};

// Bytes while `m` is solved and written, beside the tables cached for it.
uint64_t work_bytes(const Material &m, bool dtm);

// The plan for writing the endings `written` (canonical, each once), with
// or without mate distances.
Plan plan_work(const std::vector<Material> &written, bool dtm);

}  // namespace tbgen
