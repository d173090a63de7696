// The modelled screen as a picture and as text, the way the front ends and
// the script runner show and read it back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display.h"

struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // palette indexes, row by row
  std::vector<std::array<std::uint8_t, 3>> palette;  // 8-bit components
};

// A 6-bit palette component widened to 8 bits (v * 4 + v div 16).
inline std::uint8_t Widen6(std::uint8_t v) { return static_cast<std::uint8_t>(v * 4 + v / 16); }

// Mode 13: the 320x200 pixels with the whole current palette. Text mode: the
// cells drawn with the font, 8x8 pixels each, with the sixteen text colours.
IndexedImage RenderScreen(const DisplayState& state);

// The 25 text rows as UTF-8, each ended by a line feed, trailing blanks
// kept. In mode 13 each cell is matched against the font's glyphs in any one
// foreground colour on black; a cell matching none reads as '?'.
std::string ScreenText(const DisplayState& state);

// One code page 437 character as UTF-8 (NUL as a blank).
std::string Cp437ToUtf8(std::uint8_t code);
