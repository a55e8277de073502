// Replays the inputs of fuzz/regressions (each one made the engine fail once) and the seed
// corpora of fuzz/corpus through the fuzz targets' bodies, so that a fault found by fuzzing
// stays fixed. A target body aborts with a message when a promise breaks.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../fuzz/harness.h"

namespace {

using Body = int (*)(const uint8_t *, size_t);

struct Target {
  const char *name;
  Body body;
};

const Target Targets[] = {
    {"fen", korvale_fuzz::fen_one},       {"position", korvale_fuzz::position_one},
    {"go", korvale_fuzz::go_one},         {"uci_loop", korvale_fuzz::session_one},
    {"book", korvale_fuzz::book_one},     {"table", korvale_fuzz::table_one},
};

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SavedInputsRunCleanly) {
  const Target &t = GetParam();
  int replayed = 0;
  for (const char *kind : {"regressions", "corpus"}) {
    for (const auto &file : files_in(std::string(KORVALE_SOURCE_DIR) + "/fuzz/" + kind + "/" + t.name)) {
      SCOPED_TRACE(file);
      std::string data = read_file(file);
      t.body(reinterpret_cast<const uint8_t *>(data.data()), data.size());
      replayed++;
    }
  }
  RecordProperty("replayed", replayed);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(Targets),
                         [](const auto &info) { return std::string(info.param.name); });

// The real tables and books, whole and cut short, through the loaders.
TEST(FuzzReplay, RealMaterialWholeAndTruncated) {
  std::string shared = KORVALE_SHARED_DIR;
  if (files_in(shared + "/tablebases").empty() || files_in(shared + "/books").empty())
    GTEST_SKIP() << "no shared tablebases and books at " << shared;
  const auto &cases = korvale_fuzz::table_cases();
  for (size_t i = 0; i < cases.size(); i++) {
    for (int dtz = 0; dtz <= 1; dtz++) {
      std::string file = read_file(shared + "/tablebases/" + cases[i].name + (dtz ? ".rtbz" : ".rtbw"));
      if (file.empty()) continue;
      // Whole, cut to a complete-looking size (16 modulo 64), and cut inside the header.
      for (size_t len : {file.size(), file.size() / 2 / 64 * 64 + 16, size_t(16), size_t(80)}) {
        if (len > file.size()) continue;
        SCOPED_TRACE(std::string(cases[i].name) + (dtz ? ".rtbz" : ".rtbw") + " cut to " + std::to_string(len));
        std::string input(1, char(i + (dtz ? 0x80 : 0)));
        input += file.substr(0, len);
        korvale_fuzz::table_one(reinterpret_cast<const uint8_t *>(input.data()), input.size());
      }
    }
  }
  for (const auto &book : files_in(shared + "/books")) {
    if (book.size() < 4 || book.substr(book.size() - 4) != ".bin") continue;
    std::string data = read_file(book).substr(0, 1 << 20);
    for (size_t len : {data.size(), data.size() / 3 + 7, size_t(15), size_t(0)}) {
      SCOPED_TRACE(book + " cut to " + std::to_string(len));
      korvale_fuzz::book_one(reinterpret_cast<const uint8_t *>(data.data()), std::min(len, data.size()));
    }
  }
}

}  // namespace
