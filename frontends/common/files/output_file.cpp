#include "frontends/common/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frontends/common/files/output_place.h"
#include "platform/temporary_file.h"

using output_place::kBlockDevice;
using output_place::kNamedPipe;
using output_place::Look;
using output_place::Outcome;
using output_place::Place;
using output_place::Reason;

namespace {

// Times the whole write is begun again when something appears at the path
// between the look at it and the rename.
constexpr int kWriteTries = 3;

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
