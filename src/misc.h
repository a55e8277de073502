// Korvale: small utilities: the engine banner, the xorshift64* generator,
// whole-file loading and the line reader of the command loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Prints "Korvale by ..." (banner) or the UCI id lines, then flushes.
void print_engine_info(int to_uci);

// The instruction set this build was compiled for ("POPCNT", "BMI2") when
// the processor lacks it, so that the engine can say so instead of dying on
// an illegal instruction; NULL when the processor has everything.
const char *missing_instructions();

// Wall-clock time in milliseconds (seconds x 1000 + microseconds / 1000).
int64_t now_ms();

struct PRNG {
  uint64_t s;
};

void prng_init(PRNG *rng, uint64_t seed);  // seed must not be 0
uint64_t prng_rand(PRNG *rng);

// Files by descriptor; a negative descriptor means failure. Only regular
// files are opened: a FIFO, a device or a directory would block a read or
// never end one, and gives OPEN_NOT_REGULAR (reported by the caller).
constexpr int OPEN_FAILED = -1;
constexpr int OPEN_NOT_REGULAR = -2;
int open_file(const char *name);
void close_file(int fd);
// The size in bytes (64 bits: files of 4 GiB and more exist).
uint64_t file_size(int fd);
// The whole file as one read-only block (mapped where the platform can),
// its size in *size; NULL when empty, unreadable or larger than the
// address space. Release with unmap_file.
void *map_file(int fd, uint64_t *size);
void unmap_file(void *data, uint64_t size);

// Memory aligned to align bytes (a power of two), NULL when there is none;
// release with aligned_free.
void *aligned_malloc(size_t align, size_t size);
void aligned_free(void *mem);
// A large block such as the transposition table, uninitialised, NULL when
// there is none: on large pages where the system grants them (Linux's
// transparent huge pages; on Windows, where the account holds the "Lock
// pages in memory" right), on ordinary pages otherwise. Release with
// large_free.
void *large_alloc(size_t size);
void large_free(void *mem);

// Reads one line (line feed included) into a growable heap buffer; returns
// the number of characters stored, 0 only at end of input before any.
size_t uci_getline(char **lineptr, size_t *n, FILE *stream);
