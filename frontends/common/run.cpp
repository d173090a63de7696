#include "frontends/common/run.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/program.h"
#include "frontends/common/input_file.h"
#include "frontends/common/say.h"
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
bool StartAgain(const RunSettings& settings) {
  try {
    CloseFile(kAllFiles);
  } catch (const ProgramExit&) {
    // A report shown while closing belongs to the run given up.
  }
  std::string error;
  if (settings.restoreStartingFiles && !settings.restoreStartingFiles(error)) {
    Say("the replay cannot go back: " + error);
    return false;
  }
  settings.replay->Rewind();
  settings.deck->Restarted();
  return true;
}

}  // namespace

RunOutcome RunProgram(Host& host, const RunSettings& settings) {
  std::optional<RecordingLayer> layer;
  RunOutcome outcome;
  bool failed = false;
  for (bool again = true; again;) {
    again = false;
    layer.emplace(host, settings.recorder, settings.replay, settings.whenReplayEnds);
    layer->SteerBy(settings.replay != nullptr ? settings.deck : nullptr);
    SetHost(&*layer);
    ResetPlatform();
    // Module-wide variables back to their start too, for a run after another
    // in one process.
    ResetGameState();
    SetFilesDirectory(settings.filesDirectory);
    try {
      ProgramMain();
      // The program ends through EndProgram; returning is the same end.
      outcome.status = FatalErrorShown() ? 1 : 0;
    } catch (const ReplayRestart&) {
      again = StartAgain(settings);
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
  if (!failed && settings.replay != nullptr) {
    if (finished.RecordingRanOut()) {
      Say(settings.replay->FileName() + ": the recording ended before the program did");
    } else if (!outcome.stopped && finished.Replaying()) {
      // What the program never took shows that the recording is of another
      // game: the refusal.
      std::string unused = settings.replay->Unused();
      if (!unused.empty()) {
        std::fprintf(stderr, "%s\n", unused.c_str());
        failed = true;
      }
    }
  }
  if (!failed && settings.afterProgram) settings.afterProgram(outcome.stopped);
  try {
    CloseFile(kAllFiles);
  } catch (const ProgramExit&) {
    // A failure while closing has shown its report; the run is over anyway.
    if (outcome.status == 0) outcome.status = 1;
  }
  if (settings.writeEndFiles && !settings.writeEndFiles()) failed = true;
  std::string error;
  if (settings.recorder != nullptr && settings.recorder->IsOpen() && !settings.recorder->Close(error)) {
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

bool GameRun::Open(const RunOptions& options, const RunPlan& plan) {
  const bool goesOn = static_cast<bool>(plan.notice);
  std::string error;
  auto loadReplay = [&] {
    if (plan.replayName.empty()) return replay_.Load(options.replay, error);
    std::string text;
    return ReadInputFile(options.replay, "recording", text, error) && replay_.Parse(text, plan.replayName, error);
  };
  bool replaying = !options.replay.empty();
  // A replay's refusal is its "FILE:LINE: ..." alone.
  if (!goesOn && replaying && !loadReplay()) return Refuse(kRefusedStatus, error, plan, true);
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
  if (plan.givePicture ? !PrepareGameDirectory(directory, plan.picture, error, plan.lookedIn)
                       : !directory.empty() && desktop != nullptr && !desktop->makeDirectory(directory, error)) {
    return Refuse(1, error, plan);
  }
  if (desktop != nullptr) {
    lock_ = desktop->lock(directory, error);
    if (!lock_.Held()) return Refuse(1, error, plan);
  }
  if (plan.directoryReady && !plan.directoryReady(directory)) {
    status_ = 1;
    return false;
  }

  if (goesOn && replaying && !loadReplay()) {
    plan.notice(error);
    replaying = false;
  }
  if (!options.record.empty() && !recorder_.Open(options.record, error)) {
    if (goesOn) {
      plan.notice(error);
    } else if (plan.recordingFailsStart) {
      return Refuse(1, error, plan);
    } else {
      return Refuse(kRefusedStatus, "--record: " + error, plan);
    }
  }

  settings_.filesDirectory = directory;
  settings_.recorder = recorder_.IsOpen() ? &recorder_ : nullptr;
  settings_.replay = replaying ? &replay_ : nullptr;
  settings_.whenReplayEnds = plan.whenReplayEnds;
  endFiles_ = EndFiles{options.endShot, options.endText};
  if (plan.writeEndFiles != nullptr) {
    settings_.writeEndFiles = [this, write = plan.writeEndFiles] { return write(endFiles_); };
  }
  return true;
}
