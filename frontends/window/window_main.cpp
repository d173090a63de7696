#include "frontends/window/window_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "frontends/common/game_directory.h"
#include "frontends/common/run.h"
#include "frontends/common/say.h"
#include "frontends/common/screen_files.h"
#include "frontends/window/settings.h"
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
  const RunOptions& files = options.common;
  // Everything that can be refused is checked before the window opens.
  Replay replay;
  std::string error;
  if (!files.replay.empty() && !replay.Load(files.replay, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kRefusedStatus;
  }
  if (!CheckOutputFiles(files)) return kRefusedStatus;
  std::string directory = files.directory;
  if (directory.empty()) {
    directory = DefaultGameDirectory(error);
    if (directory.empty()) {
      Say(error);
      return 1;
    }
  }
  std::string lookedIn;
  std::string picture = FindInstalledPicture(ExecutablePath(executable.c_str()), lookedIn);
  if (!PrepareGameDirectory(directory, picture, error, lookedIn)) {
    Say(error);
    return 1;
  }
  GameDirectoryLock lock = LockGameDirectory(directory, error);
  if (!lock.Held()) {
    Say(error);
    return 1;
  }
  if (!StartVideo(error)) {
    Say("cannot open a window: " + error + "; use --headless to run without one");
    return 1;
  }
  struct sigaction hangup {};
  hangup.sa_handler = OnHangup;
  sigemptyset(&hangup.sa_mask);
  sigaction(SIGHUP, &hangup, nullptr);

  int status = 0;
  {
    WindowHost host(options, directory);
    Recorder recorder;
    if (!host.Open(error) || (!files.record.empty() && !recorder.Open(files.record, error))) {
      Say(error);
      SDL_Quit();
      return 1;
    }
    RunSettings settings;
    settings.filesDirectory = directory;
    settings.recorder = recorder.IsOpen() ? &recorder : nullptr;
    settings.replay = files.replay.empty() ? nullptr : &replay;
    settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
    const EndFiles endFiles{files.endShot, files.endText};
    settings.writeEndFiles = [&endFiles] { return WriteEndFiles(endFiles); };
    const RunOutcome outcome = RunProgram(host, settings);
    status = outcome.status;
    // A line the program printed as it ended stays in view until the
    // player has read it, as it stayed on the PC's screen.
    if (!outcome.stopped && !FatalErrorShown() && ScreenAwaitsPlayer()) host.HoldEndScreen();
    const auto changed = host.ChangedSettings();
    if (!settingsPath.empty() && !changed.empty() && !WriteSettings(settingsPath, changed, error)) {
      Say("the window's size and fullscreen are not kept: " + error);
    }
  }
  SDL_Quit();
  return status;
}
