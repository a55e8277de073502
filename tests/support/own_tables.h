// Endgame tables for the tests: the real ones in ../shared when that folder is there, else
// the three-piece endings written by the project's own writer (korvale-tbgen all3, about
// two seconds), once per build folder: every later test process finds them there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef KORVALE_BIN
#error "KORVALE_BIN must name the engine binary"
#endif

namespace korvale_test {

inline std::string shared_tables_dir() { return std::string(KORVALE_SHARED_DIR) + "/tablebases"; }

inline bool have_shared_tables() { return access((shared_tables_dir() + "/KQvK.rtbw").c_str(), R_OK) == 0; }

// The folder of own three-piece tables beside the engine binary, written on first use;
// empty when they cannot be had. The writer works in a folder of its own that is renamed
// into place when complete, so test processes that start together never see half a set.
inline std::string own_tables_dir() {
#ifdef KORVALE_TBGEN
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(KORVALE_BIN).parent_path() / "test-tables";
  if (fs::exists(dir / "KQvK.rtbw")) return dir.string();
  std::string work = dir.string() + "-XXXXXX";
  if (!mkdtemp(work.data())) return "";
  const std::string cmd = std::string(KORVALE_TBGEN) + " --quiet --out " + work + " all3 >/dev/null 2>&1";
  std::error_code ec;
  if (std::system(cmd.c_str()) == 0) fs::rename(work, dir, ec);  // fails if another was first
  fs::remove_all(work, ec);
  if (fs::exists(dir / "KQvK.rtbw")) return dir.string();
#endif
  return "";
}

// Tables holding at least every three-piece ending: the shared ones, else the own ones.
inline std::string small_tables_dir() { return have_shared_tables() ? shared_tables_dir() : own_tables_dir(); }

}  // namespace korvale_test
