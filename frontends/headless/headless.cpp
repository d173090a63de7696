#include "frontends/headless/headless.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "frontends/common/game_directory.h"
#include "frontends/common/recording.h"
#include "frontends/common/run.h"
#include "frontends/common/screen_files.h"
#include "frontends/common/virtual_clock.h"
#include "frontends/headless/script_host.h"
#include "frontends/headless/script.h"

namespace {

void Complain(const std::string& line) { std::fprintf(stderr, "quandelmorix: %s\n", line.c_str()); }

}  // namespace

int RunHeadless(const RunOptions& options) {
  // Everything is checked before the program starts, so that a refused run
  // writes nothing.
  const bool replaying = !options.replay.empty();
  Script script;
  Replay replay;
  std::string error;
  if (replaying ? !replay.Load(options.replay, error) : !LoadScript(options.script, script, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kRefusedStatus;
  }
  if (!CheckOutputFiles(options)) return kRefusedStatus;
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
    return kRefusedStatus;
  }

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
  RunSettings settings;
  settings.filesDirectory = options.directory;
  settings.recorder = recorder.IsOpen() ? &recorder : nullptr;
  settings.replay = replaying ? &replay : nullptr;
  settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::StopTheRun;
  const EndFiles endFiles{options.endShot, options.endText};
  settings.writeEndFiles = [&endFiles] { return WriteEndFiles(endFiles); };
  settings.afterProgram = [scriptHost](bool stopped) {
    if (scriptHost == nullptr || stopped) return;
    const int left = scriptHost->CommandsLeft();
    if (left > 0) {
      std::fprintf(stderr, "quandelmorix: %d script command%s left when the program ended\n", left,
                   left == 1 ? " was" : "s were");
    }
  };
  return RunProgram(*host, settings).status;
}
