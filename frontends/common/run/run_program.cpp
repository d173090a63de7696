#include "frontends/common/run/run.h"

#include <cstdio>
#include <exception>

#include "app/program.h"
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

// The program's files closed for a run given up (a seek back, a rewind).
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

std::string TakeOverLine() {
  return "the game goes on with the recording's files; the player's own best score is kept as it was";
}

std::string RewoundTakeOverLine() {
  return "the game goes on from here; a best score it sets is kept in the player's file where it beats the one there";
}
