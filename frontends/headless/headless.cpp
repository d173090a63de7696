#include "frontends/headless/headless.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/program.h"
#include "frontends/common/game_directory.h"
#include "frontends/common/output_file.h"
#include "frontends/common/recording.h"
#include "frontends/headless/headless_host.h"
#include "frontends/headless/replay_host.h"
#include "frontends/headless/script.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace {

constexpr int kRefused = 2;

void Complain(const std::string& line) { std::fprintf(stderr, "quandelmorix: %s\n", line.c_str()); }

}  // namespace

bool CheckOutputFiles(const HeadlessOptions& options) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--end-shot", &options.endShot}, {"--end-text", &options.endText}, {"--record", &options.record}};
  std::string error;
  for (const auto& [option, path] : outputs) {
    if (!path->empty() && !CheckOutputFile(*path, error)) {
      Complain(std::string(option) + " " + *path + ": " + error);
      return false;
    }
  }
  return true;
}

void ReportEndScreen(bool programEnded) {
  // A terminal keeps what a closed window or an unread file would lose.
  if (FatalErrorShown()) {
    Complain(FatalReportLine());
  } else if (programEnded && ScreenAwaitsPlayer()) {
    Complain(ScreenMessage());
  }
}

bool WriteEndFiles(const HeadlessOptions& options) {
  bool ok = true;
  std::string error;
  if (!options.endShot.empty() && !WriteScreenShot(options.endShot, error)) {
    Complain("--end-shot: " + error);
    ok = false;
  }
  if (!options.endText.empty() && !WriteScreenText(options.endText, error)) {
    Complain("--end-text: " + error);
    ok = false;
  }
  return ok;
}

int RunHeadless(const HeadlessOptions& options) {
  // Everything is checked before the program starts, so that a refused run
  // writes nothing.
  const bool replaying = !options.replay.empty();
  Script script;
  Replay replay;
  std::string error;
  if (replaying ? !replay.Load(options.replay, error) : !LoadScript(options.script, script, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kRefused;
  }
  if (!CheckOutputFiles(options)) return kRefused;
  if (!options.directory.empty() && !MakeGameDirectory(options.directory, error)) {
    Complain(error);
    return 1;
  }
  GameDirectoryLock lock = LockGameDirectory(options.directory, error);
  if (!lock.Held()) {
    Complain(error);
    return 1;
  }
  Recorder recorder;
  if (!options.record.empty() && !recorder.Open(options.record, error)) {
    Complain("--record: " + error);
    return kRefused;
  }

  std::unique_ptr<VirtualHost> host;
  if (replaying) {
    host = std::make_unique<ReplayHost>(replay);
  } else {
    host = std::make_unique<HeadlessHost>(std::move(script));
  }
  if (recorder.IsOpen()) host->SetRecorder(&recorder);
  SetHost(host.get());
  ResetPlatform();
  SetFilesDirectory(options.directory);

  int status = 0;
  bool runnerFailed = false;
  try {
    ProgramMain();
    // The program ends through EndProgram; returning is the same end.
    status = FatalErrorShown() ? 1 : 0;
  } catch (const ProgramExit& exit) {
    status = exit.status;
  } catch (const RunnerFailure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    runnerFailed = true;
  } catch (const std::exception& e) {
    Complain(std::string("the run stopped: ") + e.what());
    status = 1;
  }
  host->EndRun();
  ReportEndScreen(!runnerFailed && !host->Stopped());
  if (!runnerFailed && replaying) {
    if (static_cast<ReplayHost&>(*host).EndedEarly()) {
      Complain(options.replay + ": the recording ended before the program did");
    } else if (!host->Stopped()) {
      // What the program never took shows that the recording is of another
      // game: the refusal.
      std::string unused = replay.Unused();
      if (!unused.empty()) {
        std::fprintf(stderr, "%s\n", unused.c_str());
        runnerFailed = true;
      }
    }
  } else if (!runnerFailed && !host->Stopped()) {
    int left = static_cast<HeadlessHost&>(*host).CommandsLeft();
    if (left > 0) {
      std::fprintf(stderr, "quandelmorix: %d script command%s left when the program ended\n", left,
                   left == 1 ? " was" : "s were");
    }
  }
  try {
    CloseFile(kAllFiles);
  } catch (const ProgramExit&) {
    // A failure while closing has shown its report; the run is over anyway.
    if (status == 0) status = 1;
  }
  if (!WriteEndFiles(options)) runnerFailed = true;
  if (!recorder.Close(error)) {
    Complain("--record: " + error);
    runnerFailed = true;
  }
  SetHost(nullptr);
  return runnerFailed ? kRefused : status;
}
