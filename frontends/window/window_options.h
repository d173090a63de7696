// The window's options: what the command line and the settings file may
// set of the window on top of what every run takes.
#pragma once

#include <string>
#include <vector>

#include "frontends/common/keys/key_positions.h"
#include "frontends/common/run/run_options.h"

// The key repeat a player may set (--repeat MS,RATE).
inline constexpr int kMinRepeatDelayMs = 100;
inline constexpr int kMaxRepeatDelayMs = 2000;
inline constexpr double kMinRepeatPerSecond = 1;
inline constexpr double kMaxRepeatPerSecond = 50;

// What the window needs on top. Each option but the files may also come
// from the settings file, by the same name without the dashes.
struct WindowOptions {
  RunOptions common;  // script unused; directory empty: the default home
  bool fullscreen = false;
  int scale = 0;  // window of scale*320 by scale*240; 0: 960x720, or `width` by `height`
  int width = 0, height = 0;  // a window of this inside size, when not 0 (the settings' "size")
  bool squarePixels = false;
  int repeatDelayMs = 500;         // the PC's power-on typematic delay
  double repeatPerSecond = 10.9;   // and rate
  bool rawSpeaker = false;
  bool mute = false;
  int volume = 50;  // 0-100
  // Keys by their places (key_positions.h): what some of them type instead
  // of their own, and those that save a screenshot. Settings only.
  KeyMap keys;
  std::vector<int> screenshotKeys = {key_position::kPrintScreen, key_position::kF12};
  // The key that turns the live game into a paused replay of itself, to be
  // rewound and taken over (settings only); 0: none, so that every key of
  // the original stays the game's.
  int rewindKey = 0;
  bool noSettings = false;  // --no-settings: the settings file is neither read nor written
  // The settings the command line gave ("scale", "fullscreen", ...), which
  // the settings file does not change.
  std::vector<std::string> given;
  bool Given(const std::string& name) const;
};

// One of the window's valued options from its text, the command line's or
// the settings file's: "scale", "volume" or "repeat". False with the one
// line that says what it takes in `why` (also for any other name).
bool SetWindowValue(const std::string& name, const std::string& value, WindowOptions& options, std::string& why);
