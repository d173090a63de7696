// What the file services keep of their open files and how they meet the
// system, shared by the two files they are written in: files.cpp, the
// original's files, and file_replacement.cpp, the mended RewriteAt that
// replaces a file by renaming a new one over it. Nothing else includes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fatal.h"

namespace file_table {

// File numbers 1 to 255, as on the PC.
inline constexpr int kHighestFileNumber = 255;

enum class Access { ReadWrite, WriteOnly, ReadOnly };

struct OpenFile {
  bool open = false;
  int handle = -1;
  std::string path;  // the name it was opened by, resolved
  Access access = Access::ReadWrite;
  std::int64_t position = 0;  // 0-based offset of the next byte
  bool endOfFile = false;     // the last read came up short
  // Read-ahead for byte files: the title picture is read a byte or a
  // sub-block at a time, and a system call for each would cost more than
  // decoding it. `cache` holds the file's bytes from `cacheStart`;
  // `cacheToEnd` says they reach the end of the file.
  bool regular = false;
  std::vector<char> cache;
  std::int64_t cacheStart = 0;
  bool cacheToEnd = false;
};

extern OpenFile fileTable[kHighestFileNumber + 1];

// What the program was doing when the system refused: the same error means
// different things at different steps.
enum class Step { Open, Create, Read, Write, Flush };

// The system refused the access itself (permission bits, a read-only file
// system, a busy program file).
bool AccessRefused(int error);
// The fatal report for the system's `error` at `step` (files.cpp says
// which message each gets).
[[noreturn]] void FailWithSystemError(int error, Step step, Site site);
// open(2), again when a signal interrupts it.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0);

OpenFile& OpenFileOrFail(int fileNumber, Site site);
// The 0-based offset of a 1-based record position; the fatal report for
// one that is not.
std::int64_t OffsetOfPosition(std::int32_t position, Site site);
// Forgets every file's read-ahead: a write through any number may change
// bytes another number has cached.
void DropReadAhead();

// Hands a handle's data to the disk: 0, or the failure's errno. Handles
// that cannot be synchronised (EINVAL, EROFS) have nothing waiting.
int SyncHandle(int handle);
// A file's bytes are on the disk; a front end whose files live in storage
// of its own persists them.
void FileReachedDisk();

}  // namespace file_table
