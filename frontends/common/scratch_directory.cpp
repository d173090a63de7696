/*
 * Builds and clears away a temporary directory that holds a best score and a title picture for a
 * replay. Make must succeed before either Put method is called, since both form their targets from
 * path_, which is set only then. An empty path_ also tells Remove that there is nothing to clear.
 * ChoosePicture stands apart from the class: it compares size and SHA-256 to pick a path that a
 * caller can hand to PutPicture.
 */
#include "frontends/common/scratch_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontends/common/game_directory.h"
#include "frontends/common/input_file.h"
#include "frontends/common/output_file.h"
#include "platform/files.h"
#include "platform/temporary_file.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Removes `path` if it is a regular file (or a link: the program's files
// there are its own).
void RemoveFile(const std::string& path) {
  struct stat about {};
  // lstat looks at a link itself, and unlink drops the link, not what it points to; a directory is
  // left alone.
  if (::lstat(path.c_str(), &about) == 0 && (S_ISREG(about.st_mode) || S_ISLNK(about.st_mode))) ::unlink(path.c_str());
}

}  // namespace

bool ScratchDirectory::Make(std::string& error) {
  // A second Make gives up the directory of the first, so the object owns one at most.
  Remove();
  const char* base = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over for /tmp.
  std::string pattern = base != nullptr && base[0] == '/' ? base : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/quandelmorix-replay-XXXXXX";
  // mkdtemp writes the chosen name into pattern itself; path_ takes it only on success, so a
  // failure leaves nothing for Remove.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a directory for the replay in " + DirectoryOf(pattern) + ": " + Reason(errno);
    return false;
  }
  path_ = pattern;
  return true;
}

bool ScratchDirectory::PutBestScore(const std::optional<std::string>& bytes, std::string& error) {
  const std::string target = InDirectory(path_, kBestScoreFileName);
  if (!bytes) {
    // A file already absent is the result wanted, so ENOENT is no failure.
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
    // A temporary left behind would make rmdir fail and the directory stay.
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
    // A picture that cannot be hashed, or an empty one, counts as none at hand.
    if (!HashRegularFile(candidate, size, sha256) || size == 0) continue;
    if (first.empty()) first = candidate;
    // With 900 bytes recorded, a first picture of 800 and a second of 900 with the same hash, the
    // second is returned; had its hash differed, the first would be, with differs set.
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
