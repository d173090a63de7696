#include "platform/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace {

// New names tried for a temporary before giving up; each is random, so a
// clash means someone else is making files by the same pattern.
constexpr int kNameTries = 100;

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


// Closes a file descriptor when it goes out of scope.
struct Closer {
  int fd = -1;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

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

int RemoveTemporariesFor(const std::string& target) {
  const std::string name = NameOf(target);
  DIR* directory = ::opendir(DirectoryOf(target).c_str());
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

TemporaryFile::TemporaryFile(int at, const std::string& target, mode_t mode, bool readable)
    : at_(at), target_(target) {
  std::random_device seed;
  std::minstd_rand pick(seed());
  const std::string name = NameOf(target);
  const std::size_t slash = target.find_last_of('/');
  std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  prefix += '.';
  prefix += name;
  prefix += '-';
  const int flags = (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::string random;
    for (std::size_t i = 0; i < kRandomLetters; ++i) random += kLetters[pick() % kLetterCount];
    path_ = prefix + random + CheckLetters(name, random);
    int fd;
    do {
      fd = ::openat(at, path_.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error_ = errno;
      return;
    }
    // Locked already: someone removing leftovers took it in the moment
    // between its making and this; it is theirs to remove.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    made_ = true;
    handle_ = fd;
    lock_ = ::dup(fd);
    return;
  }
  error_ = EEXIST;
}

TemporaryFile::~TemporaryFile() {
  // Removed while it is still locked, so that nobody else takes it for a
  // leftover in the meantime.
  if (made_ && !renamed_) ::unlinkat(at_, path_.c_str(), 0);
  if (handle_ >= 0) ::close(handle_);
  if (lock_ >= 0) ::close(lock_);
}

bool TemporaryFile::TakeOwner(const struct stat& old) {
  struct stat made {};
  if (::fstat(handle_, &made) != 0) return false;
  return (made.st_uid == old.st_uid && made.st_gid == old.st_gid) || ::fchown(handle_, old.st_uid, old.st_gid) == 0;
}

int TemporaryFile::TakeMode(const struct stat& old) { return ::fchmod(handle_, old.st_mode & 07777) == 0 ? 0 : errno; }

int TemporaryFile::Close() {
  const int fd = handle_;
  handle_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

int TemporaryFile::Rename(bool replace) {
  int renamed = -1;
  if (replace) {
    renamed = ::renameat(at_, path_.c_str(), at_, target_.c_str());
  } else {
#if defined(RENAME_NOREPLACE)
    renamed = ::renameat2(at_, path_.c_str(), at_, target_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) renamed = ::renameat(at_, path_.c_str(), at_, target_.c_str());
#else
    renamed = ::renameat(at_, path_.c_str(), at_, target_.c_str());
#endif
  }
  if (renamed != 0) return errno;
  renamed_ = true;
  return 0;
}

int TemporaryFile::Release() {
  const int fd = handle_;
  handle_ = -1;
  // No longer a temporary: nobody is to be kept from it.
  if (fd >= 0) ::flock(fd, LOCK_UN);
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  return fd;
}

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
