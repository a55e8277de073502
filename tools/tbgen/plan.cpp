// korvale-tbgen: the order of the work over many endings.
#include "plan.h"

#include <algorithm>
#include <array>
#include <random>
#include <utility>

#include "solve.h"
#include "writer.h"

namespace tbgen {

namespace {

// Stored positions per side to move.
uint64_t stored_positions(const Material &m) {
  Table t;
  t.set_layout(m);
  return t.size;
}

// Bytes a solved table takes while cached, per position and side: the
// outcome in half a byte or, with DTM, outcome and mate distance in one.
uint64_t cached_bytes(uint64_t size, bool dtm) { return size * (dtm ? 2 : 1); }

// Bytes while an ending is solved (outcome and zeroing distance, and with
// DTM two bytes of mate distance, per position and side) and, when it is
// written, the writer's arrays besides: with a tight budget about 12 bytes
// a position measured, but five pieces with pawns rank their numberings
// on samples and fill one stored side at a time, which takes what
// sampled_writer_bytes says.
uint64_t work_bytes(const Material &m, uint64_t size, bool dtm, bool written) {
  const uint64_t solved = size * (dtm ? 8 : 4);
  if (!written) return solved;
  if (m.has_pawns() && m.count() >= 5) return solved + sampled_writer_bytes(m, dtm);
  return solved + size * 12;
}

}  // namespace

uint64_t work_bytes(const Material &m, bool dtm) { return work_bytes(m, stored_positions(m), dtm, true); }

Plan plan_work(const std::vector<Material> &written, bool dtm) {
  // Every ending solved on the way: those written and what they convert into.
  std::vector<Material> node;
  std::vector<bool> isWritten;
  auto id_of = [&](const Material &m) {
    for (size_t i = 0; i < node.size(); i++)
      if (node[i].pieces == m.pieces) return int(i);
    return -1;
  };
  for (const Material &w : written)
    if (id_of(w) < 0) node.push_back(w), isWritten.push_back(true);
  for (size_t i = 0; i < node.size(); i++)
    for (const Conversion &d : direct_conversions(node[i]))
      if (id_of(d.mat) < 0) node.push_back(d.mat), isWritten.push_back(false);
  const int N = int(node.size());
  // What each ending converts into, and how many endings read each side
  // to move of each table (a five-piece table keeps only the sides still
  // read, half its bytes each).
  std::vector<std::vector<Conversion>> convOf(N);
  std::vector<std::vector<int>> conv(N);
  std::vector<std::array<int, 2>> users(N, {0, 0});
  std::vector<uint64_t> size(N);
  std::vector<bool> big(N);
  for (int i = 0; i < N; i++) {
    size[i] = stored_positions(node[i]);
    big[i] = node[i].count() >= 5;
    convOf[i] = direct_conversions(node[i]);
    for (const Conversion &d : convOf[i]) {
      conv[i].push_back(id_of(d.mat));
      for (int c = 0; c < 2; c++) users[id_of(d.mat)][c] += d.sides >> c & 1;
    }
  }

  // Works through the written endings in the order `first`, each brought
  // forward by what it needs; returns the peak and the sum of the bytes at
  // each ending (which tells apart orders of one peak), and fills `plan` if
  // given.
  std::vector<std::array<int, 2>> cnt(N);
  std::vector<std::array<bool, 2>> held(N);
  std::vector<bool> placed(N);
  auto simulate = [&](const std::vector<int> &first, Plan *plan) {
    cnt = users;
    placed.assign(N, false), held.assign(N, {false, false});
    uint64_t live = 0, peak = 0, sum = 0;
    // The most held since the ending being placed began: the endings it
    // converts into that are solved for it alone (not written) count in
    // its figure, as a resumed run solves them again right before it.
    uint64_t reach = 0;
    auto drop_unread = [&](int x) {
      for (int c = 0; c < 2; c++)
        if (big[x] && held[x][c] && cnt[x][c] == 0) live -= cached_bytes(size[x], dtm) / 2, held[x][c] = false;
    };
    auto place = [&](auto &&self, int x) -> void {
      if (placed[x]) return;
      placed[x] = true;
      const uint64_t outer = reach;
      reach = 0;
      for (int d : conv[x]) self(self, d);
      const uint64_t p = live + work_bytes(node[x], size[x], dtm, isWritten[x]);
      peak = std::max(peak, p), sum += p >> 20;
      reach = std::max(reach, p);
      live += cached_bytes(size[x], dtm), held[x] = {true, true};
      for (size_t k = 0; k < conv[x].size(); k++) {
        const int d = conv[x][k];
        for (int c = 0; c < 2; c++) cnt[d][c] -= convOf[x][k].sides >> c & 1;
        drop_unread(d);
      }
      drop_unread(x);
      if (plan && isWritten[x]) {
        plan->order.push_back(node[x]);
        plan->peak.push_back(reach);
        plan->cachedAfter.emplace_back();
        for (int k = 0; k < N; k++)
          if (big[k] && (held[k][0] || held[k][1]))
            plan->cachedAfter.back().push_back(node[k].name() + (held[k][0] && held[k][1] ? "" : held[k][0] ? "(w)" : "(b)"));
      }
      // A written ending has its own figure; one solved only for others
      // counts in theirs.
      reach = std::max(outer, isWritten[x] ? 0 : reach);
    };
    for (int x : first) place(place, x);
    return std::pair(peak, sum);
  };

  std::vector<int> order;
  for (int i = 0; i < N; i++)
    if (isWritten[i] && !big[i]) order.push_back(i);
  const size_t fixed = order.size();
  for (int i = 0; i < N; i++)
    if (isWritten[i] && big[i]) order.push_back(i);
  // Moves one ending elsewhere in the order, kept when the peak is no
  // higher; a fixed seed makes the plan the same on every run.
  const size_t movable = order.size() - fixed;
  std::pair<uint64_t, uint64_t> best = simulate(order, nullptr);
  std::mt19937 rng(2024);
  for (size_t step = 0, steps = movable > 1 ? std::min<size_t>(40000, 200 * movable * movable) : 0; step < steps; step++) {
    std::vector<int> trial = order;
    const size_t from = fixed + rng() % movable, to = fixed + rng() % movable;
    const int x = trial[from];
    trial.erase(trial.begin() + long(from));
    trial.insert(trial.begin() + long(to), x);
    if (auto cost = simulate(trial, nullptr); cost <= best) best = cost, order = std::move(trial);
  }
  Plan plan;
  simulate(order, &plan);
  return plan;
}

}  // namespace tbgen
