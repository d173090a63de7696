// The original's files: its open-file table, its reads and writes, and
// DOS's ways of finding and refusing a file. The mended RewriteAt, which
// replaces a file by renaming a new one over it, is file_replacement.cpp's.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fatal.h"
#include "platform/file_table.h"
#include "platform/host.h"

using namespace file_table;

namespace {

constexpr std::size_t kReadAhead = 16384;

std::string filesDirectory;

// The one place where the operating system's reasons become the program's
// messages.
// - "Bad file name": names the system cannot use at all (too long, invalid
//   characters for the file system, bytes the file system cannot encode).
// - "Path not found": a directory part that does not exist or is a file, or
//   links that cannot be followed. A plain ENOENT while opening an existing
//   name only happens when the file vanished or a link dangles; DOS would
//   say the same for a path it cannot walk.
// - "Too many files": no handle left (per process or system-wide), and a
//   full directory when creating (ENOSPC at creation means there is no room
//   for the new entry; DOS reports a full directory this way).
// - "Permission denied": the system refused the access itself (permission
//   bits, read-only file system, a busy program file, a handle opened
//   without the access asked for).
// - "Disk full": no room for the data (also a file that may not grow
//   further).
// - "Path/File access error": everything where the system gives no more
//   precise reason that a player could act on (a directory or other
//   non-file given as a file, device errors, ...).
std::string SystemErrorMessage(int error, Step step) {
  switch (error) {
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return "Bad file name";
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return "Path not found";
    case EMFILE:
    case ENFILE:
      return "Too many files";
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBADF:
      return "Permission denied";
    case ENOSPC:
      return step == Step::Create ? "Too many files" : "Disk full";
    case EDQUOT:
    case EFBIG:
      return "Disk full";
    default:
      return "Path/File access error";
  }
}

bool ValidFileNumber(int fileNumber) { return fileNumber >= 1 && fileNumber <= kHighestFileNumber; }

}  // namespace

OpenFile file_table::fileTable[kHighestFileNumber + 1];

bool file_table::AccessRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

void file_table::FailWithSystemError(int error, Step step, Site site) {
  FatalError(SystemErrorMessage(error, step), site);
}

int file_table::OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int handle;
  do {
    handle = ::open(path.c_str(), flags, mode);
  } while (handle < 0 && errno == EINTR);
  return handle;
}

OpenFile& file_table::OpenFileOrFail(int fileNumber, Site site) {
  if (!ValidFileNumber(fileNumber) || !fileTable[fileNumber].open) FatalError("Bad file name or number", site);
  return fileTable[fileNumber];
}

std::int64_t file_table::OffsetOfPosition(std::int32_t position, Site site) {
  if (position <= 0) FatalError("Bad record number", site);
  return static_cast<std::int64_t>(position) - 1;
}

void file_table::DropReadAhead() {
  for (OpenFile& file : fileTable) {
    file.cache.clear();
    file.cacheToEnd = false;
  }
}

int file_table::SyncHandle(int handle) {
  while (::fsync(handle) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return 0;
    return errno;
  }
  return 0;
}

void file_table::FileReachedDisk() { CurrentHost().FileFlushed(); }

namespace {

std::string Resolve(const std::string& name) {
  if (name[0] == '/') return name;
  return InDirectory(filesDirectory, name);
}

// O_NONBLOCK only so that a named pipe given as a file cannot hang the open;
// it is refused right after.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Read and write; if the system refuses that, write only, then read only.
// Returns the handle, or -1 with `error` set.
int OpenWithFallbacks(const std::string& path, Access& access, int& error) {
  static constexpr struct {
    int flags;
    Access access;
  } kTries[] = {{O_RDWR, Access::ReadWrite}, {O_WRONLY, Access::WriteOnly}, {O_RDONLY, Access::ReadOnly}};
  for (const auto& attempt : kTries) {
    int handle = OpenRetrying(path, attempt.flags | kOpenFlags);
    if (handle >= 0) {
      access = attempt.access;
      return handle;
    }
    error = errno;
    if (!AccessRefused(error)) return -1;
  }
  return -1;
}

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return i == a.size() && b[i] == '\0';
}

// When the exact name does not exist, the last part of the path is looked
// up in its directory regardless of ASCII letter case (EntryIgnoringCase):
// a best-score file copied from a DOS disk as "TAZELDAT.TZL" must be found,
// not replaced by a new empty one. With two names differing only in case
// there is no telling which one is meant, and the exact name is used (and
// created) as on a case-sensitive system. The directory parts are taken as
// written. Returns the matching path, or "" if there is none.
std::string CaseInsensitiveMatch(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string found = EntryIgnoringCase(directory, last);
  if (found.empty()) return "";
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

// Reads up to `size` bytes at `offset` from the system; fewer only at the
// end of the file.
std::size_t ReadFromSystem(OpenFile& file, char* data, std::size_t size, std::int64_t offset, Site site) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(file.handle, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      FailWithSystemError(errno, Step::Read, site);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Copies what the read-ahead holds of [position, position + size) into
// `data`, refilling it first when it does not cover the start; returns the
// bytes copied, or SIZE_MAX when the read must go to the system instead.
std::size_t ReadFromCache(OpenFile& file, char* data, std::size_t size, Site site) {
  if (!file.regular || size > kReadAhead) return SIZE_MAX;
  const std::int64_t cacheEnd = file.cacheStart + static_cast<std::int64_t>(file.cache.size());
  const bool covered = file.position >= file.cacheStart &&
                       (file.position + static_cast<std::int64_t>(size) <= cacheEnd ||
                        (file.cacheToEnd && file.position <= cacheEnd));
  if (!covered) {
    file.cache.resize(kReadAhead);
    const std::size_t got = ReadFromSystem(file, file.cache.data(), kReadAhead, file.position, site);
    file.cache.resize(got);
    file.cacheStart = file.position;
    file.cacheToEnd = got < kReadAhead;
  }
  const auto from = static_cast<std::size_t>(file.position - file.cacheStart);
  const std::size_t count = std::min(size, file.cache.size() - from);
  std::memcpy(data, file.cache.data() + from, count);
  return count;
}

// Reads `size` bytes at the file's position into `data`; what the file does
// not hold is zero-filled.
void ReadBytes(OpenFile& file, char* data, std::size_t size, Site site) {
  if (size == 0) {
    file.endOfFile = false;
    return;
  }
  if (file.access == Access::WriteOnly) FatalError("Permission denied", site);
  std::size_t done = ReadFromCache(file, data, size, site);
  if (done == SIZE_MAX) done = ReadFromSystem(file, data, size, file.position, site);
  for (std::size_t i = done; i < size; ++i) data[i] = 0;
  file.position += static_cast<std::int64_t>(done);
  file.endOfFile = done < size;
}

std::int16_t Int16FromBytes(const unsigned char bytes[2]) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

void ReadText(int fileNumber, std::int64_t* offset, std::string& buffer, Site site) {
  OpenFile& file = OpenFileOrFail(fileNumber, site);
  if (offset != nullptr) file.position = *offset;
  ReadBytes(file, buffer.data(), buffer.size(), site);
}

void ReadInt16(int fileNumber, std::int64_t* offset, std::int16_t& value, Site site) {
  OpenFile& file = OpenFileOrFail(fileNumber, site);
  if (offset != nullptr) file.position = *offset;
  unsigned char bytes[2];
  ReadBytes(file, reinterpret_cast<char*>(bytes), 2, site);
  value = Int16FromBytes(bytes);
}

}  // namespace

void SetFilesDirectory(const std::string& directory) { filesDirectory = directory; }

std::string InDirectory(const std::string& directory, const std::string& name) {
  return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string EntryIgnoringCase(const std::string& directory, const std::string& name) {
  if (name.empty()) return "";
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return "";
  std::string found;
  int matches = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (SameIgnoringCase(name, entry->d_name)) {
      ++matches;
      found = entryName;
    }
  }
  ::closedir(listing);
  if (matches != 1) return "";
  return found;
}

void OpenBinary(const std::string& name, int fileNumber) {
  constexpr Site site = Site::OpenBinary;
  if (!ValidFileNumber(fileNumber)) FatalError("Bad file name or number", site);
  if (fileTable[fileNumber].open) FatalError("File already open", site);
  if (name.empty()) FatalError("Bad file name or number", site);
  // The system would silently cut the name at a NUL byte.
  if (name.find('\0') != std::string::npos) FatalError("Bad file name", site);

  const std::string path = Resolve(name);
  Access access = Access::ReadWrite;
  int error = 0;
  std::string opened = path;
  int handle = OpenWithFallbacks(path, access, error);
  if (handle < 0 && error == ENOENT) {
    std::string match = CaseInsensitiveMatch(path);
    if (!match.empty()) {
      opened = match;
      handle = OpenWithFallbacks(match, access, error);
    } else {
      // A missing file is created empty, with normal attributes.
      handle = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
      if (handle >= 0) {
        access = Access::ReadWrite;
      } else if (errno == EEXIST) {
        // Someone made it meanwhile (or a link dangles): open what is there.
        handle = OpenWithFallbacks(path, access, error);
      } else {
        FailWithSystemError(errno, Step::Create, site);
      }
    }
  }
  if (handle < 0) FailWithSystemError(error, Step::Open, site);

  // Only byte files (and character devices, as DOS allows) can be read and
  // written at positions. A directory given as a file is refused with the
  // message DOS gives for it, "Path/File access error"; so is any other
  // kind of file, such as a named pipe.
  struct stat status;
  if (::fstat(handle, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode))) {
    ::close(handle);
    FatalError("Path/File access error", site);
  }
  int flags = ::fcntl(handle, F_GETFL);
  if (flags >= 0) ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);

  OpenFile& file = fileTable[fileNumber];
  file.open = true;
  file.handle = handle;
  file.path = opened;
  file.access = access;
  file.position = 0;
  file.endOfFile = false;
  file.regular = S_ISREG(status.st_mode);
  file.cache.clear();
  file.cacheToEnd = false;
}

void ReadAt(int fileNumber, std::int32_t position, std::string& buffer) {
  OpenFileOrFail(fileNumber, Site::ReadAt);
  std::int64_t offset = OffsetOfPosition(position, Site::ReadAt);
  ReadText(fileNumber, &offset, buffer, Site::ReadAt);
}

void ReadAt(int fileNumber, std::int32_t position, std::int16_t& value) {
  OpenFileOrFail(fileNumber, Site::ReadAt);
  std::int64_t offset = OffsetOfPosition(position, Site::ReadAt);
  ReadInt16(fileNumber, &offset, value, Site::ReadAt);
}

void ReadNext(int fileNumber, std::string& buffer) { ReadText(fileNumber, nullptr, buffer, Site::ReadNext); }

void ReadNext(int fileNumber, std::int16_t& value) { ReadInt16(fileNumber, nullptr, value, Site::ReadNext); }

// Bytes between the old end of the file and a write beyond it are what the
// system puts there: zeros on every file system the program runs on. The
// game itself never leaves such a gap.
void WriteAt(int fileNumber, std::int32_t position, const std::string& text) {
  constexpr Site site = Site::WriteAt;
  OpenFile& file = OpenFileOrFail(fileNumber, site);
  file.position = OffsetOfPosition(position, site);
  if (text.empty()) return;
  if (file.access == Access::ReadOnly) FatalError("Permission denied", site);
  DropReadAhead();
  // Straight to the system, and all of it: a record written in one call
  // must not be left half-written because the system took it in parts.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put =
        ::pwrite(file.handle, text.data() + done, text.size() - done, static_cast<off_t>(file.position));
    if (put < 0) {
      if (errno == EINTR) continue;
      FailWithSystemError(errno, Step::Write, site);
    }
    if (put == 0) FatalError("Disk full", site);
    done += static_cast<std::size_t>(put);
    file.position += put;
  }
}

// A number that is not open has nothing to flush. Devices that cannot be
// synchronised (EINVAL, EROFS) have nothing waiting either; any other
// failure means the data may not be on the disk, and the game must not go
// on as if it were.
void FlushFile(int fileNumber) {
  if (!ValidFileNumber(fileNumber) || !fileTable[fileNumber].open) return;
  if (int error = SyncHandle(fileTable[fileNumber].handle)) FailWithSystemError(error, Step::Flush, Site::WriteAt);
  FileReachedDisk();
}

void CloseFile(int fileNumber) {
  if (fileNumber == kAllFiles) {
    for (int n = 1; n <= kHighestFileNumber; ++n) CloseFile(n);
    return;
  }
  if (!ValidFileNumber(fileNumber) || !fileTable[fileNumber].open) return;
  OpenFile& file = fileTable[fileNumber];
  // The data went to the system with each write; nothing is lost here.
  ::close(file.handle);
  file = OpenFile{};
}
