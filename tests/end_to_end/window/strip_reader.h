// The strip of a steered replay read back from the window's pixels, letter
// by letter against the PC's font.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "frontends/common/screen/sharp_scaler.h"
#include "frontends/window/window_strip.h"
#include "platform/display.h"
#include "tests/end_to_end/window/window_driver.h"

namespace xvfb {

// The strip's line as the window shows it, read cell by cell against the
// PC's font where the window puts a line of that many letters; "" when no
// line is there. Every pixel of the band must be the strip's ink or its
// black, so a line drawn into the screen, blended or misplaced, reads as
// none.
inline std::string ReadStrip(const Rgb& window, bool squarePixels) {
  static const std::map<std::array<std::uint8_t, 8>, char> glyphs = [] {
    std::map<std::array<std::uint8_t, 8>, char> map;
    for (int c = 0x7E; c >= 0x20; --c) map[Font8x8()[static_cast<std::size_t>(c)]] = static_cast<char>(c);
    return map;
  }();
  const std::uint32_t ink = kStripInk & 0xFFFFFF, black = kStripBackground & 0xFFFFFF;
  const ScreenRect screen = LayoutFor(window.width, window.height, squarePixels).target;
  for (int length = window.width / 8; length >= 1; --length) {
    const StripLayout strip = LayoutStrip(std::string(static_cast<std::size_t>(length), 'x'), window.width,
                                          window.height, screen);
    if (static_cast<int>(strip.text.size()) != length) continue;
    const int s = strip.scale;
    bool band = true;
    for (int y = strip.band.y; y < strip.band.y + strip.band.h && band; ++y) {
      for (int x = 0; x < window.width && band; ++x) {
        const std::uint32_t p = window.At(x, y);
        const bool inText = x >= strip.textX && x < strip.textX + length * 8 * s && y >= strip.textY &&
                            y < strip.textY + 8 * s;
        band = inText ? (p == ink || p == black) : p == black;
      }
    }
    if (!band) continue;
    std::string text;
    for (int cell = 0; cell < length; ++cell) {
      std::array<std::uint8_t, 8> glyph{};
      for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
          if (window.At(strip.textX + (cell * 8 + column) * s, strip.textY + row * s) == ink) {
            glyph[static_cast<std::size_t>(row)] |= static_cast<std::uint8_t>(0x80 >> column);
          }
        }
      }
      const auto found = glyphs.find(glyph);
      if (found == glyphs.end()) break;
      text += found->second;
    }
    // Blank cells either side read as spaces: a longer line is tried first.
    if (static_cast<int>(text.size()) == length) {
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    }
  }
  return "";
}

// Reads the strip until `ready` says yes; the last line read in `last`.
inline bool StripWhen(WindowGame& game, bool squarePixels, const std::function<bool(const std::string&)>& ready,
               std::string& last) {
  const auto start = Clock::now();
  for (;;) {
    last = ReadStrip(game.Grab(), squarePixels);
    if (ready(last)) return true;
    if (SecondsSince(start) > kTimeout) return false;
    Sleep(0.05);
  }
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
inline std::string Position(const std::string& strip) { return strip.substr(0, strip.find(' ')); }
// Standing paused at the end: its position its length.
inline bool AtEnd(const std::string& strip) {
  return Has(strip, "  end  ") && Has(strip, " / ") &&
         Position(strip) == strip.substr(strip.find(" / ") + 3, Position(strip).size());
}

}  // namespace xvfb
