#include "frontends/common/files/output_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>

#include "platform/temporary_file.h"

namespace output_place {

namespace {

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMostLinks = 40;
// The root of /proc, where "self" names the program's own process.
constexpr ino_t kProcRoot = 1;

// A directory is held only to find entries in it: a descriptor that needs
// no more than the right to pass through it, where the system has one.
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)
constexpr int kDirectoryAccess = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryAccess = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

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

}  // namespace

Outcome Look(const std::string& path, Place& place, std::string& error, bool directory) {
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

}  // namespace output_place
