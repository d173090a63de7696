// The SDL2 window front end: the modelled PC in real time (RealTimeHost)
// with SDL's events, window and sound. Waits sleep on the monotonic clock
// to the nanosecond, and a busy poll's wait for input waits on the window's
// connection, so the program never burns a core.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontends/window/window_options.h"
#include "frontends/common/keys/key_positions.h"
#include "frontends/common/real_time/real_time_host.h"
#include "frontends/window/window_audio.h"
#include "frontends/window/window_video.h"

class WindowHost : public RealTimeHost {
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

 protected:
  Ticks RealTime() const override;
  void SleepUntil(Ticks moment, bool forInput) override;
  void PumpEvents() override;
  bool FrameStale() override;
  void ShowFrame() override;
  void SoundQueued(Ticks now, Ticks start, const SpeakerItem& item) override;
  void SoundStopped(Ticks moment) override;

 private:
  // window_events.cpp: SDL's events in play.
  void HandleEvent(const SDL_Event& event);
  // A key from its key-down to its keystrokes, which for a key that types
  // text come in the text input event after it.
  void KeyDown(const SDL_KeyboardEvent& event);
  void TextInput(const char* text);
  // The window's own events, in play and on the end screen alike: its
  // focus, exposure and size, and the pointer. True when `event` was one.
  bool WindowsOwnEvent(const SDL_Event& event);
  // The window's own keys, in play and on the end screen alike: Alt+Enter,
  // the screenshot keys and the modifiers, which type nothing. True when
  // `key` was one (and was done).
  bool WindowsOwnKey(const SDL_Keysym& key);
  // Blocks until an event may have come, at most `ms` milliseconds.
  void WaitForEvents(int ms);
  void SaveScreenshot();
  // The steering strip's line as it should stand now, "" for none.
  std::string StripNow();
  // Whether the strip's line is due to be drawn anew (at most a few times
  // a second).
  bool StripStale();
  // Shows the pointer when it moves, hides it when it has rested a while.
  void PointerMoved();
  void HidePointerAtRest();

  WindowOptions options_;
  std::string gameDirectory_;
  WindowVideo video_;
  WindowAudio audio_;
  int eventDescriptor_ = -1;
  // A key that types text waits for that text here, from its key-down to
  // the text input event after it.
  struct TextKey {
    enum class State { None, Awaiting, Swallow } state = State::None;
    int position = 0;
    KeyModifiers modifiers;
    bool released = false;
  } textKey_;

  bool openedFullscreen_ = false;
  int openedWidth_ = 0, openedHeight_ = 0;
  bool pointerShown_ = true;
  Ticks pointerMovedAt_ = 0;
  bool windowDirty_ = true;
  std::string stripShown_;
  std::uint64_t deckChanges_ = 0;
  Ticks deckChangedAt_ = 0;  // real time
  Ticks stripLookedAt_ = 0;  // real time
  std::int64_t startNanoseconds_ = 0;  // the monotonic clock at start
};
