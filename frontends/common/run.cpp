#include "frontends/common/run.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/program.h"
#include "frontends/common/output_file.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

void Say(const std::string& line) { std::fprintf(stderr, "quandelmorix: %s\n", line.c_str()); }

}  // namespace

bool CheckOutputFiles(const RunOptions& options) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--end-shot", &options.endShot}, {"--end-text", &options.endText}, {"--record", &options.record}};
  std::string error;
  for (const auto& [option, path] : outputs) {
    if (!path->empty() && !CheckOutputFile(*path, error)) {
      Say(std::string(option) + " " + *path + ": " + error);
      return false;
    }
  }
  return true;
}

void ReportEndScreen(bool programEnded) {
  // A terminal keeps what a closed window or an unread file would lose.
  if (FatalErrorShown()) {
    Say(FatalReportLine());
  } else if (programEnded && ScreenAwaitsPlayer()) {
    Say(ScreenMessage());
  }
}

RunOutcome RunProgram(Host& host, const RunSettings& settings) {
  RecordingLayer layer(host, settings.recorder, settings.replay, settings.whenReplayEnds);
  SetHost(&layer);
  ResetPlatform();
  SetFilesDirectory(settings.filesDirectory);

  RunOutcome outcome;
  bool failed = false;
  try {
    ProgramMain();
    // The program ends through EndProgram; returning is the same end.
    outcome.status = FatalErrorShown() ? 1 : 0;
  } catch (const ProgramExit& exit) {
    // A run stopped from outside ends as the program stood: a failure if it
    // was showing its fatal error report.
    outcome.status = layer.Stopped() ? (FatalErrorShown() ? 1 : 0) : exit.status;
  } catch (const RunFailure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    failed = true;
  } catch (const std::exception& e) {
    Say(std::string("the run stopped: ") + e.what());
    outcome.status = 1;
  }
  layer.EndRun();
  outcome.stopped = layer.Stopped();

  ReportEndScreen(!failed && !outcome.stopped);
  if (!failed && settings.replay != nullptr) {
    if (layer.EndedEarly()) {
      Say(settings.replay->FileName() + ": the recording ended before the program did");
    } else if (!outcome.stopped && layer.Replaying()) {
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
