#include "frontends/common/files/game_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Makes `directory` and any of its parents that are missing (false with
// errno set when one cannot be made). The game's own files are named with
// plain POSIX calls: what the page runs on has no room for a path library.
bool CreateDirectories(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    // Something in the way shows in the next step, as "not a directory".
    if (::mkdir(directory.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(directory.c_str(), 0777) == 0) return true;
  const int failure = errno;
  struct stat about {};
  if (failure == EEXIST && ::stat(directory.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) return true;
  errno = failure;
  return false;
}

// Writes all of `size` bytes, through short writes and signals.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// An empty title picture is no picture: the file service creates a missing
// file empty, as the PC's did, so that a run without the picture leaves one.
bool IsEmptyFile(const struct stat& about) { return S_ISREG(about.st_mode) && about.st_size == 0; }

// Renames `from` to `to` unless something stands at `to` (then false, with
// errno EEXIST).
bool RenameIfNothingThere(const std::string& from, const std::string& to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Some file systems cannot refuse to replace; nothing was there a moment ago.
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// Copies `from` into `directory` as `to` through a temporary file in the same
// directory, so that `to` appears whole or not at all; it replaces nothing
// but an empty file. A picture that appears at `to` meanwhile is kept.
bool CopyInto(const std::string& from, const std::string& directory, const std::string& to, std::string& error) {
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    error = "cannot read the installed title picture " + from + ": " + Reason(errno);
    return false;
  }
  std::string temporary = InDirectory(directory, ".Tazels.efx-XXXXXX");
  int target = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (target < 0) {
    error = "cannot write in the game directory " + directory + ": " + Reason(errno);
    ::close(source);
    return false;
  }
  // The picture is the player's to replace: readable by all, like any file
  // they would copy there themselves (mkstemp makes it private).
  bool copied = ::fchmod(target, 0644) == 0;
  bool readFailed = false;
  char buffer[16384];
  while (copied) {
    ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      readFailed = true;
      copied = false;
    } else if (got == 0) {
      break;
    } else {
      copied = WriteAll(target, buffer, static_cast<std::size_t>(got));
    }
  }
  int copyError = errno;
  ::close(source);
  // On disk before it gets its name, so a crash cannot leave a short picture.
  if (copied && ::fsync(target) != 0) {
    copied = false;
    copyError = errno;
  }
  if (::close(target) != 0 && copied) {
    copied = false;
    copyError = errno;
  }
  if (copied) {
    // Only nothing or an empty file is replaced, as it stands now: a picture
    // someone put there meanwhile is kept.
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0) {
      if (!IsEmptyFile(there)) {
        ::unlink(temporary.c_str());
        return true;
      }
      if (std::rename(temporary.c_str(), to.c_str()) != 0) {
        copied = false;
        copyError = errno;
      }
    } else if (!RenameIfNothingThere(temporary, to)) {
      if (errno == EEXIST) {
        ::unlink(temporary.c_str());  // someone put a picture there meanwhile
        return true;
      }
      copied = false;
      copyError = errno;
    }
  }
  if (!copied) {
    ::unlink(temporary.c_str());
    error = readFailed ? "cannot read the installed title picture " + from + ": " + Reason(copyError)
                       : "cannot copy the title picture into " + directory + ": " + Reason(copyError);
  }
  return copied;
}

}  // namespace

std::string DefaultGameDirectory(std::string& error) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return (fs::path(data) / "quandelmorix").string();
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return (fs::path(home) / ".local/share/quandelmorix").string();
  error = "no home for the game's files: neither XDG_DATA_HOME nor HOME is an absolute path (name one with --dir DIR)";
  return {};
}

std::string ExecutablePath(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.is_absolute()) return self.string();
  if (argv0 == nullptr || argv0[0] == '\0') return {};
  std::string name = argv0;
  fs::path found;
  if (name.find('/') != std::string::npos) {
    found = name;
  } else {
    // Started by name: the first executable of that name in PATH, as the
    // shell found it. An empty entry means the current directory.
    const char* path = std::getenv("PATH");
    std::string entries = path != nullptr ? path : "";
    std::size_t start = 0;
    while (found.empty() && start <= entries.size()) {
      std::size_t end = entries.find(':', start);
      if (end == std::string::npos) end = entries.size();
      fs::path candidate = fs::path(end > start ? entries.substr(start, end - start) : ".") / name;
      if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) found = candidate;
      start = end + 1;
    }
    if (found.empty()) return {};
  }
  // Symbolic links resolved, as /proc/self/exe has them, so that the
  // installed picture is looked for beside the real file.
  fs::path resolved = fs::canonical(found, ec);
  if (ec) resolved = fs::absolute(found, ec).lexically_normal();
  return ec ? std::string() : resolved.string();
}

std::string FindInstalledPicture(const std::string& executablePath, std::string& lookedIn) {
  if (executablePath.empty()) {
    lookedIn = "no place (the program's own path is unknown)";
    return {};
  }
  fs::path beside = fs::path(executablePath).parent_path();
  fs::path shared = (beside / ".." / "share" / "quandelmorix").lexically_normal();
  lookedIn = beside.string() + " and " + shared.string();
  for (const fs::path& directory : {beside, shared}) {
    fs::path picture = directory / kTitlePictureName;
    std::error_code ec;
    if (fs::is_regular_file(picture, ec)) return picture.string();
  }
  return {};
}

bool MakeGameDirectory(const std::string& directory, std::string& error, const std::string& what) {
  if (directory.empty()) {
    error = what + " is named by an empty path";
    return false;
  }
  struct stat about {};
  if (::stat(directory.c_str(), &about) != 0) {
    const int failure = errno;
    if (failure != ENOENT && failure != ENOTDIR) {
      error = "cannot use " + what + " " + directory + ": " + Reason(failure);
      return false;
    }
    if (!CreateDirectories(directory)) {
      error = "cannot create " + what + " " + directory + ": " + Reason(errno);
      return false;
    }
  } else if (!S_ISDIR(about.st_mode)) {
    error = "cannot use " + what + " " + directory + ": it is not a directory";
    return false;
  }

  // The permission bits do not tell (root, access lists, a read-only mount):
  // only writing does.
  std::string probe = InDirectory(directory, ".quandelmorix-probe-XXXXXX");
  int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write in " + what + " " + directory + ": " + Reason(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool PrepareGameDirectory(const std::string& directory, const std::string& installedPicture, std::string& error,
                          const std::string& lookedIn) {
  if (!MakeGameDirectory(directory, error)) return false;

  // Anything by the picture's name counts as the player's own and is left
  // alone, even a link that leads nowhere; only an empty file does not.
  const std::string picture = InDirectory(directory, kTitlePictureName);
  struct stat there {};
  if (::lstat(picture.c_str(), &there) == 0) {
    if (!IsEmptyFile(there)) return true;
  } else if (int failure = errno; failure != ENOENT) {
    error = "cannot look for " + picture + ": " + Reason(failure);
    return false;
  }
  if (installedPicture.empty()) {
    error = std::string("no title picture to copy into ") + directory + ": " + kTitlePictureName +
            " was not found in " + (lookedIn.empty() ? "the installation" : lookedIn);
    return false;
  }
  return CopyInto(installedPicture, directory, picture, error);
}

GameDirectoryLock::GameDirectoryLock(GameDirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

GameDirectoryLock& GameDirectoryLock::operator=(GameDirectoryLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

GameDirectoryLock::~GameDirectoryLock() { Release(); }

void GameDirectoryLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the lock releases it
  fd_ = -1;
}

GameDirectoryLock LockGameDirectory(const std::string& directory, std::string& error) {
  std::string named = directory;
  if (named.empty()) {
    char here[4096];
    named = ::getcwd(here, sizeof here) != nullptr ? here : ".";
  }
  GameDirectoryLock lock;
  // The directory itself carries the lock: nothing is made in it, and
  // reading is all it needs, so a read-only directory can be locked too.
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int failure = errno;
    error = "cannot use the game directory " + named + ": " + Reason(failure);
    return lock;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int failure = errno;
    ::close(fd);
    if (failure == EWOULDBLOCK) {
      error = "the game directory " + named + " is in use by another copy of the game";
    } else {
      error = "cannot lock the game directory " + named + ": " + Reason(failure);
    }
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}
