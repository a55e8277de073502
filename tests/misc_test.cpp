// Whole-file loading and the command loop's line reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "misc.h"

namespace {

std::string temp_file(const std::string &content) {
  char name[] = "/tmp/korvale_misc_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return name;
}

}  // namespace

TEST(Files, MapWholeFiles) {
  EXPECT_LT(open_file("/nonexistent/korvale/file"), 0);

  struct Case {
    std::string content;
  } cases[] = {{""}, {"x"}, {std::string(100000, 'q') + "end"}};
  for (const Case &c : cases) {
    std::string name = temp_file(c.content);
    int fd = open_file(name.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_size(fd), c.content.size());
    uint64_t size = 12345;
    void *data = map_file(fd, &size);
    close_file(fd);
    EXPECT_EQ(size, c.content.size());
    if (c.content.empty()) {
      EXPECT_EQ(data, nullptr);
    } else {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::memcmp(data, c.content.data(), size), 0);
      unmap_file(data, size);
    }
    std::remove(name.c_str());
  }
}

// Only regular files open; anything else under the name is told apart from
// a missing file, so that the caller can say why it passes it over.
TEST(Files, OnlyRegularFilesOpen) {
  char dir[] = "/tmp/korvale_misc_dir_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string fifo = std::string(dir) + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string name;
    int expected;
  } cases[] = {{"/nonexistent/korvale/file", OPEN_FAILED},
               {dir, OPEN_NOT_REGULAR},
               {fifo, OPEN_NOT_REGULAR},  // no writer: a blocking open would wait for ever
               {"/dev/zero", OPEN_NOT_REGULAR},
               {"/dev/null", OPEN_NOT_REGULAR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_file(c.name.c_str()), c.expected);
  }
  unlink(fifo.c_str());
  rmdir(dir);
}

// Sizes are 64-bit: a file of 4 GiB and a few bytes is not a file of a few
// bytes. (A sparse file: it takes no room on the disk.)
TEST(Files, SizesPast4GiB) {
  std::string name = temp_file("");
  const uint64_t big = (uint64_t(1) << 32) + 5;
  ASSERT_EQ(truncate(name.c_str(), off_t(big)), 0);
  int fd = open_file(name.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file_size(fd), big);
  close_file(fd);
  std::remove(name.c_str());
}

TEST(LineReader, GrowsAndKeepsLineEnds) {
  std::string longLine(1000, 'a');
  std::string name = temp_file("uci\n" + longLine + "\nlast");
  FILE *f = fopen(name.c_str(), "r");
  char *line = nullptr;
  size_t n = 0;
  EXPECT_EQ(uci_getline(&line, &n, f), 4u);
  EXPECT_STREQ(line, "uci\n");
  EXPECT_EQ(uci_getline(&line, &n, f), 1001u);
  EXPECT_EQ(std::string(line), longLine + "\n");
  EXPECT_EQ(uci_getline(&line, &n, f), 4u);  // end of input ends the last line
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(uci_getline(&line, &n, f), 0u);
  free(line);
  fclose(f);
  std::remove(name.c_str());
}
