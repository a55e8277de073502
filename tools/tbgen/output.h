// korvale-tbgen: putting table files on disk safely.
//
// A table file is first written in full under a temporary name in the
// output folder, flushed to the disk, and only then renamed to the name the
// engine looks for, so an interrupted run (a signal, a killed process, a
// full disk) never leaves a file under that name that is not whole. Every
// file ends with a 16-byte check value of its contents, which lets a later
// run tell a complete file from a damaged one cheaply and skip endings that
// are already done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbgen {

// Appends the 16-byte check value of `out` (its whole contents so far).
void append_check_value(std::vector<uint8_t> &out);

// What is found at an output name before writing.
enum class Existing { NONE, REGULAR, READ_ONLY, NOT_REGULAR };
Existing inspect_output(const std::string &path);

// Is the file at `path` a whole table file of ours: a regular file whose
// size the engine accepts, with the right magic, flags byte `flags` under
// `flagsMask`, and a check value that matches its contents?
bool file_complete(const std::string &path, uint32_t magic, uint8_t flags, uint8_t flagsMask);

// Writes `data` to `path`.tmp and flushes it to the disk. The temporary
// name is remembered until commit_files or discard_files. Returns an empty
// string on success, else what went wrong.
std::string write_temporary(const std::string &path, const std::vector<uint8_t> &data);

// Renames every remembered temporary file to its final name.
std::string commit_files();

// Removes every remembered temporary file.
void discard_files();

// Removes the remembered temporary files from a signal handler: uses only
// async-signal-safe calls.
void discard_files_on_signal();

}  // namespace tbgen
