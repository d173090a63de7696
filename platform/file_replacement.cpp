// The mended RewriteAt (QUIRKS.md, "Mended faults": the best record
// replaces the whole file at once). The original wrote a record in place,
// where a crash or a write the system took only in part could leave a new
// name beside an old score. Here the whole new file is written beside the
// old one, flushed and renamed over it; what cannot be replaced so is
// written in place as before, by files.cpp's WriteAt and FlushFile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/fatal.h"
#include "platform/file_table.h"
#include "platform/files.h"
#include "platform/temporary_file.h"

using namespace file_table;

namespace {

// Writes all of `size` bytes at `offset`: 0, or the failure's errno.
int WriteAll(int handle, const char* data, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::pwrite(handle, data + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

constexpr std::int64_t kLargestReplacedFile = std::int64_t{16} << 20;
constexpr std::size_t kCopyChunk = 65536;
// Returned by CopyRewritten for a file that grew past kLargestReplacedFile.
constexpr int kTooLargeToCopy = -1;

// Writes to `to` the file `from` holds with `text` at `offset` instead of
// what was there (zeros in a gap past the old end, as WriteAt leaves):
// 0, kTooLargeToCopy, or the failure's errno.
int CopyRewritten(int from, int to, std::int64_t offset, const std::string& text) {
  const std::int64_t textEnd = offset + static_cast<std::int64_t>(text.size());
  std::vector<char> chunk(kCopyChunk);
  std::int64_t at = 0;
  for (;;) {
    ssize_t got = ::pread(from, chunk.data(), chunk.size(), static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    const std::int64_t chunkEnd = at + got;
    const std::int64_t overlayStart = std::max(at, offset);
    const std::int64_t overlayEnd = std::min(chunkEnd, textEnd);
    if (overlayStart < overlayEnd) {
      std::memcpy(chunk.data() + (overlayStart - at), text.data() + (overlayStart - offset),
                  static_cast<std::size_t>(overlayEnd - overlayStart));
    }
    if (int error = WriteAll(to, chunk.data(), static_cast<std::size_t>(got), at)) return error;
    at = chunkEnd;
    if (at > kLargestReplacedFile) return kTooLargeToCopy;
  }
  if (textEnd <= at) return 0;
  const std::int64_t rest = std::max(at, offset);
  return WriteAll(to, text.data() + (rest - offset), static_cast<std::size_t>(textEnd - rest), rest);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Replacement { Done, InPlace, Failed };

// Writes the new file beside the old one and renames it over, in
// `directory` under `base`; on failure `error` says why. The temporary file
// is gone on return unless it became the file, so that no report or crash
// after a failure can leave it behind.
Replacement WriteReplacement(OpenFile& file, int directory, const std::string& base, const struct stat& opened,
                             std::int64_t offset, const std::string& text, int& error) {
  TemporaryFile temporary(directory, base, 0600, true);
  if (temporary.Handle() < 0) {
    error = temporary.Error();
    return AccessRefused(error) || error == ENAMETOOLONG ? Replacement::InPlace : Replacement::Failed;
  }
  // Owner and group first: changing them may clear set-id bits. A file the
  // program cannot give back its owner is not taken from them.
  if (!temporary.TakeOwner(opened)) return Replacement::InPlace;
  if ((error = temporary.TakeMode(opened)) != 0) return Replacement::Failed;
  error = CopyRewritten(file.handle, temporary.Handle(), offset, text);
  if (error == kTooLargeToCopy) return Replacement::InPlace;
  if (error == 0) error = SyncHandle(temporary.Handle());
  if (error != 0) return Replacement::Failed;

  // Every number open on the file goes over to the new one; their handles
  // are made before the rename, so that nothing can fail after it.
  std::vector<std::pair<OpenFile*, int>> others;
  auto dropOthers = [&others] {
    for (const auto& other : others) ::close(other.second);
  };
  for (OpenFile& other : fileTable) {
    struct stat status;
    if (!other.open || &other == &file) continue;
    if (::fstat(other.handle, &status) != 0 || !SameFile(status, opened)) continue;
    const int handle = ::fcntl(temporary.Handle(), F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
      error = errno;
      dropOthers();
      return Replacement::Failed;
    }
    others.emplace_back(&other, handle);
  }
  if ((error = temporary.Rename(true)) != 0) {
    dropOthers();
    // A sticky directory lets the program make files in it but not replace
    // another user's.
    return AccessRefused(error) ? Replacement::InPlace : Replacement::Failed;
  }
  ::close(file.handle);
  file.handle = temporary.Release();
  for (const auto& [other, handle] : others) {
    ::close(other->handle);
    other->handle = handle;
  }
  return Replacement::Done;
}

// RewriteAt by replacing the file. Returns false, having changed nothing,
// when the file must be written in place instead.
bool ReplaceFile(OpenFile& file, std::int64_t offset, const std::string& text, Site site) {
  if (!file.regular || file.access != Access::ReadWrite || file.path.empty()) return false;
  struct stat opened;
  if (::fstat(file.handle, &opened) != 0 || opened.st_nlink != 1 || opened.st_size > kLargestReplacedFile) {
    return false;
  }
  // The file is replaced where its name leads, through links; and only if
  // that is still the open file (nobody renamed or replaced it meanwhile).
  char* resolved = ::realpath(file.path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string target = resolved;
  std::free(resolved);
  struct stat named;
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos || ::lstat(target.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      !SameFile(named, opened)) {
    return false;
  }
  const std::string directoryPath = slash == 0 ? std::string("/") : target.substr(0, slash);
  const std::string base = target.substr(slash + 1);

  const int directory = OpenRetrying(directoryPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    if (AccessRefused(errno)) return false;
    FailWithSystemError(errno, Step::Write, site);
  }
  int error = 0;
  const Replacement outcome = WriteReplacement(file, directory, base, opened, offset, text, error);
  // The new name is only sure to last once the directory is on the disk.
  if (outcome == Replacement::Done) error = SyncHandle(directory);
  ::close(directory);
  if (outcome == Replacement::InPlace) return false;
  if (error != 0) FailWithSystemError(error, outcome == Replacement::Done ? Step::Flush : Step::Write, site);
  return true;
}

}  // namespace

void RewriteAt(int fileNumber, std::int32_t position, const std::string& text) {
  constexpr Site site = Site::WriteAt;
  OpenFile& file = OpenFileOrFail(fileNumber, site);
  const std::int64_t offset = OffsetOfPosition(position, site);
  if (text.empty() || file.access == Access::ReadOnly) {
    // Nothing to write, or the refusal WriteAt gives.
    WriteAt(fileNumber, position, text);
    return;
  }
  DropReadAhead();
  if (!ReplaceFile(file, offset, text, site)) {
    WriteAt(fileNumber, position, text);
    FlushFile(fileNumber);
    return;
  }
  file.position = offset + static_cast<std::int64_t>(text.size());
  FileReachedDisk();
}
