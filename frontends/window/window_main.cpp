#include "frontends/window/window_main.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/run/run_opening.h"
#include "frontends/common/messages/say.h"
#include "frontends/common/screen_files/screen_files.h"
#include "frontends/window/settings.h"
#include "frontends/window/window_host.h"
#include "platform/fatal.h"
#include "platform/platform.h"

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
  // SIGTERM, SIGINT and SIGHUP are the program's own from its start
  // (stop_signals.h), also before the window opens: SDL is not to make
  // them quits of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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
  RunPlan plan = RunPlan::DesktopOpening();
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
  // A replay is steered by the player's keys until it is taken over; with a
  // rewind key, the live game can become one.
  if (run.Replaying()) run.Settings().deck = host->SteerReplay();
  if (options.rewindKey != 0) {
    run.RecordInMemory();
    run.Settings().deck = host->AllowRewind();
    run.Settings().rewind = RewindRunSteps();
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
