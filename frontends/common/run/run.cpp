#include "frontends/common/run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "app/program.h"
#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/files/output_file.h"
#include "frontends/common/messages/say.h"
#include "game/game_state.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/platform.h"

std::optional<std::string> EndScreenLine(bool programEnded) {
  if (FatalErrorShown()) return FatalReportLine();
  if (programEnded && ScreenAwaitsPlayer()) return ScreenMessage();
  return std::nullopt;
}

namespace {

// The program is run again from power-on (a steered replay's seek back):
// its files closed and put back as they were at the start, the recording
// from its first line. False when the files cannot be put back.
void CloseQuietly() {
  try {
    CloseFile(kAllFiles);
  } catch (const ProgramExit&) {
    // A report shown while closing belongs to the run given up.
  }
}

// The program is run again from power-on (a steered replay's seek back):
// its files closed and put back as they were at the start, the recording
// begun again, the replay from its first line. False, having said why,
// when the files cannot be put back.
bool StartAgain(const RunSettings& run) {
  CloseQuietly();
  std::string error;
  if ((run.scratch && !RestoreStartingFiles(run, error)) ||
      (run.recorder != nullptr && !run.recorder->Restart(error))) {
    Say("the replay cannot go back: " + error);
    return false;
  }
  run.replay->Rewind();
  run.deck->Restarted();
  return true;
}

}  // namespace

RunOutcome RunProgram(Host& host, const RunSettings& settings) {
  // What a rewind turns into a replay of the game so far.
  RunSettings run = settings;
  Replay own;
  ScratchDirectory scratch;
  Rewound rewound;
  std::optional<RecordingLayer> layer;
  RunOutcome outcome;
  bool failed = false;
  for (bool again = true; again;) {
    again = false;
    layer.emplace(host, run.recorder, run.replay, run.whenReplayEnds);
    layer->SteerBy(run.replay != nullptr ? run.deck : nullptr);
    if (run.scratch) layer->SetTakeOverLine(rewound.playersDirectory.empty() ? TakeOverLine() : RewoundTakeOverLine());
    SetHost(&*layer);
    ResetPlatform();
    // Module-wide variables back to their start too, for a run after another
    // in one process.
    ResetGameState();
    SetFilesDirectory(run.filesDirectory);
    try {
      ProgramMain();
      // The program ends through EndProgram; returning is the same end.
      outcome.status = FatalErrorShown() ? 1 : 0;
    } catch (const ReplayRestart& restart) {
      if (restart.fromRecording) layer->RecordRewoundHere();
      if (restart.fromRecording) CloseQuietly();
      again = restart.fromRecording ? run.recorder != nullptr && run.deck != nullptr && run.rewind != nullptr &&
                                          run.rewind->turnToReplay(run, own, scratch, rewound) && StartAgain(run)
                                    : StartAgain(run);
      if (!again) outcome.status = 1;
    } catch (const ProgramExit& exit) {
      // A run stopped from outside ends as the program stood: a failure if it
      // was showing its fatal error report.
      outcome.status = layer->Stopped() ? (FatalErrorShown() ? 1 : 0) : exit.status;
    } catch (const RunFailure& failure) {
      std::fprintf(stderr, "%s\n", failure.message.c_str());
      failed = true;
    } catch (const std::exception& e) {
      Say(std::string("the run stopped: ") + e.what());
      outcome.status = 1;
    }
  }
  RecordingLayer& finished = *layer;
  finished.FinishRun();
  outcome.stopped = finished.Stopped();

  // A terminal keeps what a closed window or an unread file would lose.
  if (const auto line = EndScreenLine(!failed && !outcome.stopped)) Say(*line);
  if (!failed && run.replay != nullptr) {
    if (finished.RecordingRanOut()) {
      Say(run.replay->FileName() + ": the recording ended before the program did");
    } else if (!outcome.stopped && finished.Replaying()) {
      // What the program never took shows that the recording is of another
      // game: the refusal.
      std::string unused = run.replay->Unused();
      if (!unused.empty()) {
        std::fprintf(stderr, "%s\n", unused.c_str());
        failed = true;
      }
    }
  }
  if (!failed && run.afterProgram) run.afterProgram(outcome.stopped);
  try {
    CloseFile(kAllFiles);
  } catch (const ProgramExit&) {
    // A failure while closing has shown its report; the run is over anyway.
    if (outcome.status == 0) outcome.status = 1;
  }
  if (!rewound.playersDirectory.empty()) run.rewind->keepBest(run, rewound, run.deck->Live());
  if (run.writeEndFiles && !run.writeEndFiles(run.filesDirectory)) failed = true;
  std::string error;
  if (run.recorder != nullptr && run.recorder->IsOpen() && !run.recorder->Close(error)) {
    Say("--record: " + error);
    failed = true;
  }
  SetHost(nullptr);
  if (failed) outcome.status = kRefusedStatus;
  return outcome;
}

bool GameRun::Refuse(int status, const std::string& line, const RunPlan& plan, bool bare) {
  status_ = status;
  why_ = line;
  if (plan.notice) {
    plan.notice(line);
  } else if (bare) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    Say(line);
  }
  return false;
}

namespace {

// The most of either file --end-files copies: far more than the game's
// 25 bytes and any picture it shows.
constexpr std::size_t kMostEndFileBytes = kMaxInputBytes;

bool Exists(const std::string& path) {
  struct stat about {};
  return ::lstat(path.c_str(), &about) == 0;
}

}  // namespace

std::string TakeOverLine() {
  return "the game goes on with the recording's files; the player's own best score is kept as it was";
}

std::string RewoundTakeOverLine() {
  return "the game goes on from here; a best score it sets is kept in the player's file where it beats the one there";
}

bool RestoreStartingFiles(const RunSettings& settings, std::string& error) {
  if (!settings.scratch) {
    error = "the starting files are put back only in a replay's own directory";
    return false;
  }
  const std::string target = InDirectory(settings.filesDirectory, kBestScoreFileName);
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
  if (!replay.Starting().recorded) {
    StartingFiles copied = ReadStartingFiles(scratch.Path());
    replay.TakeStartingFiles(copied);
  }
  return true;
}

bool GameRun::PrepareScratch(const std::string& playerDirectory, const RunPlan& plan, std::string& error) {
  const ReplaySources sources{playerDirectory, plan.picture, plan.givePicture};
  std::string differs;
  if (!PrepareReplayFiles(replay_, sources, scratch_, differs, error)) return false;
  for (const std::string& line : {replay_.Notice(), differs}) {
    if (line.empty()) continue;
    if (plan.notice) {
      plan.notice(line);
    } else {
      Say(line);
    }
  }
  return true;
}

bool GameRun::Open(const RunOptions& options, const RunPlan& plan) {
  const bool goesOn = static_cast<bool>(plan.notice);
  std::string error;
  bool replaying = !options.replay.empty();
  bool replayLoaded = false;
  std::string replayError;
  if (replaying) {
    if (plan.replayName.empty()) {
      replayLoaded = replay_.Load(options.replay, replayError);
    } else {
      std::string text;
      replayLoaded = ReadInputFile(options.replay, "recording", text, replayError) &&
                     replay_.Parse(text, plan.replayName, replayError);
    }
  }
  // A replay's refusal is its "FILE:LINE: ..." alone.
  if (!goesOn && replaying && !replayLoaded) return Refuse(kRefusedStatus, replayError, plan, true);
  // Where a game always starts, a replay that does not fit is said once
  // the directory is ready, and the player's game starts.
  const bool replayRuns = replaying && replayLoaded;
  const DesktopSteps* desktop = plan.desktop;
  if (!goesOn && desktop != nullptr) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--end-shot", &options.endShot}, {"--end-text", &options.endText}, {"--record", &options.record}};
    for (const auto& [option, path] : outputs) {
      if (!path->empty() && !desktop->checkOutput(*path, error)) {
        return Refuse(kRefusedStatus, std::string(option) + " " + *path + ": " + error, plan);
      }
    }
  }

  std::string directory = options.directory;
  if (directory.empty() && plan.defaultHome && desktop != nullptr) {
    directory = desktop->defaultDirectory(error);
    if (directory.empty()) return Refuse(1, error, plan);
  }
  playerDirectory_ = directory;
  if (replayRuns) {
    // The player's directory is only looked at (an earlier version's
    // recording takes its files, read-only); the replay and a game taken
    // over from it run on a directory of their own.
    if (!PrepareScratch(directory, plan, error)) return Refuse(1, error, plan);
  } else {
    if (plan.givePicture ? !PrepareGameDirectory(directory, plan.picture, error, plan.lookedIn)
                         : !directory.empty() && desktop != nullptr && !desktop->makeDirectory(directory, error)) {
      return Refuse(1, error, plan);
    }
    if (desktop != nullptr) {
      lock_ = desktop->lock(directory, error);
      if (!lock_.Held()) return Refuse(1, error, plan);
    }
  }
  if (!options.endFiles.empty()) {
    // On the desktop nothing is made where a link another user could have
    // made leads, and its files are checked as every output is: before the
    // run. (The page's end files are in its own memory.)
    if (desktop != nullptr && !desktop->checkOutputDirectory(options.endFiles, error)) {
      return Refuse(kRefusedStatus, "--end-files: cannot use the directory " + options.endFiles + ": " + error, plan);
    }
    if (!MakeGameDirectory(options.endFiles, error, "the directory")) {
      return Refuse(kRefusedStatus, "--end-files: " + error, plan);
    }
    for (const char* name : {kBestScoreFileName, kTitlePictureName}) {
      if (desktop == nullptr) break;
      const std::string target = InDirectory(options.endFiles, name);
      if (!desktop->checkOutput(target, error)) {
        return Refuse(kRefusedStatus, "--end-files: cannot write " + target + ": " + error, plan);
      }
    }
  }
  if (plan.directoryReady && !plan.directoryReady(directory)) {
    status_ = 1;
    return false;
  }

  if (goesOn && replaying && !replayLoaded) plan.notice(replayError);
  const std::string filesDirectory = replayRuns ? scratch_.Path() : directory;
  // A recording made of a replay starts on what the replay started on.
  const StartingFiles here = ReadStartingFiles(filesDirectory);
  settings_.starting = replayRuns ? replay_.Starting() : here;
  settings_.scratch = replayRuns;
  if (!options.record.empty() && !recorder_.Open(options.record, here, error)) {
    if (goesOn) {
      plan.notice(error);
    } else if (plan.recordingFailsStart) {
      return Refuse(1, error, plan);
    } else {
      return Refuse(kRefusedStatus, "--record: " + error, plan);
    }
  }

  settings_.filesDirectory = filesDirectory;
  settings_.recorder = recorder_.IsOpen() ? &recorder_ : nullptr;
  settings_.replay = replayRuns ? &replay_ : nullptr;
  settings_.whenReplayEnds = plan.whenReplayEnds;
  endFiles_ = EndFiles{options.endShot, options.endText};
  endFilesDirectory_ = options.endFiles;
  if (plan.writeEndFiles != nullptr || !endFilesDirectory_.empty()) {
    // The files the run ended with are where it ended: a rewound game's on
    // a directory of its own.
    settings_.writeEndFiles = [this, write = plan.writeEndFiles](const std::string& filesDirectory) {
      bool ok = write == nullptr || write(endFiles_);
      if (!endFilesDirectory_.empty() && !CopyEndFiles(filesDirectory, endFilesDirectory_)) ok = false;
      return ok;
    };
  }
  return true;
}
