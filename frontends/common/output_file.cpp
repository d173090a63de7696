#include "frontends/common/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMostLinks = 40;
// New names tried for the temporary before giving up; each is random, so a
// clash means someone else is making files by the same pattern.
constexpr int kNameTries = 100;
// Times the whole write is begun again when something appears at the path
// between the look at it and the rename.
constexpr int kWriteTries = 3;
// A disk: whatever is written there overwrites what it holds.
constexpr const char* kBlockDevice = "it is a block device";

std::string Reason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// A temporary's name is "." and the file's name, a dash and six letters:
// three at random and three that follow from them and the name, so that a
// file the player named alike (".settings-backup") is never taken for a
// leftover of ours.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLetterCount = sizeof kLetters - 1;
constexpr std::size_t kRandomLetters = 3, kCheckLetters = 3;

std::string CheckLetters(const std::string& name, std::string_view random) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  auto mix = [&hash](char c) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  };
  for (char c : name) mix(c);
  mix('-');
  for (char c : random) mix(c);
  std::string check;
  for (std::size_t i = 0; i < kCheckLetters; ++i) {
    check += kLetters[hash % kLetterCount];
    hash /= kLetterCount;
  }
  return check;
}

// Whether `entry` is named as a temporary for the file `name`.
bool TemporaryFor(std::string_view entry, const std::string& name) {
  const std::size_t prefix = name.size() + 2;
  if (entry.size() != prefix + kRandomLetters + kCheckLetters || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[prefix - 1] != '-') {
    return false;
  }
  const std::string_view letters = entry.substr(prefix);
  if (letters.find_first_not_of(kLetters) != std::string_view::npos) return false;
  return letters.substr(kRandomLetters) == CheckLetters(name, letters.substr(0, kRandomLetters));
}

// A new file named at random beside `target`, not yet anyone's: created with
// `mode` so that the umask and the directory's default access list apply as
// to any new file. It is locked (flock) for as long as it is open, which
// tells it from a leftover of a writer that was killed: see
// RemoveLeftoverTemporaries.
int CreateTemporary(const std::string& target, mode_t mode, std::string& temporary) {
  std::random_device seed;
  std::minstd_rand pick(seed());
  const std::string name = NameOf(target);
  std::string prefix = DirectoryOf(target);
  prefix += "/.";
  prefix += name;
  prefix += '-';
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::string random;
    for (std::size_t i = 0; i < kRandomLetters; ++i) random += kLetters[pick() % kLetterCount];
    temporary = prefix + random + CheckLetters(name, random);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fd;
    // Locked already: someone removing leftovers took it in the moment
    // between its making and this; it is theirs to remove.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Closes a file descriptor when it goes out of scope.
struct Closer {
  int fd = -1;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the bytes beside `target` and renames them over it; `old` is what
// stood there (a regular file), or null when nothing did.
Outcome WriteBeside(const std::string& target, const struct stat* old, std::string_view bytes, std::string& error) {
  std::string temporary;
  // A file that replaces another is private until it has the old one's
  // permissions.
  int fd = CreateTemporary(target, old != nullptr ? 0600 : 0666, temporary);
  if (fd < 0) {
    error = "cannot make a new file in ";
    error += DirectoryOf(target);
    error += ": ";
    error += Reason(errno);
    return Outcome::Failed;
  }
  // The temporary's lock lasts until it has its name (closing the file
  // would end it).
  const Closer lock{::dup(fd)};
  bool written = true;
  if (old != nullptr) {
    // The owner only where the system lets us give it back (as root); the
    // mode always, after the owner, since changing the owner clears set-id bits.
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
      // Not ours to give: the new file stays the player's, with the old mode.
    }
    written = ::fchmod(fd, old->st_mode & 07777) == 0;
  }
  written = written && WriteAll(fd, bytes);
  // On disk before it takes the old file's name, so that a crash cannot
  // leave a short file where a whole one was.
  if (written && old != nullptr) written = ::fsync(fd) == 0;
  int failure = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (written) {
    int renamed = -1;
    if (old != nullptr) {
      renamed = ::rename(temporary.c_str(), target.c_str());
    } else {
#if defined(RENAME_NOREPLACE)
      // Nothing stood there a moment ago; whatever appeared since is not ours to replace.
      renamed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (renamed != 0 && errno == EEXIST) {
        ::unlink(temporary.c_str());
        return Outcome::Changed;
      }
      // Some file systems cannot refuse to replace.
      if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) renamed = ::rename(temporary.c_str(), target.c_str());
#else
      renamed = ::rename(temporary.c_str(), target.c_str());
#endif
    }
    if (renamed == 0) return Outcome::Written;
    failure = errno;
  }
  ::unlink(temporary.c_str());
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
  const std::string name = NameOf(place.target);
  DIR* directory = ::opendir(DirectoryOf(place.target).c_str());
  if (directory == nullptr) return 0;
  const int at = ::dirfd(directory);
  int removed = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (!TemporaryFor(entry->d_name, name)) continue;
    const Closer file{::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) continue;
    // A regular file of the user's own that no writer holds; and still the
    // one that has the name when it is removed.
    struct stat about {}, named {};
    if (::fstat(file.fd, &about) != 0 || !S_ISREG(about.st_mode) || about.st_uid != ::geteuid() ||
        ::flock(file.fd, LOCK_EX | LOCK_NB) != 0 || ::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != about.st_dev || named.st_ino != about.st_ino) {
      continue;
    }
    if (::unlinkat(at, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(directory);
  return removed;
}

int OpenOutputStream(const std::string& path, std::string& error) {
  for (int attempt = 0; attempt < kWriteTries; ++attempt) {
    Place place;
    Outcome looked = Look(path, place, error);
    if (looked == Outcome::Failed) return -1;
    if (looked == Outcome::Changed) continue;
    if (place.kind == Place::Kind::InPlace) {
      int fd = ::open(place.target.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) error = Reason(errno);
      return fd;
    }
    const struct stat* old = place.kind == Place::Kind::Regular ? &place.old : nullptr;
    std::string temporary;
    int fd = CreateTemporary(place.target, old != nullptr ? 0600 : 0666, temporary);
    if (fd < 0) {
      error = "cannot make a new file in " + DirectoryOf(place.target) + ": " + Reason(errno);
      return -1;
    }
    bool ready = true;
    if (old != nullptr) {
      if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
        // Not ours to give: the new file stays the player's, with the old mode.
      }
      ready = ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    // The new file takes the name at once, so that what is written reaches
    // the disk under it as it goes; the old file is replaced, never cut.
    int renamed = -1;
    if (ready && old != nullptr) {
      renamed = ::rename(temporary.c_str(), place.target.c_str());
    } else if (ready) {
#if defined(RENAME_NOREPLACE)
      renamed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, place.target.c_str(), RENAME_NOREPLACE);
      if (renamed != 0 && errno == EEXIST) {
        ::close(fd);
        ::unlink(temporary.c_str());
        continue;
      }
      if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) renamed = ::rename(temporary.c_str(), place.target.c_str());
#else
      renamed = ::rename(temporary.c_str(), place.target.c_str());
#endif
    }
    if (renamed == 0) return fd;
    error = Reason(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return -1;
  }
  error = "it kept changing while it was opened";
  return -1;
}
