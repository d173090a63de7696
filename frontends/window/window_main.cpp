#include "frontends/window/window_main.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "frontends/common/game_directory.h"
#include "frontends/common/input_file.h"
#include "frontends/common/output_file.h"
#include "frontends/common/recording_layer.h"
#include "frontends/common/run.h"
#include "frontends/common/say.h"
#include "frontends/common/screen_files.h"
#include "frontends/common/settings.h"
#include "frontends/window/window_host.h"
#include "platform/fatal.h"
#include "platform/platform.h"

namespace {

// A closed terminal (SIGHUP) ends the program as SIGTERM and SIGINT do,
// which SDL turns into a quit: at the next keyboard read or wait, with the
// recording and the end files written. The handler only raises a flag; the
// sleeps and waits wake on the signal or within 34 ms.
volatile std::sig_atomic_t hangupReceived = 0;
extern "C" void OnHangup(int) { hangupReceived = 1; }

}  // namespace

bool HangupReceived() { return hangupReceived != 0; }

namespace {

// SDL's video, on a real display only. Left to itself SDL falls back to its
// off-screen driver where no display answers, and the game would then run
// unseen; those drivers are taken only when SDL_VIDEODRIVER asks for them.
// Without that variable only the drivers whose display is named are tried
// (and the console's), which also keeps the Wayland library from
// complaining on a plain X desktop.
bool StartVideo(std::string& error) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool hasX11 = x11 != nullptr && x11[0] != '\0';
  const bool hasWayland = wayland != nullptr && wayland[0] != '\0';
  if (asked == nullptr || asked[0] == '\0') {
    std::string drivers;
    if (hasWayland) drivers += "wayland,";
    if (hasX11) drivers += "x11,";
    drivers += "KMSDRM";
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    if (!hasX11 && !hasWayland) {
      error = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    } else if (hasX11) {
      error = std::string("the display ") + x11 + " does not answer";
    } else {
      error = SDL_GetError();
    }
    return false;
  }
  const std::string driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  const bool unseen = driver == "offscreen" || driver == "dummy" || driver == "evdev";
  if (unseen && (asked == nullptr || asked[0] == '\0')) {
    error = "only SDL's " + driver + " video driver is available, which shows nothing";
    SDL_Quit();
    return false;
  }
  return true;
}

// A seek back runs the program again from power-on, which must find the
// best-score file as the replay found it: its bytes put back, or the file
// the replay made removed. Only where the run itself sets nothing.
std::function<bool(std::string&)> BestScoreAsFound(const std::string& directory) {
  const std::string path = (std::filesystem::path(directory) / "TazelDat.tzl").string();
  std::string bytes;
  int why = 0;
  // The file is a few dozen bytes; one of another kind is left as it is.
  const WholeRead found = ReadWholeFile(path, 64 * 1024, true, bytes, why);
  return [path, found, bytes](std::string& error) {
    if (found == WholeRead::Read) return WriteOutputFile(path, bytes, error);
    std::error_code ignored;
    if (found == WholeRead::Missing) std::filesystem::remove(path, ignored);
    return true;
  };
}

}  // namespace

int RunWindow(const WindowOptions& commandLine, const std::string& executable) {
  WindowOptions options = commandLine;
  // The settings file fills in what the command line left open; a file that
  // could not be read as a whole is not written back either.
  std::string settingsPath = options.noSettings ? "" : SettingsPath();
  if (!settingsPath.empty()) {
    std::vector<std::string> warnings;
    if (!ReadSettings(settingsPath, options, warnings)) settingsPath.clear();
    for (const std::string& warning : warnings) Say(warning);
  }
  // Everything that can be refused is checked before the window opens,
  // which it does once the game directory is ready and held.
  RunPlan plan;
  plan.desktop = DesktopRunSteps();
  plan.defaultHome = true;
  plan.givePicture = true;
  plan.picture = FindInstalledPicture(ExecutablePath(executable.c_str()), plan.lookedIn);
  plan.recordingFailsStart = true;
  plan.whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
  plan.writeEndFiles = WriteEndFiles;
  bool videoStarted = false;
  std::optional<WindowHost> host;
  plan.directoryReady = [&](const std::string& directory) {
    std::string error;
    if (!StartVideo(error)) {
      Say("cannot open a window: " + error + "; use --headless to run without one");
      return false;
    }
    videoStarted = true;
    struct sigaction hangup {};
    hangup.sa_handler = OnHangup;
    sigemptyset(&hangup.sa_mask);
    sigaction(SIGHUP, &hangup, nullptr);
    host.emplace(options, directory);
    if (!host->Open(error)) {
      Say(error);
      return false;
    }
    return true;
  };

  GameRun run;
  if (!run.Open(options.common, plan)) {
    host.reset();
    if (videoStarted) SDL_Quit();
    return run.Status();
  }
  // A replay is steered by the player's keys until it is taken over.
  if (run.Replaying()) {
    run.Settings().deck = host->SteerReplay();
    if (!run.Settings().restoreStartingFiles) {
      run.Settings().restoreStartingFiles = BestScoreAsFound(run.Settings().filesDirectory);
    }
  }
  const RunOutcome outcome = run.Play(*host);
  // A line the program printed as it ended stays in view until the player
  // has read it, as it stayed on the PC's screen.
  if (!outcome.stopped && !FatalErrorShown() && ScreenAwaitsPlayer()) host->HoldEndScreen();
  const auto changed = host->ChangedSettings();
  std::string error;
  if (!settingsPath.empty() && !changed.empty() && !WriteSettings(settingsPath, changed, error)) {
    Say("the window's size and fullscreen are not kept: " + error);
  }
  host.reset();
  SDL_Quit();
  return outcome.status;
}
