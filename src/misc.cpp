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

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#elif !defined(KORVALE_PORTABLE)
#include <sys/mman.h>
#endif

#if !defined(O_BINARY)
#define O_BINARY 0  // only Windows tells text files from binary ones
#endif

void print_engine_info(int to_uci) {
  printf("Korvale%s\n", to_uci ? "\nid author Selvanne" : " by Tabrion based on Ombrel");
  fflush(stdout);
}

const char *missing_instructions() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
#if defined(__BMI2__)
  if (!__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("bmi") ||
      !__builtin_cpu_supports("lzcnt"))
    return "BMI2";
#endif
#if defined(__POPCNT__)
  if (!__builtin_cpu_supports("popcnt")) return "POPCNT";
#endif
#endif
  return nullptr;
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
  int fd = open(name, O_RDONLY | O_BINARY | O_NONBLOCK);
#else
  int fd = open(name, O_RDONLY | O_BINARY);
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
#if defined(_WIN32)
  // Windows' plain stat keeps the size in 32 bits.
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || st.st_size < 0) return 0;
#else
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
#endif
  return uint64_t(st.st_size);
}

#if !defined(KORVALE_PORTABLE) && defined(_WIN32)

// The same read-only image through the Windows file-mapping API. The view
// keeps the mapping object alive after its handle is closed.
void *map_file(int fd, uint64_t *size) {
  *size = file_size(fd);
  if (*size == 0) return nullptr;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return nullptr;
  void *data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);
  return data;
}

void unmap_file(void *data, uint64_t) {
  if (data) UnmapViewOfFile(data);
}

#elif !defined(KORVALE_PORTABLE)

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

#if defined(_WIN32)

void *aligned_malloc(size_t align, size_t size) { return _aligned_malloc(size, align); }
void aligned_free(void *mem) { _aligned_free(mem); }

namespace {

// Large pages need the "Lock pages in memory" right, which an account
// holds only when an administrator has granted it; the right must also be
// switched on in the process's token. Returns the large page size, or 0.
size_t large_page_size() {
  size_t pageSize = GetLargePageMinimum();
  if (pageSize == 0) return 0;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return 0;
  TOKEN_PRIVILEGES tp{};
  bool granted = false;
  if (LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &tp.Privileges[0].Luid)) {
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Succeeds even when the right is missing; GetLastError tells.
    granted = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
              GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return granted ? pageSize : 0;
}

}  // namespace

void *large_alloc(size_t size) {
#if !defined(KORVALE_PORTABLE)
  if (size_t pageSize = large_page_size()) {
    size_t rounded = (size + pageSize - 1) / pageSize * pageSize;
    if (void *mem = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES,
                                 PAGE_READWRITE))
      return mem;
  }
#endif
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void large_free(void *mem) {
  if (mem) VirtualFree(mem, 0, MEM_RELEASE);
}

#else

void *aligned_malloc(size_t align, size_t size) {
  void *mem = nullptr;
  return posix_memalign(&mem, align, size) == 0 ? mem : nullptr;
}

void aligned_free(void *mem) { free(mem); }

void *large_alloc(size_t size) {
#if !defined(KORVALE_PORTABLE) && defined(__linux__)
  // Aligned to a large page, and the kernel asked to back the block with
  // large pages: fewer TLB misses on random probes.
  void *mem = aligned_malloc(size_t(2) << 20, size);
#if defined(MADV_HUGEPAGE)
  if (mem) madvise(mem, size, MADV_HUGEPAGE);
#endif
  return mem;
#else
  return malloc(size);
#endif
}

void large_free(void *mem) { free(mem); }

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
