#include "frontends/common/scratch_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontends/common/output_file.h"
#include "platform/files.h"
#include "platform/temporary_file.h"

namespace {

constexpr const char* kBestScoreName = "TazelDat.tzl";
constexpr const char* kPictureName = "Tazels.efx";

std::string Reason(int error) { return std::strerror(error); }

bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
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
  std::string pattern = base != nullptr && base[0] == '/' ? base : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/quandelmorix-replay-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a directory for the replay in " + DirectoryOf(pattern) + ": " + Reason(errno);
    return false;
  }
  path_ = pattern;
  return true;
}

bool ScratchDirectory::PutBestScore(const std::optional<std::string>& bytes, std::string& error) {
  const std::string target = InDirectory(path_, kBestScoreName);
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
  const int source = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat about {};
  if (source < 0 || ::fstat(source, &about) != 0 || !S_ISREG(about.st_mode)) {
    error = "cannot read the title picture " + from + ": " + (source < 0 ? Reason(errno) : "it is not a file");
    if (source >= 0) ::close(source);
    return false;
  }
  const std::string target = InDirectory(path_, kPictureName);
  const int copy = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (copy < 0) {
    error = "cannot write " + target + ": " + Reason(errno);
    ::close(source);
    return false;
  }
  bool copied = true;
  int failure = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (got > 0 && !WriteAll(copy, buffer, static_cast<std::size_t>(got)))) {
      copied = false;
      failure = errno;
      break;
    }
    if (got == 0) break;
  }
  ::close(source);
  if (::close(copy) != 0 && copied) {
    copied = false;
    failure = errno;
  }
  if (!copied) {
    ::unlink(target.c_str());
    error = "cannot copy the title picture " + from + " for the replay: " + Reason(failure);
  }
  return copied;
}

void ScratchDirectory::Remove() {
  if (path_.empty()) return;
  for (const char* name : {kBestScoreName, kPictureName}) {
    const std::string file = InDirectory(path_, name);
    RemoveTemporariesFor(file);
    RemoveFile(file);
  }
  ::rmdir(path_.c_str());  // not when anything else is in it
  path_.clear();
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
