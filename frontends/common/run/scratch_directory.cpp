#include "frontends/common/run/scratch_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/files/output_file.h"
#include "platform/files.h"
#include "platform/temporary_file.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Earlier versions named theirs "quandelmorix-replay-" and held no lock on
// them, even while they ran: a name of its own, so that an older copy's
// live replay is never taken for a leftover.
constexpr std::string_view kScratchPrefix = "quandelmorix-scratch-";
constexpr std::size_t kScratchLetters = 6;  // mkdtemp's XXXXXX
// New names tried when another replay's clean-up took the directory just
// made in the moment before it was locked.
constexpr int kMakeTries = 10;

// Locks the directory just made at `path`: its descriptor, or -1 where the
// file system keeps no such locks (nobody then takes it for a leftover
// either, as nobody can lock it). `taken` when another replay's clean-up
// locked or removed it first: it is theirs to remove. `failure` (an errno)
// when it cannot be opened; it is then removed.
int LockMade(const std::string& path, bool& taken, int& failure) {
  taken = false;
  failure = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    taken = errno == ENOENT;
    if (!taken) {
      failure = errno;
      ::rmdir(path.c_str());
    }
    return -1;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    taken = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
  }
  // Still the one of that name: a clean-up may have removed it between
  // its making and the lock.
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    taken = true;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes `path` if it is a regular file (or a link: the program's files
// there are its own).
void RemoveFile(const std::string& path) {
  struct stat about {};
  if (::lstat(path.c_str(), &about) == 0 && (S_ISREG(about.st_mode) || S_ISLNK(about.st_mode))) ::unlink(path.c_str());
}

}  // namespace

bool ScratchDirectory::Make(std::string& error) {
  Remove();
  const char* base = std::getenv("TMPDIR");
  std::string parent = base != nullptr && base[0] == '/' ? base : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string pattern;
  auto fail = [&error, &pattern](int failure) {
    error = "cannot make a directory for the replay in " + DirectoryOf(pattern) + ": " + Reason(failure);
    return false;
  };
  for (int attempt = 0; attempt < kMakeTries; ++attempt) {
    pattern = parent + "/" + std::string(kScratchPrefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return fail(errno);
    bool taken = false;
    int failure = 0;
    const int lock = LockMade(pattern, taken, failure);
    if (failure != 0) return fail(failure);
    if (taken) continue;
    path_ = pattern;
    lock_ = lock;
    // Held now, so that another replay's clean-up leaves it be.
    RemoveLeftoverScratch(parent, NameOf(path_));
    return true;
  }
  return fail(EBUSY);
}

bool ScratchDirectory::PutBestScore(const std::optional<std::string>& bytes, std::string& error) {
  const std::string target = InDirectory(path_, kBestScoreFileName);
  if (!bytes) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove " + target + ": " + Reason(errno);
      return false;
    }
    return true;
  }
  std::string reason;
  if (WriteOutputFile(target, *bytes, reason)) return true;
  error = "cannot write " + target + ": " + reason;
  return false;
}

bool ScratchDirectory::PutPicture(const std::string& from, std::string& error) {
  // A regular file only, bounded as every file the program is given.
  std::string bytes;
  int code = 0;
  switch (ReadWholeFile(from, kMaxInputBytes, true, bytes, code)) {
    case WholeRead::Read:
      break;
    case WholeRead::TooLarge:
      error = "cannot read the title picture " + from + ": larger than " + kMaxInputText;
      return false;
    case WholeRead::Directory:
    case WholeRead::NotRegular:
      error = "cannot read the title picture " + from + ": it is not a file";
      return false;
    default:
      error = "cannot read the title picture " + from + ": " + Reason(code);
      return false;
  }
  const std::string target = InDirectory(path_, kTitlePictureName);
  std::string reason;
  if (WriteOutputFile(target, bytes, reason)) return true;
  error = "cannot copy the title picture " + from + " for the replay: " + reason;
  return false;
}

void ScratchDirectory::Remove() {
  if (path_.empty()) return;
  for (const char* name : {kBestScoreFileName, kTitlePictureName}) {
    const std::string file = InDirectory(path_, name);
    RemoveTemporariesFor(file);
    RemoveFile(file);
  }
  ::rmdir(path_.c_str());  // not when anything else is in it
  // Unlocked only now: until it is gone, nobody takes it for a leftover.
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  path_.clear();
}

bool ScratchName(std::string_view name) {
  if (name.size() != kScratchPrefix.size() + kScratchLetters || name.substr(0, kScratchPrefix.size()) != kScratchPrefix) {
    return false;
  }
  for (char c : name.substr(kScratchPrefix.size())) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

#if !defined(__EMSCRIPTEN__)
namespace {

// A leftover holds the two files and a temporary or two of their writers;
// one with more entries holds something else.
constexpr int kMostEntriesInALeftover = 32;

// Whether the entry `name` of the directory `at` is a file the program
// puts in its scratch directories: one of the game's two, or a temporary
// of their writers that no writer holds, a regular file of the user's own.
// Its descriptor goes into `held`, which keeps a temporary's lock until it
// is removed.
bool ProgramsOwnFile(int at, const std::string& name, std::vector<int>& held) {
  const bool game = name == kBestScoreFileName || name == kTitlePictureName;
  const bool temporary = TemporaryFor(name, kBestScoreFileName) || TemporaryFor(name, kTitlePictureName);
  if (!game && !temporary) return false;
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat about {};
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) || about.st_uid != ::geteuid() ||
      (temporary && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
    ::close(fd);
    return false;
  }
  held.push_back(fd);
  return true;
}

// The names in the directory `at`, when every one is the program's own.
bool OnlyTheProgramsOwn(int at, std::vector<std::string>& names, std::vector<int>& held) {
  const int listing = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* directory = ::fdopendir(listing);
  if (directory == nullptr) {
    ::close(listing);
    return false;
  }
  bool own = true;
  while (own) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      own = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    own = static_cast<int>(names.size()) < kMostEntriesInALeftover && ProgramsOwnFile(at, name, held);
    names.push_back(name);
  }
  ::closedir(directory);
  return own;
}

// Removes the scratch directory `name` of `at` if a replay that is gone
// left it: see RemoveLeftoverScratch.
bool RemoveIfLeftOver(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The user's own, held by no live replay, and still the one of that name.
  struct stat about {}, named {};
  bool removed = false;
  if (::fstat(fd, &about) == 0 && about.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == about.st_dev &&
      named.st_ino == about.st_ino) {
    std::vector<std::string> names;
    std::vector<int> held;
    if (OnlyTheProgramsOwn(fd, names, held)) {
      for (const std::string& file : names) ::unlinkat(fd, file.c_str(), 0);
      removed = ::unlinkat(at, name, AT_REMOVEDIR) == 0;
    }
    for (int file : held) ::close(file);
  }
  ::close(fd);
  return removed;
}

}  // namespace
#endif

int RemoveLeftoverScratch(const std::string& parent, const std::string& own) {
#if defined(__EMSCRIPTEN__)
  // The page's files live in memory and go with it.
  (void)parent;
  (void)own;
  return 0;
#else
  DIR* directory = ::opendir(parent.c_str());
  if (directory == nullptr) return 0;
  const int at = ::dirfd(directory);
  int read = 0, looked = 0, removed = 0;
  while (read < kMostEntriesRead && looked < kMostLeftoversLookedAt) {
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    ++read;
    if (!ScratchName(entry->d_name) || own == entry->d_name) continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    ++looked;
    if (RemoveIfLeftOver(at, entry->d_name)) ++removed;
  }
  ::closedir(directory);
  return removed;
#endif
}

std::string ChoosePicture(const StartingFiles& recorded, const std::string candidates[], int count,
                          const std::string& recordingName, std::string& differs) {
  differs.clear();
  if (!recorded.pictureSize) return {};
  std::string first;
  for (int i = 0; i < count; ++i) {
    const std::string& candidate = candidates[i];
    if (candidate.empty()) continue;
    std::int64_t size = 0;
    std::string sha256;
    if (!HashRegularFile(candidate, size, sha256) || size == 0) continue;
    if (first.empty()) first = candidate;
    const bool same = size == *recorded.pictureSize && sha256 == recorded.pictureSha256;
    if (same) return candidate;
  }
  if (first.empty()) {
    differs = recordingName + ": no title picture is at hand; the replay goes on without one";
  } else {
    differs = recordingName + ": the title picture " + first + " is not the one the game was recorded with (" +
              std::to_string(*recorded.pictureSize) + " bytes, SHA-256 " + recorded.pictureSha256.substr(0, 12) +
              "...); the replay goes on with it";
  }
  return first;
}
