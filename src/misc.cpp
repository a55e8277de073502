// Korvale: the banner, the pseudo-random generator, whole-file loading and
// the command loop's line reader.
#include "misc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if !defined(KORVALE_PORTABLE)
#include <sys/mman.h>
#endif

void print_engine_info(int to_uci) {
  printf("Korvale%s\n", to_uci ? "\nid author Selvanne" : " by Tabrion based on Ombrel");
  fflush(stdout);
}

int64_t now_ms() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void prng_init(PRNG *rng, uint64_t seed) { rng->s = seed; }

// xorshift64*: three shifts on the state, then a multiplication that
// spreads the bits of the result.
uint64_t prng_rand(PRNG *rng) {
  uint64_t s = rng->s;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  rng->s = s;
  return s * 2685821657736338717ULL;
}

int open_file(const char *name) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; it
  // changes nothing for the regular files that pass the test below.
#if defined(O_NONBLOCK)
  int fd = open(name, O_RDONLY | O_NONBLOCK);
#else
  int fd = open(name, O_RDONLY);
#endif
  if (fd < 0) return OPEN_FAILED;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OPEN_NOT_REGULAR;
  }
  return fd;
}

void close_file(int fd) { close(fd); }

uint64_t file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return uint64_t(st.st_size);
}

#if !defined(KORVALE_PORTABLE)

// The file is mapped read-only; the caller sees the same block as with a
// whole-file read, without the copy.
void *map_file(int fd, uint64_t *size) {
  *size = file_size(fd);
  if (*size == 0 || *size > SIZE_MAX) return nullptr;
  void *data = mmap(nullptr, size_t(*size), PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  return data;
}

void unmap_file(void *data, uint64_t size) {
  if (data) munmap(data, size_t(size));
}

#else

void *map_file(int fd, uint64_t *size) {
  *size = file_size(fd);
  if (*size == 0 || *size > SIZE_MAX) return nullptr;
  size_t total = size_t(*size);
  char *data = static_cast<char *>(malloc(total));
  if (!data) return nullptr;
  size_t done = 0;
  while (done < total) {
    // One read returns at most SSIZE_MAX bytes; ask for no more.
    size_t want = std::min<size_t>(total - done, size_t(1) << 30);
    ssize_t got = read(fd, data + done, want);
    if (got <= 0) {
      free(data);
      return nullptr;
    }
    done += size_t(got);
  }
  return data;
}

void unmap_file(void *data, uint64_t) { free(data); }

#endif

size_t uci_getline(char **lineptr, size_t *n, FILE *stream) {
  if (*n == 0 || *lineptr == nullptr) {
    *n = 100;
    *lineptr = static_cast<char *>(malloc(*n));
  }
  size_t i = 0;
  int c;
  while ((c = getc(stream)) != EOF) {
    (*lineptr)[i] = char(c);
    if (i + 1 == *n) {
      // Grow by 100 bytes; a failed reallocation ends the line here.
      char *grown = static_cast<char *>(realloc(*lineptr, i + 101));
      if (!grown) break;
      *lineptr = grown;
      *n = i + 101;
    }
    i++;
    if (c == '\n') break;
  }
  (*lineptr)[i < *n ? i : *n - 1] = 0;
  return i;
}
