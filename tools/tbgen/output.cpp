// korvale-tbgen: putting table files on disk safely.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

// The few POSIX calls below have Windows forms: no symbolic links to
// avoid, _commit for fsync, a rename that may replace its target, and the
// binary mode that keeps a table's bytes from being read or written as
// text.
#if defined(_WIN32)
#define lstat stat
#define fsync _commit
#define O_CLOEXEC 0
#define O_NOFOLLOW 0
#else
#define O_BINARY 0
#endif

namespace tbgen {

namespace {

// The temporary files written so far for the ending in hand, kept in plain
// arrays so that a signal handler can remove them. A slot is filled before
// the count that publishes it is raised.
constexpr int MaxTemporaries = 8;
constexpr size_t MaxPath = 4096;
char temporaries[MaxTemporaries][MaxPath];
char finals[MaxTemporaries][MaxPath];
volatile sig_atomic_t temporaryCount = 0;

struct CheckValue {
  uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
  void add(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
      h1 = (h1 ^ p[i]) * 0x100000001b3ull;
      h2 = (h2 ^ p[i]) * 0x100000001b3ull + 1;
    }
  }
  void store(uint8_t *out) const {
    for (int i = 0; i < 8; i++) out[i] = uint8_t(h1 >> (8 * i)), out[8 + i] = uint8_t(h2 >> (8 * i));
  }
};

std::string failure(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    p += k, n -= size_t(k);
  }
  return true;
}

void forget_all() { temporaryCount = 0; }

}  // namespace

void append_check_value(std::vector<uint8_t> &out) {
  CheckValue c;
  c.add(out.data(), out.size());
  uint8_t v[16];
  c.store(v);
  out.insert(out.end(), v, v + 16);
}

Existing inspect_output(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Existing::NONE;
  if (!S_ISREG(st.st_mode)) return Existing::NOT_REGULAR;
  // The write bits, not access(): a file its owner marked read-only stays
  // untouched even for a writer running as root.
  if (!(st.st_mode & 0222)) return Existing::READ_ONLY;
  return Existing::REGULAR;
}

bool file_complete(const std::string &path, uint32_t magic, uint8_t flags, uint8_t flagsMask) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = uint64_t(st.st_size);
  if (size < 64 + 16 || size % 64 != 16) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  CheckValue c;
  std::vector<uint8_t> buf(1 << 20);
  uint8_t head[5] = {}, tail[16] = {};
  uint64_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    ssize_t k = ::read(fd, buf.data(), buf.size());
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      ok = false;
      break;
    }
    for (ssize_t i = 0; i < k; i++) {
      uint64_t at = done + uint64_t(i);
      if (at < 5) head[at] = buf[size_t(i)];
      if (at >= size - 16 && at < size) tail[at - (size - 16)] = buf[size_t(i)];
    }
    uint64_t body = done < size - 16 ? std::min<uint64_t>(uint64_t(k), size - 16 - done) : 0;
    c.add(buf.data(), size_t(body));
    done += uint64_t(k);
  }
  ::close(fd);
  if (!ok || done != size) return false;
  uint32_t m = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  if (m != magic || (head[4] & flagsMask) != (flags & flagsMask)) return false;
  uint8_t want[16];
  c.store(want);
  return std::memcmp(want, tail, 16) == 0;
}

std::string write_temporary(const std::string &path, const std::vector<uint8_t> &data) {
  const std::string tmp = path + ".tmp";
  if (tmp.size() >= MaxPath) return "path too long: " + tmp;
  if (temporaryCount >= MaxTemporaries) return "too many files in one ending";
  // A leftover of a run that was killed is replaced; anything that is not
  // a regular file is not ours to remove, and the exclusive create below
  // then fails on it instead of opening it.
  struct stat st;
  if (lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_BINARY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failure("cannot create", tmp);
  int slot = temporaryCount;
  std::memcpy(temporaries[slot], tmp.c_str(), tmp.size() + 1);
  std::memcpy(finals[slot], path.c_str(), std::min(path.size() + 1, MaxPath));
  temporaryCount = slot + 1;
  bool ok = write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  int saved = errno;
  ok &= ::close(fd) == 0;
  if (!ok) {
    if (!saved) saved = errno;
    ::unlink(tmp.c_str());
    temporaryCount = slot;
    errno = saved;
    return failure("cannot write", tmp);
  }
  return "";
}

std::string commit_files() {
  const int n = temporaryCount;
  for (int i = 0; i < n; i++) {
#if defined(_WIN32)
    // Windows' rename refuses to replace an existing file.
    if (MoveFileExA(temporaries[i], finals[i], MOVEFILE_REPLACE_EXISTING)) continue;
#else
    if (std::rename(temporaries[i], finals[i]) == 0) continue;
#endif
    std::string err = failure("cannot rename", temporaries[i]);
    // Either all files of the ending or none.
    for (int j = 0; j < i; j++) ::unlink(finals[j]);
    for (int j = i; j < n; j++) ::unlink(temporaries[j]);
    forget_all();
    return err;
  }
  forget_all();
  // Make the renames themselves durable (Windows has no folder to sync).
#if !defined(_WIN32)
  if (n > 0) {
    std::string dir = finals[0];
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
#endif
  return "";
}

void discard_files() {
  for (int i = 0; i < temporaryCount; i++) ::unlink(temporaries[i]);
  forget_all();
}

void discard_files_on_signal() {
  for (int i = 0; i < temporaryCount; i++) ::unlink(temporaries[i]);
}

}  // namespace tbgen
