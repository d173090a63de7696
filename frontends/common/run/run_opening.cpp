#include "frontends/common/run/run_opening.h"

#include <cstdio>
#include <utility>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/files/output_file.h"
#include "frontends/common/messages/say.h"
#include "platform/files.h"

bool GameRun::Refuse(int status, const std::string& line, const RunPlan& plan, bool bare) {
  status_ = status;
  why_ = line;
  if (plan.Which() == RunPlan::Opening::Page) {
    plan.Notice()(line);
  } else if (bare) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    Say(line);
  }
  return false;
}

bool GameRun::PrepareScratch(const std::string& playerDirectory, const RunPlan& plan, std::string& error) {
  const ReplaySources sources{playerDirectory, plan.picture, plan.givePicture};
  std::string differs;
  if (!PrepareReplayFiles(replay_, sources, scratch_, differs, error)) return false;
  for (const std::string& line : {replay_.Notice(), differs}) {
    if (line.empty()) continue;
    if (plan.Which() == RunPlan::Opening::Page) {
      plan.Notice()(line);
    } else {
      Say(line);
    }
  }
  return true;
}

bool GameRun::Open(const RunOptions& options, const RunPlan& plan) {
  // The page's opening goes on where the desktop's refuses the run.
  const bool page = plan.Which() == RunPlan::Opening::Page;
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
  if (!page && replaying && !replayLoaded) return Refuse(kRefusedStatus, replayError, plan, true);
  // Where a game always starts, a replay that does not fit is said once
  // the directory is ready, and the player's game starts.
  const bool replayRuns = replaying && replayLoaded;
  const DesktopSteps* desktop = page ? nullptr : &plan.Steps();
  if (!page) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--end-shot", &options.endShot}, {"--end-text", &options.endText}, {"--record", &options.record}};
    for (const auto& [option, path] : outputs) {
      if (!path->empty() && !desktop->checkOutput(*path, error)) {
        return Refuse(kRefusedStatus, std::string(option) + " " + *path + ": " + error, plan);
      }
    }
  }

  std::string directory = options.directory;
  if (directory.empty() && plan.defaultHome && !page) {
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
                         : !directory.empty() && !page && !desktop->makeDirectory(directory, error)) {
      return Refuse(1, error, plan);
    }
    if (!page) {
      lock_ = desktop->lock(directory, error);
      if (!lock_.Held()) return Refuse(1, error, plan);
    }
  }
  if (!options.endFiles.empty()) {
    // On the desktop nothing is made where a link another user could have
    // made leads, and its files are checked as every output is: before the
    // run. (The page's end files are in its own memory.)
    if (!page && !desktop->checkOutputDirectory(options.endFiles, error)) {
      return Refuse(kRefusedStatus, "--end-files: cannot use the directory " + options.endFiles + ": " + error, plan);
    }
    if (!MakeGameDirectory(options.endFiles, error, "the directory")) {
      return Refuse(kRefusedStatus, "--end-files: " + error, plan);
    }
    for (const char* name : {kBestScoreFileName, kTitlePictureName}) {
      const std::string target = InDirectory(options.endFiles, name);
      if (!page && !desktop->checkOutput(target, error)) {
        return Refuse(kRefusedStatus, "--end-files: cannot write " + target + ": " + error, plan);
      }
    }
  }
  if (plan.directoryReady && !plan.directoryReady(directory)) {
    status_ = 1;
    return false;
  }

  if (page && replaying && !replayLoaded) plan.Notice()(replayError);
  const std::string filesDirectory = replayRuns ? scratch_.Path() : directory;
  // A recording made of a replay starts on what the replay started on.
  const StartingFiles here = ReadStartingFiles(filesDirectory);
  settings_.starting = replayRuns ? replay_.Starting() : here;
  settings_.scratch = replayRuns;
  if (!options.record.empty() && !recorder_.Open(options.record, here, error)) {
    if (page) {
      plan.Notice()(error);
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
