/*
 * Chooses, places and draws the line of text shown with a steered replay. StripTextFor picks the
 * words from the deck's state, LayoutStrip finds a scale and has FitStripText shorten what is
 * still too wide, and DrawStripText turns the result into pixels at scale 1, to be enlarged by the
 * layout's scale. Nothing is kept between calls.
 */
#include "frontends/window/window_strip.h"

#include <algorithm>

#include "platform/display.h"

namespace {

constexpr int kGlyph = 8;
constexpr char kFieldGap[] = "  ";
constexpr char kItemGap[] = ", ";

std::vector<std::string> Split(const std::string& text, const std::string& gap) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(gap, from)) != std::string::npos; from = at + gap.size()) {
    parts.push_back(text.substr(from, at - from));
  }
  // The rest after the last gap is a part too, so a text without a gap, even an empty one, gives
  // exactly one part.
  parts.push_back(text.substr(from));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, const std::string& gap) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += gap;
    text += part;
  }
  return text;
}

}  // namespace

std::string FitStripText(const std::string& text, int columns) {
  const std::size_t most = static_cast<std::size_t>(std::max(columns, 0));
  if (text.size() <= most) return text;
  // The position and length, the speed, then the keys.
  std::vector<std::string> fields = Split(text, kFieldGap);
  std::vector<std::string> keys;
  // The last field counts as keys only when two others stand before it; a shorter line goes
  // straight to losing its length.
  if (fields.size() > 2) {
    keys = Split(fields.back(), kItemGap);
    fields.pop_back();
  }
  auto compose = [&] {
    std::vector<std::string> all = fields;
    if (!keys.empty()) all.push_back(Join(keys, kItemGap));
    return Join(all, kFieldGap);
  };
  std::string fitted = compose();
  while (fitted.size() > most && !keys.empty()) {
    keys.pop_back();
    fitted = compose();
  }
  if (fitted.size() > most && !fields.empty()) {
    // For example "0:12.00 / 3:45.00" becomes "0:12.00"; the fields after it stay.
    const std::size_t length = fields.front().find(" / ");
    if (length != std::string::npos) fields.front().erase(length);
    fitted = compose();
  }
  if (fitted.size() > most) fitted.resize(most);
  return fitted;
}

StripLayout LayoutStrip(const std::string& text, int width, int height, const ScreenRect& screen) {
  StripLayout layout;
  const auto fits = [&](int scale) {
    // Widened to long before multiplying, as the text may be of any length.
    return static_cast<long>(text.size()) * kGlyph * scale <= static_cast<long>(width);
  };
  // The whole line decides the scale: with a screen 720 high (200 rows) in a window 960 wide it
  // starts at 3, where 40 characters just fit; 41 would need 984, so they go to 2.
  int scale = std::max(1, screen.h / kScreenHeight);
  while (scale > 1 && !fits(scale)) --scale;
  layout.scale = scale;
  const int columns = width / (kGlyph * scale);
  layout.text = FitStripText(text, columns);
  // A font pixel of space above and below the letters.
  const int bandHeight = std::min(height, (kGlyph + 2) * scale);
  // With the screen at y 40, 720 high, in a window of 800, the border is 40. At scale 3 the band
  // is 30 high, so it goes inside, at 765, and the letters start at 768.
  const int border = height - (screen.y + screen.h);
  layout.inBorder = border >= bandHeight;
  const int bandY = layout.inBorder ? screen.y + screen.h + (border - bandHeight) / 2 : height - bandHeight;
  layout.band = ScreenRect{0, bandY, width, bandHeight};
  const int textWidth = static_cast<int>(layout.text.size()) * kGlyph * scale;
  layout.textX = std::max(0, (width - textWidth) / 2);
  layout.textY = bandY + (bandHeight - kGlyph * scale) / 2;
  return layout;
}

void DrawStripText(const std::string& text, std::vector<std::uint32_t>& pixels) {
  const std::size_t width = text.size() * kGlyph;
  // Every pixel is reset here, so the loops below need to set only the ink and nothing of an
  // earlier text remains.
  pixels.assign(width * kGlyph, kStripBackground);
  const auto& font = Font8x8();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned first: a plain char may be negative, which would index before the font's start.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || c < 0x20) c = '?';
    const auto& glyph = font[c];
    for (int row = 0; row < kGlyph; ++row) {
      for (int column = 0; column < kGlyph; ++column) {
        // The top bit of a font row is its leftmost pixel.
        if ((glyph[static_cast<std::size_t>(row)] & (0x80 >> column)) != 0) {
          pixels[static_cast<std::size_t>(row) * width + i * kGlyph + static_cast<std::size_t>(column)] = kStripInk;
        }
      }
    }
  }
}

std::string StripTextFor(const StripState& state) {
  if (!state.steered) return "";
  // Until the replay goes live, `recent` plays no part and the deck's text stays up.
  if (!state.live) return state.deckText;
  if (!state.recent) return "";
  // A rewound game's best score goes to the player's file where it beats
  // the one there: the one thing a player about to play on must know.
  if (state.takenOver && state.rewound) return state.position + "  taken over: a best score beating yours is kept";
  return state.position + (state.takenOver ? "  taken over: the keys play the game"
                                           : "  the replay has ended: the keys play the game");
}
