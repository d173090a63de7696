/*
 * Moves a run's best-score file and title picture between directories. PrepareReplayFiles fills a
 * replay's own directory before the run, RestoreStartingFiles resets the best score there before
 * the program starts again, and CopyEndFiles copies out what is left once the program's files are
 * closed. The first two hand their reason back in `error`; CopyEndFiles says its own.
 */
#include "frontends/common/run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/files/output_file.h"
#include "frontends/common/messages/say.h"
#include "platform/files.h"

namespace {

// The most of either file --end-files copies: far more than the game's
// 25 bytes and any picture it shows.
constexpr std::size_t kMostEndFileBytes = kMaxInputBytes;

// lstat looks at a link itself, so a link that leads nowhere still counts as existing.
bool Exists(const std::string& path) {
  struct stat about {};
  return ::lstat(path.c_str(), &about) == 0;
}

}  // namespace

bool RestoreStartingFiles(const RunSettings& settings, std::string& error) {
  // Outside a scratch directory the unlink or overwrite below could hit the player's own best
  // score.
  if (!settings.scratch) {
    error = "the starting files are put back only in a replay's own directory";
    return false;
  }
  const std::string target = InDirectory(settings.filesDirectory, kBestScoreFileName);
  // The run given up may have written a best score, so it has to go; ENOENT means it never did,
  // which is success.
  if (!settings.starting.bestScore) {
    RemoveLeftoverTemporaries(target);
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove " + target + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::string reason;
  if (WriteOutputFile(target, *settings.starting.bestScore, reason)) return true;
  error = "cannot write " + target + ": " + reason;
  return false;
}

bool CopyEndFiles(const std::string& filesDirectory, const std::string& directory) {
  bool ok = true;
  for (const char* name : {kBestScoreFileName, kTitlePictureName}) {
    const std::string target = InDirectory(directory, name);
    const std::string from = FindProgramFile(filesDirectory, name);
    std::string bytes;
    int failure = 0;
    const WholeRead read =
        from.empty() ? WholeRead::Missing : ReadWholeFile(from, kMostEndFileBytes, true, bytes, failure);
    // A missing file leaves `ok` true, and a failure on one name still lets the other be copied.
    if (read == WholeRead::Missing) {
      // Nothing of the player's is removed: what stands there is said to be
      // from before.
      if (Exists(target)) Say("--end-files: the run ended with no " + std::string(name) + "; " + target + " is from before");
      continue;
    }
    if (read != WholeRead::Read) {
      Say("--end-files: cannot read " + from + (failure != 0 ? std::string(": ") + std::strerror(failure) : std::string()));
      ok = false;
      continue;
    }
    std::string reason;
    if (!WriteOutputFile(target, bytes, reason)) {
      Say("--end-files: cannot write " + target + ": " + reason);
      ok = false;
    }
  }
  return ok;
}

bool PrepareReplayFiles(Replay& replay, const ReplaySources& sources, ScratchDirectory& scratch, std::string& differs,
                        std::string& error) {
  // Only the branch for recorded files passes `differs` on, so text from an earlier call would
  // otherwise survive the other branch.
  differs.clear();
  if (!scratch.Make(error)) return false;
  const std::optional<std::string>& directory = sources.playerDirectory;
  const std::string players = directory ? FindProgramFile(*directory, kTitlePictureName) : std::string();
  std::string picture;
  if (!replay.Starting().recorded) {
    // An earlier version's recording started on the directory's files: a
    // copy of them, read-only, as the directory would have given them.
    const StartingFiles there = directory ? ReadStartingFiles(*directory) : StartingFiles{};
    if (!scratch.PutBestScore(there.bestScore, error)) return false;
    picture = there.pictureSize ? players : sources.givePicture ? sources.installedPicture : std::string();
  } else {
    if (!scratch.PutBestScore(replay.Starting().bestScore, error)) return false;
    const std::string candidates[] = {players, sources.installedPicture};
    picture = ChoosePicture(replay.Starting(), candidates, 2, replay.FileName(), differs);
  }
  if (!picture.empty() && !scratch.PutPicture(picture, error)) return false;
  // Read back from the scratch directory, after the picture is put there, rather than reusing
  // `there`: with no picture of the player's and `givePicture` set, only the copy includes the
  // installed one. GameRun::Open later takes these as the run's starting files.
  if (!replay.Starting().recorded) {
    StartingFiles copied = ReadStartingFiles(scratch.Path());
    replay.TakeStartingFiles(copied);
  }
  return true;
}
