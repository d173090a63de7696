/*
 * Finds and reads the two files that a run's start depends on, the best score and the title
 * picture. ReadStartingFiles resolves each name through FindProgramFile and opens it through
 * OpenRegular; it keeps the score's bytes themselves, but only the size and digest of the picture.
 * A file that cannot be found or opened leaves its fields unset, and no error is reported.
 */
#include "frontends/common/recording/starting_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/recording/sha256.h"
#include "platform/files.h"

namespace {

// Opens a regular file to read, never waiting on a pipe; -1 for anything
// else.
int OpenRegular(const std::string& path, struct stat& about) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  // The type is checked on the open descriptor, not the path, so the file checked is the one read.
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string FindProgramFile(const std::string& directory, const std::string& name) {
  const std::string exact = InDirectory(directory, name);
  // Anything at the exact name is the one, a link that leads nowhere too
  // (where OpenBinary, which tries to open the name, looks further).
  struct stat about {};
  if (::lstat(exact.c_str(), &about) == 0) return exact;
  const std::string found = EntryIgnoringCase(directory, name);
  return found.empty() ? std::string() : InDirectory(directory, found);
}

// When the open fails, both outputs keep their old values. An empty file still gives true, with
// size 0.
bool HashRegularFile(const std::string& path, std::int64_t& size, std::string& sha256) {
  struct stat about {};
  const int fd = OpenRegular(path, about);
  if (fd < 0) return false;
  Sha256 hash;
  size = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hash.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    size += n;
  }
  ::close(fd);
  sha256 = hash.HexDigest();
  return true;
}

StartingFiles ReadStartingFiles(const std::string& directory) {
  StartingFiles files;
  files.recorded = true;
  struct stat about {};
  if (const std::string path = FindProgramFile(directory, kBestScoreFileName); !path.empty()) {
    if (const int fd = OpenRegular(path, about); fd >= 0) {
      std::string bytes(kMaxStartingBestScoreBytes, '\0');
      std::size_t got = 0;
      // One read may return less than asked. For a 25-byte file `got` reaches 25, the next read
      // returns 0, and the buffer is cut from 4096 to 25.
      while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
      bytes.resize(got);
      if (!bytes.empty()) files.bestScore = bytes;
    }
  }
  if (const std::string path = FindProgramFile(directory, kTitlePictureName); !path.empty()) {
    std::int64_t size = 0;
    if (HashRegularFile(path, size, files.pictureSha256) && size > 0) {
      files.pictureSize = size;
    } else {
      // An empty picture has been hashed by now, so its digest is dropped to keep pictureSha256
      // filled only alongside pictureSize.
      files.pictureSha256.clear();
    }
  }
  return files;
}
