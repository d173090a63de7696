#include "frontends/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/temporary_file.h"

namespace {

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMostLinks = 40;
// Times the whole write is begun again when something appears at the path
// between the look at it and the rename.
constexpr int kWriteTries = 3;
// A disk: whatever is written there overwrites what it holds.
constexpr const char* kBlockDevice = "it is a block device";

std::string Reason(int error) { return std::strerror(error); }

// A link in /proc (/dev/stdout leads to /proc/self/fd/1) names a file the
// program has open, which may be a pipe or a file nobody can reach by a
// name: it is no place to put a new file.
bool InProc(const std::string& directory) {
#if defined(__linux__)
  struct statfs about {};
  return ::statfs(directory.c_str(), &about) == 0 && about.f_type == PROC_SUPER_MAGIC;
#else
  (void)directory;
  return false;
#endif
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Neither created nor cut: a device or a pipe takes the bytes as they come,
// and a file reached through /proc (standard output sent to a file) gets
// them after what is already in it.
bool WriteInPlace(const std::string& path, std::string_view bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = Reason(errno);
    return false;
  }
  struct stat about {};
  if (::fstat(fd, &about) == 0 && S_ISBLK(about.st_mode)) {
    ::close(fd);
    error = kBlockDevice;
    return false;
  }
  bool written = WriteAll(fd, bytes);
  int failure = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (!written) error = Reason(failure);
  return written;
}

enum class Outcome { Written, Failed, Changed };

// The reason a temporary could not be made beside `target`.
std::string CannotMake(const std::string& target, int error) {
  return "cannot make a new file in " + DirectoryOf(target) + ": " + Reason(error);
}

// Makes `temporary` the old file's own: the owner only where the system
// lets us give it back (as root), the mode always. False with the errno.
bool TakeOver(TemporaryFile& temporary, const struct stat& old, int& failure) {
  if (!temporary.TakeOwner(old)) {
    // Not ours to give: the new file stays the player's, with the old mode.
  }
  failure = temporary.TakeMode(old);
  return failure == 0;
}

// Writes the bytes beside `target` and renames them over it; `old` is what
// stood there (a regular file), or null when nothing did.
Outcome WriteBeside(const std::string& target, const struct stat* old, std::string_view bytes, std::string& error) {
  // A file that replaces another is private until it has the old one's
  // permissions.
  TemporaryFile temporary(AT_FDCWD, target, old != nullptr ? 0600 : 0666, false);
  if (temporary.Handle() < 0) {
    error = CannotMake(target, temporary.Error());
    return Outcome::Failed;
  }
  int failure = 0;
  bool written = old == nullptr || TakeOver(temporary, *old, failure);
  if (written && !WriteAll(temporary.Handle(), bytes)) {
    written = false;
    failure = errno;
  }
  // On disk before it takes the old file's name, so that a crash cannot
  // leave a short file where a whole one was.
  if (written && old != nullptr && ::fsync(temporary.Handle()) != 0) {
    written = false;
    failure = errno;
  }
  if (const int closed = temporary.Close(); closed != 0 && written) {
    written = false;
    failure = closed;
  }
  if (written) {
    // Nothing stood there a moment ago; whatever appeared since is not ours
    // to replace.
    failure = temporary.Rename(old != nullptr);
    if (failure == 0) return Outcome::Written;
    if (old == nullptr && failure == EEXIST) return Outcome::Changed;
  }
  error = Reason(failure);
  return Outcome::Failed;
}

// What stands at a path, through its links, and how it is written.
struct Place {
  enum class Kind { New, Regular, InPlace } kind = Kind::New;
  std::string target;  // the path the bytes go to, links followed
  struct stat old {};  // Regular: what stands there
};

// One look at the path: Failed with the reason for what cannot be written,
// Changed when a link changed while it was read.
Outcome Look(const std::string& path, Place& place, std::string& error) {
  std::string target = path;
  for (int links = 0;; ++links) {
    if (NameOf(target).empty()) {
      error = "no file name";
      return Outcome::Failed;
    }
    struct stat about {};
    place.target = target;
    if (::lstat(target.c_str(), &about) != 0) {
      if (errno == ENOENT) {
        place.kind = Place::Kind::New;
        return Outcome::Written;
      }
      error = Reason(errno);
      return Outcome::Failed;
    }
    if (S_ISREG(about.st_mode)) {
      place.kind = Place::Kind::Regular;
      place.old = about;
      return Outcome::Written;
    }
    if (S_ISDIR(about.st_mode)) {
      error = "it is a directory";
      return Outcome::Failed;
    }
    if (S_ISSOCK(about.st_mode)) {
      error = "it is a socket";
      return Outcome::Failed;
    }
    if (S_ISBLK(about.st_mode)) {
      error = kBlockDevice;
      return Outcome::Failed;
    }
    if (!S_ISLNK(about.st_mode) || InProc(DirectoryOf(target))) {
      place.kind = Place::Kind::InPlace;
      return Outcome::Written;
    }
    if (links == kMostLinks) {
      error = Reason(ELOOP);
      return Outcome::Failed;
    }
    std::string leadsTo(static_cast<std::size_t>(about.st_size > 0 ? about.st_size : 255) + 1, '\0');
    ssize_t length = ::readlink(target.c_str(), leadsTo.data(), leadsTo.size());
    if (length < 0) {
      error = Reason(errno);
      return Outcome::Failed;
    }
    if (static_cast<std::size_t>(length) == leadsTo.size()) return Outcome::Changed;  // the link grew meanwhile
    leadsTo.resize(static_cast<std::size_t>(length));
    if (leadsTo.empty()) {
      error = Reason(ENOENT);
      return Outcome::Failed;
    }
    if (leadsTo[0] != '/') {
      std::string beside = DirectoryOf(target);
      beside += '/';
      leadsTo = beside + leadsTo;
    }
    target = leadsTo;
  }
}

// One look at the path and the write it calls for.
Outcome WriteOnce(const std::string& path, std::string_view bytes, std::string& error) {
  Place place;
  Outcome looked = Look(path, place, error);
  if (looked != Outcome::Written) return looked;
  switch (place.kind) {
    case Place::Kind::New:
      return WriteBeside(place.target, nullptr, bytes, error);
    case Place::Kind::Regular:
      return WriteBeside(place.target, &place.old, bytes, error);
    case Place::Kind::InPlace:
      break;
  }
  return WriteInPlace(place.target, bytes, error) ? Outcome::Written : Outcome::Failed;
}

// Whether the user may write `path` (the effective ids, as open checks).
bool Writable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

}  // namespace

bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string& error) {
  for (int attempt = 0; attempt < kWriteTries; ++attempt) {
    Outcome outcome = WriteOnce(path, bytes, error);
    if (outcome != Outcome::Changed) return outcome == Outcome::Written;
  }
  error = "it kept changing while it was written";
  return false;
}

bool CheckOutputFile(const std::string& path, std::string& reason) {
  Place place;
  Outcome looked = Outcome::Changed;
  for (int attempt = 0; attempt < kWriteTries && looked == Outcome::Changed; ++attempt) {
    looked = Look(path, place, reason);
  }
  if (looked == Outcome::Changed) reason = "it kept changing while it was looked at";
  if (looked != Outcome::Written) return false;
  if (place.kind == Place::Kind::InPlace) {
    if (Writable(place.target)) return true;
    reason = "it is not writable";
    return false;
  }
  // A new file is made beside the target and renamed into place.
  const std::string directory = DirectoryOf(place.target);
  struct stat about {};
  if (::stat(directory.c_str(), &about) != 0) {
    reason = "directory " + directory + " does not exist";
    return false;
  }
  if (!S_ISDIR(about.st_mode)) {
    reason = directory + " is not a directory";
    return false;
  }
  if (!Writable(directory)) {
    reason = "directory " + directory + " is not writable";
    return false;
  }
  // A file the player has made read-only is not replaced behind their
  // back; nor by root, whom the system lets write any file: its owner's
  // permission to write it says.
  if (place.kind == Place::Kind::Regular && (!Writable(place.target) || (place.old.st_mode & S_IWUSR) == 0)) {
    reason = "it is not writable";
    return false;
  }
  return true;
}

int RemoveLeftoverTemporaries(const std::string& path) {
  Place place;
  std::string error;
  if (Look(path, place, error) != Outcome::Written || place.kind == Place::Kind::InPlace) return 0;
  return RemoveTemporariesFor(place.target);
}

int OpenOutputStream(const std::string& path, std::string& error, std::string_view first) {
  for (int attempt = 0; attempt < kWriteTries; ++attempt) {
    Place place;
    Outcome looked = Look(path, place, error);
    if (looked == Outcome::Failed) return -1;
    if (looked == Outcome::Changed) continue;
    if (place.kind == Place::Kind::InPlace) {
      int fd = ::open(place.target.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        error = Reason(errno);
      } else if (!WriteAll(fd, first)) {
        error = Reason(errno);
        ::close(fd);
        fd = -1;
      }
      return fd;
    }
    const struct stat* old = place.kind == Place::Kind::Regular ? &place.old : nullptr;
    TemporaryFile temporary(AT_FDCWD, place.target, old != nullptr ? 0600 : 0666, false);
    if (temporary.Handle() < 0) {
      error = CannotMake(place.target, temporary.Error());
      return -1;
    }
    int failure = 0;
    // The new file takes the name at once, so that what is written reaches
    // the disk under it as it goes; the old file is replaced, never cut.
    if (old == nullptr || TakeOver(temporary, *old, failure)) {
      if (!WriteAll(temporary.Handle(), first) || (old != nullptr && !first.empty() && ::fsync(temporary.Handle()) != 0)) {
        error = Reason(errno);
        return -1;
      }
      failure = temporary.Rename(old != nullptr);
      if (failure == 0) return temporary.Release();
      if (old == nullptr && failure == EEXIST) continue;
    }
    error = Reason(failure);
    return -1;
  }
  error = "it kept changing while it was opened";
  return -1;
}
