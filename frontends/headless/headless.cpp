#include "frontends/headless/headless.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/run/run_opening.h"
#include "frontends/common/messages/say.h"
#include "frontends/common/screen_files/screen_files.h"
#include "frontends/common/clocks/stop_signals.h"
#include "frontends/common/run/verify.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "frontends/headless/script_host.h"
#include "frontends/headless/script.h"

int RunHeadless(const RunOptions& options) {
  // Everything is checked before the program starts, so that a refused run
  // writes nothing; a script first, where a replay would be.
  const bool replaying = !options.replay.empty();
  Script script;
  std::string error;
  if (!replaying && !LoadScript(options.script, script, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kRefusedStatus;
  }
  RunPlan plan = RunPlan::DesktopOpening();
  plan.whenReplayEnds = RecordingLayer::WhenReplayEnds::StopTheRun;
  plan.writeEndFiles = WriteEndFiles;
  // A replay shows the installed title picture where the directory has
  // not the one it was recorded with.
  plan.picture = FindInstalledPicture(ExecutablePath(nullptr), plan.lookedIn);
  GameRun run;
  if (!run.Open(options, plan)) return run.Status();

  // A replay runs on the bare virtual clock: everything else it takes is
  // the recording's.
  std::unique_ptr<VirtualClockHost> host;
  ScriptHost* scriptHost = nullptr;
  if (replaying) {
    host = std::make_unique<VirtualClockHost>();
  } else {
    auto played = std::make_unique<ScriptHost>(std::move(script));
    scriptHost = played.get();
    host = std::move(played);
  }
  run.Settings().afterProgram = [scriptHost](bool stopped) {
    if (scriptHost == nullptr || stopped) return;
    const int left = scriptHost->CommandsLeft();
    if (left > 0) {
      Say(std::to_string(left) + " script command" + (left == 1 ? " was" : "s were") + " left when the program ended");
    }
  };
  return run.Play(*host).status;
}

int RunVerify(const VerifyOptions& options, const std::string& executable) {
  std::string text, error;
  if (!ReadInputFile(options.recording, "recording", text, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kRefusedStatus;
  }
  if (!options.directory.empty()) {
    struct stat info {};
    if (::stat(options.directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      Say("--dir " + options.directory + ": no such directory");
      return 1;
    }
  }
  // The files a headless replay with the same options runs on: the
  // directory's (the current one without --dir), only looked at, and the
  // installed picture.
  ReplaySources sources;
  sources.playerDirectory = options.directory;
  std::string lookedIn;
  sources.installedPicture = FindInstalledPicture(ExecutablePath(executable.c_str()), lookedIn);
  VerifyResult result;
  const VerifyStatus status = VerifyRecording(text, options.recording, sources, result, error);
  for (const std::string& notice : result.notices) Say(notice);
  if (status == VerifyStatus::Failed) {
    // This machine's fault, not the recording's: said as --replay says it.
    Say(error);
    return 1;
  }
  if (status == VerifyStatus::Refused) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kRefusedStatus;
  }
  // A stop signal cut the replay short: what it got to proves nothing.
  if (StopSignalCaught() != 0) return 1;
  const std::string out = options.json ? VerifyJson(result) : VerifyText(result);
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
