// Exhaustive check of the table writer against the shared tables.
//
// It runs korvale-tbgen once for all the named endings into a scratch
// directory (printing its per-ending solve and write times and file sizes),
// then probes every legal position of each ending (up to the board's
// symmetries: the white king on a1-d1-d4 without pawns, on files a-d with
// pawns) through the engine's own probes, once with the shared tables and
// once with the written ones, and counts the positions whose WDL or DTZ
// differ. It also reports the longest mate of the written DTM table with its
// position, and checks, on every 16th won or lost position, that the DTM
// value agrees with the values of the children.
//
// The engine reads distances to mate only for lost positions; a won
// position's distance is one ply of search over its lost children. So the
// longest mate is found in two steps: the longest loss first (one table
// probe per lost position), then the won positions that can mate no sooner
// than one ply less, each dropped at its first reply that is mated sooner.
//
// Usage: tbgen_compare_bench [--tbgen PATH] [--work DIR] [--threads N]
//                            [--no-dtm-check] [--dtm-every N] [--units-every N] [--longest-only]
//                            ENDING... | all3 | all4 | all5
// --dtm-every N checks every Nth won or lost position against its children
// (default 16; 1 checks them all: a lost position's check costs two plies of
// probes, so this is slow on five pieces). --units-every N compares only
// every Nth placement of the first two pieces (each with all placements of
// the others): a partial check, for a quick look at a five-piece ending.
// --longest-only finds the longest mates of the written tables and compares
// nothing. Without --tbgen the files already in --work are compared.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "tbprobe.h"
#include "uci.h"

namespace fs = std::filesystem;

namespace {

struct Board {
  std::vector<StackEntry> stack = std::vector<StackEntry>(400);
  std::vector<ExtMove> moves = std::vector<ExtMove>(20000);
  std::unique_ptr<Position> pos = std::make_unique<Position>();
  void set(const char *fen) {
    pos->state = &stack[100];
    stack[99].endMoves = moves.data();
    pos_set(pos.get(), fen, 0);
  }
};

void quiet_init(const std::string &path) {
  fflush(stdout);
  int saved = dup(1);
  FILE *null = fopen("/dev/null", "w");
  dup2(fileno(null), 1);
  TB_init(path.c_str());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fclose(null);
}

// Every placement of the ending's pieces (white king first), as FENs for
// both sides to move; illegal ones are filtered by the caller.
struct Ending {
  std::string name;
  std::vector<char> pieces;  // FEN letters, white king first
  bool pawns = false;
};

Ending parse(const std::string &name) {
  Ending e;
  e.name = name;
  size_t v = name.find('v');
  for (size_t i = 0; i < name.size(); i++) {
    if (i == v) continue;
    char c = name[i];
    e.pieces.push_back(i < v ? c : char(c - 'A' + 'a'));
    e.pawns |= c == 'P';
  }
  return e;
}

bool place_ok(char pc, int sq) {
  return (pc != 'P' && pc != 'p') || (sq >= 8 && sq < 56);
}

// The FEN of a placement with side stm to move, written into f (at least
// 100 bytes).
void fen_of(const Ending &e, const int *sq, int stm, char *f) {
  char board[64];
  memset(board, 0, sizeof board);
  for (size_t i = 0; i < e.pieces.size(); i++) board[sq[i]] = e.pieces[i];
  for (int r = 7; r >= 0; r--) {
    int empty = 0;
    for (int file = 0; file < 8; file++) {
      char c = board[8 * r + file];
      if (!c) {
        empty++;
        continue;
      }
      if (empty) *f++ = char('0' + empty), empty = 0;
      *f++ = c;
    }
    if (empty) *f++ = char('0' + empty);
    if (r) *f++ = '/';
  }
  strcpy(f, stm ? " b - - 0 1" : " w - - 0 1");
}

// Whether the king of the side not to move (black when stm is 0) stands in
// check, from the squares alone: such placements are not positions, and
// are skipped before the board is set up.
bool other_king_attacked(const Ending &e, const int *sq, int stm) {
  Bitboard occ = 0;
  int king = -1;
  for (size_t i = 0; i < e.pieces.size(); i++) {
    occ |= SquareBB[sq[i]];
    if (e.pieces[i] == (stm ? 'K' : 'k')) king = sq[i];
  }
  for (size_t i = 0; i < e.pieces.size(); i++) {
    char c = e.pieces[i];
    bool white = c >= 'A' && c <= 'Z';
    if (white != (stm == 0)) continue;
    Bitboard a;
    switch (c | 32) {
      case 'p': a = PawnAttacks[white ? WHITE : BLACK][sq[i]]; break;
      case 'n': a = piece_attacks(KNIGHT, Square(sq[i]), occ); break;
      case 'b': a = piece_attacks(BISHOP, Square(sq[i]), occ); break;
      case 'r': a = piece_attacks(ROOK, Square(sq[i]), occ); break;
      case 'q': a = piece_attacks(QUEEN, Square(sq[i]), occ); break;
      default: a = piece_attacks(KING, Square(sq[i]), occ); break;
    }
    if (a & SquareBB[king]) return true;
  }
  return false;
}

// The placements are enumerated in units, one per square pair of the first
// two pieces (white king first), so that threads can share them and the
// values of a five-piece ending need not be kept as text.
using Unit = std::pair<int, int>;

std::vector<Unit> units_of(const Ending &e) {
  std::vector<Unit> units;
  for (int s0 = 0; s0 < 64; s0++) {
    int f = s0 & 7, r = s0 >> 3;
    if (e.pawns ? f > 3 : (f > 3 || r > f)) continue;  // a1-d1-d4 triangle, or files a-d
    for (int s1 = 0; s1 < 64; s1++)
      if (s1 != s0 && place_ok(e.pieces[1], s1)) units.push_back({s0, s1});
  }
  return units;
}

template <class F>
void for_each_position(const Ending &e, Unit unit, F &&visit) {
  const int n = int(e.pieces.size());
  std::vector<int> sq(n);
  sq[0] = unit.first, sq[1] = unit.second;
  auto rec = [&](auto &&self, int k, uint64_t used) -> void {
    if (k == n) {
      char fen[100];
      for (int stm = 0; stm < 2; stm++)
        if (!other_king_attacked(e, sq.data(), stm)) fen_of(e, sq.data(), stm, fen), visit(fen);
      return;
    }
    for (int s = 0; s < 64; s++) {
      if (used >> s & 1) continue;
      if (!place_ok(e.pieces[k], s)) continue;
      sq[k] = s;
      self(self, k + 1, used | (uint64_t(1) << s));
    }
  };
  rec(rec, 2, uint64_t(1) << unit.first | uint64_t(1) << unit.second);
}

bool legal_position(Position *pos) {
  // The side not to move must not be in check.
  Color us = side_to_move(pos);
  Square ksq = square_of(pos, Color(us ^ 1), KING);
  return !(attackers_to(pos, ksq) & pieces_c(pos, us));
}

// Whether every move of the position stays in its ending (no capture, no
// promotion): then its longest reply is a win of the same ending.
bool stays_in_ending(Position *pos) {
  ExtMove list[256];
  ExtMove *end = generate_legal(pos, list);
  for (ExtMove *m = list; m < end; m++)
    if (!is_empty(pos, to_sq(m->move)) || type_of_m(m->move) == PROMOTION || type_of_m(m->move) == EN_PASSANT)
      return false;
  return true;
}

struct Probe {
  int wdl, dtz;
};

Probe probe(Position *pos) {
  int ok = 0;
  Probe p{TB_probe_wdl(pos, &ok), 0};
  if (!ok) return {99, 0};
  p.dtz = TB_probe_dtz(pos, &ok);
  if (!ok) p.dtz = 9999;
  return p;
}

Value shift(Value v) { return v > 0 ? v - 1 : v < 0 ? v + 1 : 0; }

// A probe's answer in one word: WDL + 2 (15 for a failed probe) in the low
// four bits, DTZ above.
int32_t pack(Probe p) { return int32_t(uint32_t(p.dtz) << 4) | (p.wdl == 99 ? 15 : p.wdl + 2); }
Probe unpack(int32_t v) { return {(v & 15) == 15 ? 99 : (v & 15) - 2, v >> 4}; }

}  // namespace

int main(int argc, char **argv) {
  std::string tbgen, work = "/tmp/korvale-tbgen-bench", real = std::string(KORVALE_SHARED_DIR) + "/tablebases";
  int threads = 4;
  bool dtmCheck = true, longestOnly = false;
  int dtmEvery = 16, unitsEvery = 1;
  std::vector<std::string> names;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--tbgen" && i + 1 < argc) tbgen = argv[++i];
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--threads" && i + 1 < argc) threads = atoi(argv[++i]);
    else if (a == "--no-dtm-check") dtmCheck = false;
    else if (a == "--longest-only") longestOnly = true;
    else if (a == "--dtm-every" && i + 1 < argc) dtmEvery = std::max(1, atoi(argv[++i]));
    else if (a == "--units-every" && i + 1 < argc) unitsEvery = std::max(1, atoi(argv[++i]));
    else if (a == "all5") {
      const char *L = "QRBNP";
      for (int x = 0; x < 5; x++)
        for (int y = x; y < 5; y++) {
          for (int z = 0; z < 5; z++) names.push_back(std::string("K") + L[x] + L[y] + "vK" + L[z]);
          for (int z = y; z < 5; z++) names.push_back(std::string("K") + L[x] + L[y] + L[z] + "vK");
        }
    } else if (a == "all3" || a == "all4") {
      const char *L = "QRBNP";
      if (a == "all3")
        for (int x = 0; x < 5; x++) names.push_back(std::string("K") + L[x] + "vK");
      else {
        for (int x = 0; x < 5; x++)
          for (int y = x; y < 5; y++) names.push_back(std::string("K") + L[x] + "vK" + L[y]);
        for (int x = 0; x < 5; x++)
          for (int y = x; y < 5; y++) names.push_back(std::string("K") + L[x] + L[y] + "vK");
      }
    } else names.push_back(a);
  }
  if (!longestOnly && !fs::exists(real + "/KQvK.rtbw")) {
    printf("no shared tablebases at %s: nothing to compare\n", real.c_str());
    return 0;
  }
  engine_tables_init();
  fs::create_directories(work);
  Board b;
  long totalBad = 0;
  if (!tbgen.empty()) {
    // One run writes everything, so that the smaller endings are solved once.
    std::string cmd = tbgen + " --threads " + std::to_string(threads) + " --out " + work;
    for (const std::string &name : names) cmd += " " + name;
    auto t0 = std::chrono::steady_clock::now();
    fflush(stdout);
    if (system(cmd.c_str()) != 0) {
      printf("generation failed\n");
      return 1;
    }
    printf("generation of %zu endings: %.1fs\n", names.size(),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  for (const std::string &name : names) {
    Ending e = parse(name);
    auto t0 = std::chrono::steady_clock::now();
    // The legal positions' values from the shared tables, then from the
    // written ones, the units shared by `threads` threads.
    std::vector<Unit> units;
    {
      std::vector<Unit> all = units_of(e);
      for (size_t u = 0; u < all.size(); u += unitsEvery) units.push_back(all[u]);
    }
    // A pass over all units, with a progress line on standard error at
    // every tenth of it: a five-piece pass takes many minutes.
    auto parallel = [&](const char *pass, auto &&work) {
      std::atomic<size_t> next{0}, done{0};
      std::vector<std::thread> pool;
      auto start = std::chrono::steady_clock::now();
      for (int t = 0; t < threads; t++)
        pool.emplace_back([&] {
          Board own;
          for (size_t u; (u = next++) < units.size();) {
            work(own, u);
            size_t d = ++done;
            if (units.size() >= 100 && d * 10 / units.size() != (d - 1) * 10 / units.size())
              fprintf(stderr, "%-7s %-8s %3zu%%  elapsed %.0fs\n", name.c_str(), pass, d * 100 / units.size(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          }
        });
      for (auto &th : pool) th.join();
    };
    std::vector<std::vector<int32_t>> expected(units.size());
    quiet_init(longestOnly ? work : real);
    parallel(longestOnly ? "wdl" : "shared", [&](Board &own, size_t u) {
      for_each_position(e, units[u], [&](const char *fen) {
        own.set(fen);
        Position *pos = own.pos.get();
        if (!legal_position(pos)) return;
        int ok = 0;
        expected[u].push_back(pack(longestOnly ? Probe{TB_probe_wdl(pos, &ok), 0} : probe(pos)));
        if (longestOnly && !ok) expected[u].back() = pack({99, 0});
      });
    });
    quiet_init(work);
    std::atomic<long> dtmBad{0}, checked{0}, wdlBad{0}, dtzBad{0}, decisive{0};
    std::atomic<size_t> N{0};
    std::atomic<int> longestLoss{0};
    std::vector<std::string> dtmShown, shownDiffs;
    std::mutex shownLock;
    parallel(longestOnly ? "losses" : "written", [&](Board &own, size_t u) {
      size_t j = 0;
      for_each_position(e, units[u], [&](const char *fen) {
        own.set(fen);
        Position *pos = own.pos.get();
        if (!legal_position(pos)) return;
        N++;
        Probe want = unpack(expected[u][j++]), got = longestOnly ? want : probe(pos);
        bool badW = want.wdl != got.wdl, badZ = want.dtz != got.dtz;
        if (badW || badZ) {
          wdlBad += badW, dtzBad += badZ;
          std::lock_guard<std::mutex> lock(shownLock);
          if (shownDiffs.size() < 5)
            shownDiffs.push_back(std::string(fen) + ": shared wdl " + std::to_string(want.wdl) + " dtz " + std::to_string(want.dtz) +
                                 ", written wdl " + std::to_string(got.wdl) + " dtz " + std::to_string(got.dtz));
        }
        if (!dtmCheck || got.wdl == 0 || got.wdl == 99) return;
        bool sampled = !longestOnly && decisive++ % dtmEvery == 0;
        if (got.wdl > 0 && !sampled) return;
        int ok = 1;
        Value v = TB_probe_dtm(pos, got.wdl > 0 ? 2 : -2, &ok);
        if (!ok) {
          dtmBad++;
          return;
        }
        if (v < 0 && stays_in_ending(pos)) {
          int plies = v + VALUE_MATE, seen = longestLoss.load();
          while (plies > seen && !longestLoss.compare_exchange_weak(seen, plies)) {}
        }
        if (!sampled) return;
        // The value must be the best of the children's, one ply further
        // from the mate, and agree with WDL on who wins.
        checked++;
        ExtMove list[256];
        ExtMove *end = generate_legal(pos, list);
        Value best = -VALUE_INFINITE;
        for (ExtMove *m = list; m < end; m++) {
          pos->state->endMoves = own.moves.data();
          do_move(pos, m->move, gives_check(pos, pos->state, m->move));
          int ok2 = 1, w = TB_probe_wdl(pos, &ok2);
          Value c = 0;
          if (ok2 && w != 0) c = TB_probe_dtm(pos, w > 0 ? 2 : -2, &ok2);
          undo_move(pos, m->move);
          if (!ok2) c = 0;  // a draw or kings alone
          best = std::max(best, shift(-c));
        }
        if (end == list) best = -VALUE_MATE;
        if (best != v || (v > 0) != (got.wdl > 0)) {
          dtmBad++;
          std::lock_guard<std::mutex> lock(shownLock);
          if (dtmShown.size() < 5) dtmShown.push_back(std::string(fen) + ": dtm " + std::to_string(v) + ", children give " + std::to_string(best));
        }
      });
    });
    // The longest mate: a won position mates one ply after its fastest
    // losing reply, and a lost position whose every move stays in the ending
    // lasts one ply longer than one of these wins; so only wins of at least
    // one ply less than the longest such loss are followed to the end (all
    // of them if none is that long).
    int longest = 0;
    std::string longestAt;
    for (int floor = longestLoss.load() - 1; dtmCheck && longest == 0 && floor >= -1; floor = floor > 0 ? 0 : -2) {
      parallel("wins", [&](Board &own, size_t u) {
        size_t j = 0;
        for_each_position(e, units[u], [&](const char *fen) {
          own.set(fen);
          Position *pos = own.pos.get();
          if (!legal_position(pos)) return;
          if (unpack(expected[u][j++]).wdl <= 0) return;
          ExtMove list[256];
          ExtMove *end = generate_legal(pos, list);
          int fastest = 1 << 20;  // plies of the fastest-mated losing reply
          for (ExtMove *m = list; m < end && fastest + 1 >= floor; m++) {
            pos->state->endMoves = own.moves.data();
            do_move(pos, m->move, gives_check(pos, pos->state, m->move));
            int ok = 1, w = TB_probe_wdl(pos, &ok);
            if (ok && w < 0) {
              Value c = TB_probe_dtm(pos, -2, &ok);
              if (ok) fastest = std::min(fastest, c + VALUE_MATE);
            }
            undo_move(pos, m->move);
          }
          if (fastest == 1 << 20 || fastest + 1 < floor) return;
          int moves = (fastest + 2) / 2;
          std::lock_guard<std::mutex> lock(shownLock);
          if (moves > longest || (moves == longest && fen < longestAt)) longest = moves, longestAt = fen;
        });
      });
    }
    for (const std::string &line : shownDiffs) printf("  %s\n", line.c_str());
    for (const std::string &line : dtmShown) printf("  %s\n", line.c_str());
    uint64_t bytes[3] = {};
    const char *suffix[3] = {".rtbw", ".rtbz", ".rtbm"};
    for (int i = 0; i < 3; i++) {
      std::error_code ec;
      bytes[i] = fs::file_size(work + "/" + name + suffix[i], ec);
      if (ec) bytes[i] = 0;
    }
    double probeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%-7s probed %6.1fs  positions %9zu  wdl diff %ld  dtz diff %ld  dtm bad %ld/%ld  longest mate %d"
           "  sizes w %llu z %llu m %llu\n",
           name.c_str(), probeSeconds, N.load(), wdlBad.load(), dtzBad.load(), dtmBad.load(), checked.load(), longest,
           (unsigned long long)bytes[0], (unsigned long long)bytes[1], (unsigned long long)bytes[2]);
    if (!longestAt.empty()) printf("%-7s longest mate at %s\n", name.c_str(), longestAt.c_str());
    fflush(stdout);
    totalBad += wdlBad + dtzBad + dtmBad;
  }
  TB_free();
  printf("%s\n", totalBad ? "MISMATCHES FOUND" : "all endings agree");
  return totalBad ? 1 : 0;
}
