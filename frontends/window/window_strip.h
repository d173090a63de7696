// The line that shows a steered replay in the window: where it stands and
// its length, the speed or "paused", and the keys. Drawn with the PC's
// 8x8 font over the window's bottom border, or over the screen's bottom
// rows where the screen fills the window, and only into the window: the
// modelled screen (screenshots, --end-shot) keeps the game's own pixels.
// No SDL here, so that it can be tested as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/common/screen/sharp_scaler.h"

// The ink and the band behind it, 0xFFRRGGBB: the PC's light grey on black.
inline constexpr std::uint32_t kStripInk = 0xFFAAAAAA;
inline constexpr std::uint32_t kStripBackground = 0xFF000000;

// `text` (a deck's StripText) shortened to at most `columns` characters:
// the keys dropped from the last (whole ones, at their ", "), then all of
// them, then the length (" / m:ss.hh"); what remains is cut.
std::string FitStripText(const std::string& text, int columns);

struct StripLayout {
  std::string text;   // as it fits
  int scale = 1;      // each font pixel is scale x scale window pixels
  ScreenRect band;    // the black band, the window's whole width
  int textX = 0, textY = 0;
  bool inBorder = false;  // below the screen; otherwise over its bottom rows
};

// Where the line goes in a window of `width` x `height` output pixels
// whose screen is at `screen`. The letters are as large as the screen's own
// pixels (a whole factor of them, at least 1) as long as the whole line
// fits the width; a line that does not fit at 1 is shortened.
StripLayout LayoutStrip(const std::string& text, int width, int height, const ScreenRect& screen);

// The text's pixels at one pixel a font pixel: text.size() * 8 by 8,
// kStripInk on kStripBackground, row by row. A character outside ASCII
// is shown as '?'.
void DrawStripText(const std::string& text, std::vector<std::uint32_t>& pixels);

// What a deck's state shows in the window, or "" for no strip; the
// window's own lines when the replay has been handed over, for the few
// seconds the strip stays after that.
struct StripState {
  bool steered = false;   // a replay is steered (the deck exists)
  bool live = false;      // it was taken over or ran out
  bool takenOver = false;
  bool rewound = false;   // a live game of the player's, rewound
  bool recent = false;    // the deck changed a few seconds ago or less
  std::string deckText;   // its StripText()
  std::string position;   // its position as TimeText()
};
std::string StripTextFor(const StripState& state);
