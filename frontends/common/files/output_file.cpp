#include "frontends/common/files/output_file.h"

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
// Its writer waits for a reader, for ever when none comes.
constexpr const char* kNamedPipe = "it is a named pipe";
// The root of /proc, where "self" names the program's own process.
constexpr ino_t kProcRoot = 1;

// A directory is held only to find entries in it: a descriptor that needs
// no more than the right to pass through it, where the system has one.
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)
constexpr int kDirectoryAccess = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryAccess = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::string Reason(int error) { return std::strerror(error); }

// A descriptor closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(-1); }
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A link in /proc (/dev/stdout leads to /proc/self/fd/1) names a file the
// program has open, which may be a pipe or a file nobody can reach by a
// name: the system follows it, and it is no place to put a new file.
bool InProc(int directory) {
#if defined(__linux__)
  struct statfs about {};
  return ::fstatfs(directory, &about) == 0 && about.f_type == PROC_SUPER_MAGIC;
#else
  (void)directory;
  return false;
#endif
}

// Why the link `entry` (`link` its lstat) in `directory` is not to be
// followed, or empty when it is. The program follows links itself, so the
// system's guard against planted links never sees them: a link is followed
// only where nobody but the user or root could have made it, one of
// theirs in a directory of theirs that nobody else may write in. /proc has
// no such directory (only the system makes its entries), so there only the
// link's owner counts, and "self", the program's own process, is always
// followed.
std::string Planted(int directory, const std::string& entry, const struct stat& link, bool proc) {
  const uid_t user = ::geteuid();
  auto trusted = [user](uid_t owner) { return owner == user || owner == 0; };
  struct stat folder {};
  if (::fstat(directory, &folder) != 0) return "its directory cannot be looked at: " + Reason(errno);
  if (proc && folder.st_ino == kProcRoot && (entry == "self" || entry == "thread-self")) return {};
  if (!trusted(link.st_uid)) return "the link belongs to user " + std::to_string(link.st_uid);
  if (proc) return {};
  if (!trusted(folder.st_uid)) return "its directory belongs to user " + std::to_string(folder.st_uid);
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "its directory is writable by others";
  return {};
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

enum class Outcome { Written, Failed, Changed };

// What stands at a path, through its links, and how it is written.
struct Place {
  // NoDirectory: a directory on the way is missing; Directory: the path
  // looked at as a directory names one.
  enum class Kind { New, Regular, InPlace, NoDirectory, Directory } kind = Kind::New;
  Descriptor directory;      // the directory the entry stands in, held open
  std::string name;          // the entry there
  std::string target;        // its path, links followed, for messages
  bool throughProc = false;  // InPlace: a link in /proc, followed by the system
  struct stat old {};        // Regular: what stands there
};

// A descriptor of the entry `name` in `at`, when it is still the directory
// `about`; -1 with errno, or -1 with errno 0 when it is gone or another
// now (a link put in its place, say).
int OpenDirectory(int at, const std::string& name, const struct stat& about) {
  const int fd = ::openat(at, name.c_str(), kDirectoryAccess | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) errno = 0;
    return -1;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != about.st_dev || opened.st_ino != about.st_ino) {
    ::close(fd);
    errno = 0;
    return -1;
  }
  return fd;
}

// One look at the path, entry by entry from the directory it starts in:
// each directory is held open once reached, and each link is followed by
// the program, where Planted allows, so that nothing the system resolves
// afterwards can lead elsewhere; what is written is written from the
// directory held. Failed with the reason for what cannot be written,
// Changed when something changed while it was looked at. As a `directory`
// the path names a directory to be entered, its own links followed too.
Outcome Look(const std::string& path, Place& place, std::string& error, bool directory = false) {
  // The path's text: `done` up to the entry looked at (empty or ending in
  // a slash), `todo` from there; a link's text takes its place in them.
  std::string done, todo = path;
  int links = 0;
  place.directory.Reset(::open(!path.empty() && path[0] == '/' ? "/" : ".", kDirectoryAccess));
  if (place.directory.Get() < 0) {
    error = Reason(errno);
    return Outcome::Failed;
  }
  for (;;) {
    if (!directory && NameOf(done + todo).empty()) {
      error = "no file name";
      return Outcome::Failed;
    }
    const std::size_t begin = todo.find_first_not_of('/');
    if (begin == std::string::npos) {
      place.kind = Place::Kind::Directory;
      place.target = done + todo;
      return Outcome::Written;
    }
    done += todo.substr(0, begin);
    todo.erase(0, begin);
    const std::string entry = todo.substr(0, todo.find('/'));
    todo.erase(0, entry.size());
    // The file's own entry (no file name ends in a slash).
    const bool last = !directory && todo.empty();
    const int at = place.directory.Get();
    place.name = entry;
    place.target = done + entry + todo;
    if (entry == "." || entry == "..") {
      if (last) {
        error = "it is a directory";
        return Outcome::Failed;
      }
      if (entry == "..") {
        place.directory.Reset(::openat(at, "..", kDirectoryAccess));
        if (place.directory.Get() < 0) {
          error = Reason(errno);
          return Outcome::Failed;
        }
      }
      done += entry;
      continue;
    }
    struct stat about {};
    if (::fstatat(at, entry.c_str(), &about, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = Reason(errno);
        return Outcome::Failed;
      }
      place.kind = last ? Place::Kind::New : Place::Kind::NoDirectory;
      return Outcome::Written;
    }
    if (S_ISLNK(about.st_mode)) {
      const bool proc = InProc(at);
      if (const std::string why = Planted(at, entry, about, proc); !why.empty()) {
        const bool named = links == 0 && todo.find_first_not_of('/') == std::string::npos;
        error = (named ? std::string("it is a link") : "it leads through " + done + entry + ", a link") +
                " that another user could have made (" + why + ")";
        return Outcome::Failed;
      }
      if (links == kMostLinks) {
        error = Reason(ELOOP);
        return Outcome::Failed;
      }
      ++links;
      if (proc) {
        if (last) {
          place.kind = Place::Kind::InPlace;
          place.throughProc = true;
          return Outcome::Written;
        }
        place.directory.Reset(::openat(at, entry.c_str(), kDirectoryAccess));
        if (place.directory.Get() < 0) {
          error = Reason(errno);
          return Outcome::Failed;
        }
        done += entry;
        continue;
      }
      std::string leadsTo(static_cast<std::size_t>(about.st_size > 0 ? about.st_size : 255) + 1, '\0');
      const ssize_t length = ::readlinkat(at, entry.c_str(), leadsTo.data(), leadsTo.size());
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
      if (leadsTo[0] == '/') {
        place.directory.Reset(::open("/", kDirectoryAccess));
        if (place.directory.Get() < 0) {
          error = Reason(errno);
          return Outcome::Failed;
        }
        done.clear();
      }
      todo = leadsTo + todo;
      continue;
    }
    if (!last) {
      if (!S_ISDIR(about.st_mode)) {
        error = directory && todo.find_first_not_of('/') == std::string::npos ? "it is not a directory" : Reason(ENOTDIR);
        return Outcome::Failed;
      }
      place.directory.Reset(OpenDirectory(at, entry, about));
      if (place.directory.Get() < 0) {
        if (errno == 0) return Outcome::Changed;
        error = Reason(errno);
        return Outcome::Failed;
      }
      done += entry;
      continue;
    }
    if (S_ISREG(about.st_mode)) {
      place.kind = Place::Kind::Regular;
      place.old = about;
      return Outcome::Written;
    }
    if (S_ISCHR(about.st_mode)) {
      place.kind = Place::Kind::InPlace;
      return Outcome::Written;
    }
    error = S_ISDIR(about.st_mode)    ? "it is a directory"
            : S_ISFIFO(about.st_mode) ? kNamedPipe
            : S_ISSOCK(about.st_mode) ? "it is a socket"
            : S_ISBLK(about.st_mode)  ? kBlockDevice
                                      : "it is not a file";
    return Outcome::Failed;
  }
}

// Opens what the look found to be written in place: a character device,
// or an open file named through /proc. Neither waits: a pipe without a
// reader is refused (a reader that went away will not come back), and the
// entry must still be a device unless /proc names it. -1 with the reason.
int OpenInPlace(const Place& place, std::string& error) {
  const int fd = ::openat(place.directory.Get(), place.name.c_str(),
                          O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (place.throughProc ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int failure = errno;
    struct stat about {};
    const bool pipe = failure == ENXIO && ::fstatat(place.directory.Get(), place.name.c_str(), &about, 0) == 0 &&
                      S_ISFIFO(about.st_mode);
    error = !pipe ? Reason(failure) : place.throughProc ? "it is a pipe nobody reads" : kNamedPipe;
    return -1;
  }
  struct stat about {};
  const char* refused = nullptr;
  if (::fstat(fd, &about) != 0) {
    error = Reason(errno);
  } else if (S_ISBLK(about.st_mode)) {
    refused = kBlockDevice;
  } else if (!place.throughProc && !S_ISCHR(about.st_mode)) {
    refused = S_ISFIFO(about.st_mode) ? kNamedPipe : "it changed while it was opened";
  } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Written as any writer would, waiting where the device makes it wait.
    error = Reason(errno);
  } else {
    return fd;
  }
  if (refused != nullptr) error = refused;
  ::close(fd);
  return -1;
}

// Neither created nor cut: a device takes the bytes as they come, and a
// file reached through /proc (standard output sent to a file) gets them
// after what is already in it.
bool WriteInPlace(const Place& place, std::string_view bytes, std::string& error) {
  const int fd = OpenInPlace(place, error);
  if (fd < 0) return false;
  bool written = WriteAll(fd, bytes);
  int failure = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (!written) error = Reason(failure);
  return written;
}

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

// Writes the bytes beside the place's entry and renames them over it; `old`
// is what stood there (a regular file), or null when nothing did.
Outcome WriteBeside(const Place& place, const struct stat* old, std::string_view bytes, std::string& error) {
  // A file that replaces another is private until it has the old one's
  // permissions.
  TemporaryFile temporary(place.directory.Get(), place.name, old != nullptr ? 0600 : 0666, false);
  if (temporary.Handle() < 0) {
    error = CannotMake(place.target, temporary.Error());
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

// One look at the path and the write it calls for.
Outcome WriteOnce(const std::string& path, std::string_view bytes, std::string& error) {
  Place place;
  Outcome looked = Look(path, place, error);
  if (looked != Outcome::Written) return looked;
  switch (place.kind) {
    case Place::Kind::New:
      return WriteBeside(place, nullptr, bytes, error);
    case Place::Kind::Regular:
      return WriteBeside(place, &place.old, bytes, error);
    case Place::Kind::NoDirectory:
      error = CannotMake(place.target, ENOENT);
      return Outcome::Failed;
    case Place::Kind::Directory:
      error = "it is a directory";
      return Outcome::Failed;
    case Place::Kind::InPlace:
      break;
  }
  return WriteInPlace(place, bytes, error) ? Outcome::Written : Outcome::Failed;
}

// Whether the user may write the entry `name` of `at` (the effective ids,
// as open checks).
bool Writable(int at, const std::string& name) { return ::faccessat(at, name.c_str(), W_OK, AT_EACCESS) == 0; }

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
  const std::string directory = DirectoryOf(place.target);
  switch (place.kind) {
    case Place::Kind::NoDirectory:
      reason = "directory " + directory + " does not exist";
      return false;
    case Place::Kind::Directory:
      reason = "it is a directory";
      return false;
    case Place::Kind::InPlace: {
      if (!Writable(place.directory.Get(), place.name)) {
        reason = "it is not writable";
        return false;
      }
      // A pipe nobody reads any longer is refused now, not after the run.
      struct stat about {};
      if (!place.throughProc || ::fstatat(place.directory.Get(), place.name.c_str(), &about, 0) != 0 ||
          !S_ISFIFO(about.st_mode)) {
        return true;
      }
      const int fd = OpenInPlace(place, reason);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    }
    case Place::Kind::New:
    case Place::Kind::Regular:
      break;
  }
  // A new file is made beside the target and renamed into place.
  if (!Writable(place.directory.Get(), ".")) {
    reason = "directory " + directory + " is not writable";
    return false;
  }
  // A file the player has made read-only is not replaced behind their
  // back; nor by root, whom the system lets write any file: its owner's
  // permission to write it says.
  if (place.kind == Place::Kind::Regular &&
      (!Writable(place.directory.Get(), place.name) || (place.old.st_mode & S_IWUSR) == 0)) {
    reason = "it is not writable";
    return false;
  }
  return true;
}

bool CheckOutputDirectory(const std::string& directory, std::string& reason) {
  Place place;
  Outcome looked = Outcome::Changed;
  for (int attempt = 0; attempt < kWriteTries && looked == Outcome::Changed; ++attempt) {
    looked = Look(directory, place, reason, true);
  }
  if (looked == Outcome::Changed) reason = "it kept changing while it was looked at";
  return looked == Outcome::Written;
}

int RemoveLeftoverTemporaries(const std::string& path) {
  Place place;
  std::string error;
  if (Look(path, place, error) != Outcome::Written ||
      (place.kind != Place::Kind::New && place.kind != Place::Kind::Regular)) {
    return 0;
  }
  return RemoveTemporariesFor(place.target);
}

int OpenOutputStream(const std::string& path, std::string& error, std::string_view first) {
  for (int attempt = 0; attempt < kWriteTries; ++attempt) {
    Place place;
    Outcome looked = Look(path, place, error);
    if (looked == Outcome::Failed) return -1;
    if (looked == Outcome::Changed) continue;
    if (place.kind == Place::Kind::NoDirectory || place.kind == Place::Kind::Directory) {
      error = place.kind == Place::Kind::Directory ? "it is a directory" : CannotMake(place.target, ENOENT);
      return -1;
    }
    if (place.kind == Place::Kind::InPlace) {
      int fd = OpenInPlace(place, error);
      if (fd >= 0 && !WriteAll(fd, first)) {
        error = Reason(errno);
        ::close(fd);
        fd = -1;
      }
      return fd;
    }
    const struct stat* old = place.kind == Place::Kind::Regular ? &place.old : nullptr;
    TemporaryFile temporary(place.directory.Get(), place.name, old != nullptr ? 0600 : 0666, false);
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
