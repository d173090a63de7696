// The game is kept playing for as long as needed with the cheat controls:
// the cheat key during the calibration, then "K" in a few frames pushes the
// ball down past y = 120, where it is held above the floor line for good
// while the slabs go on moving, so every frame still draws and presents.
#include "bench/window/scenario.h"

#include <cmath>
#include <cstdint>

#include "app/startup.h"
#include "bench/window/accounting.h"
#include "bench/window/processes.h"
#include "harness/xdotool.h"

namespace window_bench {

namespace {

// An xdotool command runs for this long at most.
constexpr int kXdotoolSeconds = 5;

double FirstPresentMs(const Subject& subject) {
  std::vector<Present> presents = subject.Presents();
  return presents.empty() ? NAN : static_cast<double>(presents.front().returned - subject.started()) * 1e-6;
}

// The game's window, given the keyboard focus: the virtual server has no
// window manager to give it.
void FocusWindow() {
  std::string window;
  if (!xdotool::FindWindow(xdotool::kGameWindow, 10, window) || window.empty()) {
    Fail("the game's window did not appear");
  }
  xdotool::Run("windowfocus --sync " + window, kXdotoolSeconds);
}

// The play window, warm-up and measurement under the load, and the memory
// and the frames of play; `endedEarly` is the failure when the program
// did not live through it.
void MeasurePlay(const Options& options, const Subject& subject, const std::string& endedEarly, Figures& figures) {
  {
    const BusyLoad load(options.load);
    SleepFor(options.warmSeconds);
    figures.play = MeasureCpu(subject.pid(), options.playSeconds);
  }
  figures.peakKib = StatusKib(subject.pid(), "VmHWM");
  if (!subject.Running()) Fail(endedEarly);
  figures.SetFrames(subject.Presents());
}

}  // namespace

double TimeStart(const std::vector<std::string>& arguments, const fs::path& log) {
  Subject subject(arguments, log);
  const std::int64_t give_up = NowNs() + 10'000'000'000;
  while (subject.Presents().empty() && subject.Running() && NowNs() < give_up) SleepFor(0.005);
  const double ms = FirstPresentMs(subject);
  SleepFor(0.2);
  subject.Stop();
  return ms;
}

std::vector<std::string> BareCommand(const Options& options) {
  std::vector<std::string> command = {QX_BARE};
  if (options.fullscreen) command.emplace_back("--fullscreen");
  return command;
}

std::vector<std::string> GameCommand(const Options& options, const fs::path& gameDirectory) {
  std::vector<std::string> command = {QX_GAME, "--dir", gameDirectory.string()};
  if (options.fullscreen) command.emplace_back("--fullscreen");
  command.insert(command.end(), options.gameOptions.begin(), options.gameOptions.end());
  return command;
}

Figures MeasureBare(const Options& options, const fs::path& work) {
  Figures figures;
  Subject bare(BareCommand(options), work / "bare.log");
  if (!bare.WaitQuiet(1, 0, 10)) Fail("qx_bare_window presented nothing");
  MeasurePlay(options, bare, "qx_bare_window ended by itself", figures);
  figures.firstPresentMs.push_back(FirstPresentMs(bare));
  figures.maxRssKib = bare.Stop();
  return figures;
}

Figures MeasureGame(const Options& options, const fs::path& work, const fs::path& gameDirectory) {
  Figures figures;
  Subject game(GameCommand(options, gameDirectory), work / "game.log");
  // The title picture, shown and waiting for its key.
  if (!game.WaitQuiet(1, 0.5, 15)) Fail("the game did not show its title picture");
  FocusWindow();
  const std::size_t atTitle = game.Presents().size();
  // The title's key, then the cheat key for the calibration to read.
  xdotool::Run(std::string("key --delay 20 space ") + kCheatKey, kXdotoolSeconds);
  // The calibration bar and the menu's animation, then the menu prompt.
  if (!game.WaitQuiet(atTitle + 10, 0.5, 30)) Fail("the game did not come to its menu prompt");
  const std::size_t atMenu = game.Presents().size();
  figures.menu = MeasureCpu(game.pid(), options.menuSeconds);
  if (game.Presents().size() != atMenu) Fail("the menu prompt did not keep still");
  // Play, difficulty 1; "K" in the first frames pushes the ball down to the
  // floor clamp (see the top).
  xdotool::Run("type --delay 30 11KKKKKKKK", kXdotoolSeconds);
  MeasurePlay(options, game, "the game ended by itself", figures);
  const double frames = options.playSeconds * 1000 / kFrameMs;
  if (static_cast<double>(figures.framesAtWake.intervals) < 0.9 * frames) {
    Fail("the game did not keep playing: " + std::to_string(figures.framesAtWake.intervals) + " frames of about " +
         std::to_string(static_cast<int>(frames)) + " (was the cheat key read in the calibration?)");
  }
  figures.firstPresentMs.push_back(FirstPresentMs(game));
  figures.maxRssKib = game.Stop();
  return figures;
}

}  // namespace window_bench
