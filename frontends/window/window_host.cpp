#include "frontends/window/window_host.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

#include "frontends/common/game_directory.h"
#include "frontends/common/key_positions.h"
#include "frontends/common/png_writer.h"
#include "frontends/common/run.h"
#include "frontends/common/screen_files.h"
#include "frontends/common/settings.h"
#include "frontends/common/time_of_day.h"
#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/screen_image.h"

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Waits wake this often to look at the window's events: a little longer
// than a frame of play (27.5 ms), so that each of play's rests is one sleep.
// Every wake-up costs the process a switch in and out, and the program
// reads its keys only after the rest in any case.
constexpr Ticks kEventInterval = kTicksPerSecond / 30;
// A busy poll's blocking wait for input lasts at most this long; any event
// ends it at once, and a key's repeat ends it when due. Longer would save
// nothing measurable; shorter wakes the program for nothing.
constexpr Ticks kBusyPollTimeout = BusyPollDetector::kTimeout;
// The screen is shown at most this often while the program only draws.
constexpr Ticks kPresentInterval = kTicksPerSecond / 60;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

Ticks NanosecondsToTicks(std::int64_t ns) {
  // 1 ns = 119.3182 ticks, exactly 1,193,182 / 10,000.
  return (ns / kNanosecondsPerSecond) * kTicksPerSecond + (ns % kNanosecondsPerSecond) * 1'193'182 / 10'000;
}

std::int64_t TicksToNanosecondsUp(Ticks t) {
  std::int64_t rest = t % kTicksPerSecond;
  return (t / kTicksPerSecond) * kNanosecondsPerSecond + (rest * 10'000 + 1'193'181) / 1'193'182;
}

Ticks Milliseconds(double ms) { return static_cast<Ticks>(ms * static_cast<double>(kTicksPerSecond) / 1000.0 + 0.5); }

// A closed terminal (SIGHUP) ends the program as SIGTERM and SIGINT do,
// which SDL turns into a quit: at the next keyboard read or wait, with the
// recording and the end files written. The handler only raises a flag; the
// sleeps and waits wake on the signal or within 34 ms.
volatile std::sig_atomic_t hangupReceived = 0;
extern "C" void OnHangup(int) { hangupReceived = 1; }

void Complain(const std::string& line) { std::fprintf(stderr, "quandelmorix: %s\n", line.c_str()); }

}  // namespace

WindowHost::WindowHost(const WindowOptions& options, std::string gameDirectory)
    : options_(options),
      gameDirectory_(std::move(gameDirectory)),
      typematic_(Milliseconds(options.repeatDelayMs),
                 static_cast<Ticks>(static_cast<double>(kTicksPerSecond) / options.repeatPerSecond + 0.5)) {
  startNanoseconds_ = MonotonicNanoseconds();
  // The time of day at start, to the nanosecond; the clock then runs on the
  // monotonic clock, as the PC's timer tick count did.
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  std::tm local{};
  localtime_r(&wall.tv_sec, &local);
  std::int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  startTicksOfDay_ = seconds * kTicksPerSecond + NanosecondsToTicks(wall.tv_nsec);
}

bool WindowHost::Open(std::string& error) {
  std::string note;
  if (!video_.Open(options_.scale, options_.width, options_.height, options_.squarePixels, options_.fullscreen, error,
                   note)) {
    return false;
  }
  if (!note.empty()) Complain(note);
  openedFullscreen_ = video_.Fullscreen();
  video_.WindowedSize(openedWidth_, openedHeight_);
  pointerMovedAt_ = RealTime();
  eventDescriptor_ = video_.EventDescriptor();
  // The PC's screen is black from the moment it is switched on.
  PresentIfChanged();
  if (!options_.mute) {
    std::string why;
    audioOpen_ = audio_.Open(options_.rawSpeaker, options_.volume, Now(), why);
    if (!audioOpen_) Complain("no sound: " + why + "; the game plays silently");
  }
  SDL_StartTextInput();
  return true;
}

// The program's time is the model clock's: real time, less what the last
// wait's wake-up was late by (under a frame), held short of the end of the
// speaker's queue while the program is on its way to its next rest, and
// real time again once the speaker has been silent a while. So the platform
// queues the next rest where the last one ends, as on the PC, and every
// later deadline stays on the monotonic clock's grid. Everything runs on
// that time: a moment that is not a wait's deadline (a key's repeat, the
// next look at the window, the end of a busy poll's wait for input) is slept
// to through clock_.RealAt, and the sound's sample timeline is anchored at
// the program's time (Queued gets Now()), so tones keep their places on the
// speaker player's timeline.
Ticks WindowHost::Now() { return clock_.Now(RealTime()); }

Ticks WindowHost::RealTime() const { return NanosecondsToTicks(MonotonicNanoseconds() - startNanoseconds_); }

std::int64_t WindowHost::TimeOfDay(Ticks moment) { return TimeOfDayAt(startTicksOfDay_, moment); }

void WindowHost::CheckQuit() {
  if (quitRequested_) Stop();
}

void WindowHost::WaitUntil(Ticks moment) {
  CheckQuit();
  busyPoll_.Waited();
  for (;;) {
    bool reached = clock_.Reached(moment, RealTime());
    HandleEvents();
    if (quitRequested_) Stop();
    PresentIfChanged();
    if (reached) break;
    Ticks now = Now();
    Ticks wake = now + kEventInterval;
    Ticks repeat = typematic_.NextRepeat();
    if (repeat >= 0 && repeat < wake) wake = std::max(repeat, now);
    SleepUntil(std::min(moment, clock_.RealAt(wake)));
  }
  lastWaitEnd_ = Now();
}

void WindowHost::PollKeyboard() {
  CheckQuit();
  HandleEvents();
  if (quitRequested_) Stop();
  // Between waits the screen is shown at most 60 times a second: a program
  // that draws and reads the keyboard between its rests (play) is shown at
  // the rests, once a frame.
  if (Now() - std::max(lastPresent_, lastWaitEnd_) >= kPresentInterval) PresentIfChanged();
}

void WindowHost::KeyboardEmpty() {
  if (!busyPoll_.EmptyRead(DisplayChanges())) return;
  // A busy poll: nothing happens until a key comes, so wait for one in the
  // operating system. The program sees only one more empty read.
  PresentIfChanged();
  Ticks now = Now();
  Ticks wake = now + kBusyPollTimeout;
  Ticks repeat = typematic_.NextRepeat();
  if (repeat >= 0 && repeat < wake) wake = std::max(repeat, now);
  Ticks wait = std::max(clock_.RealAt(wake) - RealTime(), Ticks{0});
  int ms = static_cast<int>((wait + Milliseconds(1) - 1) / Milliseconds(1));
  WaitForEvents(ms);
  HandleEvents();
  // A window closed here ends the program at its next keyboard read or wait,
  // the moments a replay can find again.
}

void WindowHost::WaitForEvents(int ms) {
  if (eventDescriptor_ < 0) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, ms) != 0) HandleEvent(event);
    return;
  }
  // Under X the wait is on the connection itself: SDL's own blocking wait
  // wakes itself with a message to the window, which can reach the server
  // after the window is gone when a key ends the program, and the X library
  // then ends it with status 1. The pump sends our drawing and reads what has
  // come, so that nothing waits unseen in a buffer; a signal (Ctrl+C in the
  // terminal) ends the wait too.
  SDL_PumpEvents();
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) return;
  pollfd connection{eventDescriptor_, POLLIN, 0};
  poll(&connection, 1, ms);
}

void WindowHost::Present() { PresentIfChanged(); }

void WindowHost::PresentIfChanged() {
  std::uint64_t changes = DisplayChanges();
  if (changes == presentedChanges_ && !windowDirty_) return;
  video_.Show(display);
  presentedChanges_ = changes;
  windowDirty_ = false;
  lastPresent_ = Now();
}

void WindowHost::SpeakerQueued(Ticks start, const SpeakerItem& item) {
  if (audioOpen_) audio_.Queued(Now(), start, item);
  clock_.SoundUntil(start + static_cast<Ticks>(item.periods) * kTicksPerPeriod);
}

void WindowHost::SpeakerStopped(Ticks moment) {
  if (audioOpen_) audio_.Stopped(moment);
  clock_.SoundUntil(moment);
}

void WindowHost::Exit(int status) { throw ProgramExit{status}; }

void WindowHost::Stop() { throw ProgramExit{0}; }

void WindowHost::SleepUntil(Ticks moment) {
  // An absolute deadline on the monotonic clock, to the nanosecond: rests
  // neither drift nor round to whole milliseconds, and a late wake-up
  // leaves the next deadline where it was.
  std::int64_t ns = startNanoseconds_ + TicksToNanosecondsUp(moment);
  timespec deadline{static_cast<time_t>(ns / kNanosecondsPerSecond), static_cast<long>(ns % kNanosecondsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void WindowHost::HandleEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) HandleEvent(event);
  if (hangupReceived != 0) quitRequested_ = true;
  HidePointerAtRest();
  std::vector<std::string> repeats;
  typematic_.Due(Now(), repeats);
  Deliver(repeats);
}

void WindowHost::Deliver(const std::vector<std::string>& keys) {
  // A full type-ahead drops them, as the BIOS did; a replay turns them away.
  for (const std::string& key : keys) PushKey(key);
}

namespace {
bool IsModifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT: case SDLK_RALT:
    case SDLK_LGUI: case SDLK_RGUI: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
    case SDLK_MODE:
      return true;
    default:
      return false;
  }
}
}  // namespace

void WindowHost::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      quitRequested_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) typematic_.ReleaseAll();
      windowDirty_ = true;
      break;
    case SDL_MOUSEMOTION:
      PointerMoved();
      break;
    case SDL_KEYDOWN: {
      const SDL_Keysym& key = event.key.keysym;
      if (key.sym == SDLK_c && (key.mod & KMOD_CTRL) != 0) {
        quitRequested_ = true;
        break;
      }
      lastKeyDownRepeated_ = event.key.repeat != 0;
      // The desktop's own repeat is ignored: ours is the PC's.
      if (lastKeyDownRepeated_) break;
      textTaken_ = false;
      if (IsModifier(key.sym) || IsModifierPosition(key.scancode)) {
        // As on the PC, a key pressed while another repeats ends that
        // repeat, Shift and the other modifiers too, which type nothing.
        typematic_.ReleaseAll();
        break;
      }
      if ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT) != 0) {
        video_.ToggleFullscreen();
        windowDirty_ = true;
        typematic_.ReleaseAll();
        break;
      }
      if (IsScreenshotKey(key)) {
        SaveScreenshot();
        typematic_.ReleaseAll();
        textTaken_ = true;
        break;
      }
      std::string keystroke;
      const auto mapped = options_.keys.find(static_cast<int>(key.scancode));
      if (mapped != options_.keys.end()) {
        keystroke = mapped->second;
        textTaken_ = true;  // what the key's own text would have typed
      } else if ((key.mod & KMOD_NUM) == 0) {
        keystroke = KeypadCursorKeystroke(static_cast<int>(key.scancode));
      }
      if (keystroke.empty()) keystroke = KeystrokeForKey(key.sym);
      if (keystroke.empty()) {
        textKey_ = static_cast<int>(key.scancode);
        textModifiers_ = key.mod;
        typematic_.Press(static_cast<int>(key.scancode), Now(), {});  // its text follows
      } else {
        Deliver({keystroke});
        typematic_.Press(static_cast<int>(key.scancode), Now(), {keystroke});
      }
      break;
    }
    case SDL_KEYUP:
      typematic_.Release(static_cast<int>(event.key.keysym.scancode));
      break;
    case SDL_TEXTINPUT: {
      if (lastKeyDownRepeated_ || textTaken_) {
        textTaken_ = false;
        break;
      }
      // Only what the key itself types, not with AltGr, Ctrl or Alt, stands
      // in for a letter the game cannot read.
      const bool plain = (textModifiers_ & (KMOD_CTRL | KMOD_ALT | KMOD_GUI | KMOD_MODE)) == 0;
      std::vector<std::string> keys =
          plain ? KeystrokesForKeyText(event.text.text, textKey_, (textModifiers_ & KMOD_SHIFT) != 0,
                                       (textModifiers_ & KMOD_CAPS) != 0)
                : KeystrokesForText(event.text.text);
      Deliver(keys);
      typematic_.Typed(keys);
      break;
    }
    default:
      break;
  }
}

bool WindowHost::IsScreenshotKey(const SDL_Keysym& key) const {
  for (int position : options_.screenshotKeys) {
    if (position == static_cast<int>(key.scancode)) return true;
  }
  return false;
}

namespace {
// The pointer hides after resting this long over the window.
constexpr Ticks kPointerRest = 2 * kTicksPerSecond;
}  // namespace

void WindowHost::PointerMoved() {
  pointerMovedAt_ = RealTime();
  if (pointerShown_) return;
  pointerShown_ = true;
  video_.ShowPointer(true);
}

void WindowHost::HidePointerAtRest() {
  if (!pointerShown_ || RealTime() - pointerMovedAt_ < kPointerRest) return;
  pointerShown_ = false;
  video_.ShowPointer(false);
}

std::vector<std::pair<std::string, std::string>> WindowHost::ChangedSettings() const {
  std::vector<std::pair<std::string, std::string>> changed;
  int width = 0, height = 0;
  video_.WindowedSize(width, height);
  if (width > 0 && height > 0 && (width != openedWidth_ || height != openedHeight_)) {
    changed.emplace_back("size", std::to_string(width) + "x" + std::to_string(height));
  }
  if (video_.Fullscreen() != openedFullscreen_) changed.emplace_back("fullscreen", video_.Fullscreen() ? "yes" : "no");
  return changed;
}

void WindowHost::HoldEndScreen() {
  video_.SetTitle("Quandelmorix! - the game has ended (press a key or close the window)");
  typematic_.ReleaseAll();
  windowDirty_ = true;
  for (;;) {
    PresentIfChanged();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      switch (event.type) {
        case SDL_QUIT:
          return;
        case SDL_WINDOWEVENT:
          windowDirty_ = true;
          break;
        case SDL_MOUSEMOTION:
          PointerMoved();
          break;
        case SDL_KEYDOWN: {
          const SDL_Keysym& key = event.key.keysym;
          if (event.key.repeat != 0 || IsModifier(key.sym) || IsModifierPosition(key.scancode)) break;
          if ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT) != 0) {
            video_.ToggleFullscreen();
            windowDirty_ = true;
            break;
          }
          if (IsScreenshotKey(key)) {
            SaveScreenshot();
            break;
          }
          return;
        }
        default:
          break;
      }
    }
    if (hangupReceived != 0) return;
    HidePointerAtRest();
    if (windowDirty_) continue;
    // Nothing to do until the player answers: sleep in the system.
    if (eventDescriptor_ < 0) {
      if (SDL_WaitEventTimeout(nullptr, 100) == 0) continue;
    } else {
      pollfd connection{eventDescriptor_, POLLIN, 0};
      poll(&connection, 1, 100);
      SDL_PumpEvents();
    }
  }
}

void WindowHost::SaveScreenshot() {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(gameDirectory_) / "screenshots";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    Complain("cannot save a screenshot in " + folder.string() + ": " + ec.message());
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // Numbered within the second from 01, so that the names sort in the
  // order they were taken.
  fs::path path;
  for (int n = 1;; ++n) {
    if (n > 99) {
      Complain("no screenshot saved: 99 were saved in " + folder.string() + " this second already");
      return;
    }
    char number[8];
    std::snprintf(number, sizeof number, "-%02d.png", n);
    path = folder / (std::string("quandelmorix-") + stamp + number);
    if (!fs::exists(path, ec) && !fs::is_symlink(path, ec)) break;
  }
  std::string error;
  if (WriteIndexedPng(path.string(), RenderScreen(display), error)) {
    std::printf("Screenshot saved: %s\n", path.c_str());
    std::fflush(stdout);
  } else {
    Complain("cannot save a screenshot as " + path.string() + ": " + error);
  }
}

// --- The run -----------------------------------------------------------------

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
    for (const std::string& warning : warnings) Complain(warning);
  }
  const HeadlessOptions& files = options.common;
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
      Complain(error);
      return 1;
    }
  }
  std::string lookedIn;
  std::string picture = FindInstalledPicture(ExecutablePath(executable.c_str()), lookedIn);
  if (!PrepareGameDirectory(directory, picture, error, lookedIn)) {
    Complain(error);
    return 1;
  }
  GameDirectoryLock lock = LockGameDirectory(directory, error);
  if (!lock.Held()) {
    Complain(error);
    return 1;
  }
  if (!StartVideo(error)) {
    Complain("cannot open a window: " + error + "; use --headless to run without one");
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
      Complain(error);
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
      Complain("the window's size and fullscreen are not kept: " + error);
    }
  }
  SDL_Quit();
  return status;
}
