// The SDL2 window front end: the modelled PC in real time. Pause rests end
// at their exact moments on a monotonic clock, however late the process
// wakes (ModelClock), waits sleep in the operating system, and the
// original's busy polls of the keyboard are spotted and turned into
// blocking waits for input, so the program never burns a core.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontends/common/busy_poll.h"
#include "frontends/common/command_line.h"
#include "frontends/common/keys.h"
#include "frontends/common/model_clock.h"
#include "frontends/window/window_audio.h"
#include "frontends/window/window_keys.h"
#include "frontends/window/window_video.h"
#include "platform/host.h"

// Runs the program in the window; returns the exit status. `executable` is
// argv[0], for finding the installed title picture.
int RunWindow(const WindowOptions& options, const std::string& executable);

class WindowHost : public Host {
 public:
  WindowHost(const WindowOptions& options, std::string gameDirectory);
  bool Open(std::string& error);
  // After the program's end: keeps its last screen in view, the title
  // saying that the game has ended, until a key or the window's close.
  void HoldEndScreen();
  // What the player changed in the window in play, for the settings file:
  // ("fullscreen", "yes"/"no") and ("size", "WIDTHxHEIGHT") when they
  // differ from how it opened.
  std::vector<std::pair<std::string, std::string>> ChangedSettings() const;

  Ticks Now() override;
  std::int64_t TimeOfDay(Ticks moment) override;
  void WaitUntil(Ticks moment) override;
  void PollKeyboard() override;
  void KeyboardEmpty() override;
  void Present() override;
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override;
  void SpeakerStopped(Ticks moment) override;
  [[noreturn]] void Exit(int status) override;

 private:
  void HandleEvents();
  void HandleEvent(const SDL_Event& event);
  static void Deliver(const std::vector<std::string>& keys);
  // Real time since the start; the program's time is clock_'s.
  Ticks RealTime() const;
  // Sleeps until real time `moment`.
  void SleepUntil(Ticks moment);
  // Blocks until an event may have come, at most `ms` milliseconds.
  void WaitForEvents(int ms);
  void PresentIfChanged();
  void SaveScreenshot();
  bool IsScreenshotKey(const SDL_Keysym& key) const;
  // Shows the pointer when it moves, hides it when it has rested a while.
  void PointerMoved();
  void HidePointerAtRest();
  // Ends the program from outside (the window closed, Ctrl+C).
  [[noreturn]] void Stop();
  // At the moments a replay can find again (a keyboard read, a wait): stops
  // when the window was closed.
  void CheckQuit();

  WindowOptions options_;
  std::string gameDirectory_;
  WindowVideo video_;
  WindowAudio audio_;
  bool audioOpen_ = false;
  int eventDescriptor_ = -1;
  Typematic typematic_;
  bool lastKeyDownRepeated_ = false;
  // The last key pressed that types through text input, and its modifiers,
  // for a character the game cannot read (key_positions.h); and whether that
  // text belongs to a key that has already typed (a mapped one).
  int textKey_ = 0;
  Uint16 textModifiers_ = 0;
  bool textTaken_ = false;

  bool openedFullscreen_ = false;
  int openedWidth_ = 0, openedHeight_ = 0;
  bool pointerShown_ = true;
  Ticks pointerMovedAt_ = 0;

  std::int64_t startNanoseconds_ = 0;   // the monotonic clock at start
  Ticks startTicksOfDay_ = 0;           // the time of day then
  ModelClock clock_{kCatchUpLimit};

  bool quitRequested_ = false;
  BusyPollDetector busyPoll_;
  std::uint64_t presentedChanges_ = ~std::uint64_t{0};
  bool windowDirty_ = true;
  Ticks lastPresent_ = 0;
  Ticks lastWaitEnd_ = 0;
};
