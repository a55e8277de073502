// Polyglot book files for the book tests: moves in coordinate notation,
// records as the file holds them, the shared books beside the project, and
// a temporary folder for books the tests write themselves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_board.h"
#include "types.h"

namespace korvale_test {

// The board tables, set up once before the first test.
class BoardTablesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { init_tables(); }
};

inline std::string square_text(Square s) { return {char('a' + file_of(s)), char('1' + rank_of(s))}; }

// A move as a chess interface writes it (castling as the king's two-square
// step).
inline std::string move_text(Move m) {
  Square from = from_sq(m), to = to_sq(m);
  if (type_of_m(m) == CASTLING) to = make_square(to > from ? FILE_G : FILE_C, rank_of(from));
  std::string s = square_text(from) + square_text(to);
  if (type_of_m(m) == PROMOTION) s += " nbrq"[promotion_type(m) - KNIGHT + 1];
  return s;
}

// Polyglot's move field: destination, origin, promotion piece (1 knight
// ... 4 queen); castling as the king going to its own rook's square.
inline uint16_t book_move(const std::string &text) {
  auto sq = [](const char *s) { return (s[0] - 'a') + 8 * (s[1] - '1'); };
  const int promo = text.size() > 4 ? int(std::string(" nbrq").find(text[4])) : 0;
  return uint16_t(sq(text.c_str() + 2) | sq(text.c_str()) << 6 | promo << 12);
}

// One 16-byte record: key, move and weight big-endian, learn field zero.
inline std::string record_bytes(Key key, uint16_t move, uint16_t weight) {
  std::string out(16, '\0');
  for (int i = 0; i < 8; i++) out[i] = char(key >> (56 - 8 * i));
  out[8] = char(move >> 8), out[9] = char(move);
  out[10] = char(weight >> 8), out[11] = char(weight);
  return out;
}

inline std::string shared_book(const char *name) { return std::string(KORVALE_SHARED_DIR) + "/books/" + name; }

inline bool have_shared_books() { return access(shared_book("performance.bin").c_str(), R_OK) == 0; }

struct BookRecord {
  Key key;
  uint16_t move;
  uint16_t weight;
};

inline std::string record_bytes(const BookRecord &r) { return record_bytes(r.key, r.move, r.weight); }

// A temporary folder of book files, removed with them when it goes.
class BookDir {
 public:
  explicit BookDir(const char *prefix = "korvale-book") {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~BookDir() {
    for (const std::string &f : files_) unlink(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  BookDir(const BookDir &) = delete;
  BookDir &operator=(const BookDir &) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::string &path() const { return dir_; }
  const std::vector<std::string> &files() const { return files_; }

  // Writes a file of the folder and returns its path.
  std::string write(const std::string &name, const std::string &bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace korvale_test
