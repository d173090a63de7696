/*
 * Turns a display state into a palette picture or into UTF-8 text. RenderScreen copies the pixels
 * of mode 13 and draws text cells with the font. ScreenText takes the codes straight from the
 * cells in text mode, but in mode 13 has to find the character whose glyph the pixels form. That
 * search uses a table built from the font on first use and kept for later calls.
 */
#include "platform/screen_image.h"

#include <unordered_map>

namespace {

// Two bytes a cell, the character and then its attribute. Rows lie kMaxColumns cells apart even
// when state.columns is smaller, so a row's offset must not be worked out from state.columns.
constexpr int kCellStride = kMaxColumns * 2;

// Unicode of the code page 437 pictures below 20h (NUL shown as a blank).
constexpr char32_t kLowCodes[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Unicode of code page 437 from 80h on.
constexpr char32_t kHighCodes[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

char32_t Cp437ToUnicode(std::uint8_t code) {
  if (code < 0x20) return kLowCodes[code];
  if (code == 0x7F) return 0x2302;
  if (code >= 0x80) return kHighCodes[code - 0x80];
  return code;
}

// Three bytes are enough because the tables hold nothing above FFFFh. The full block, 2588h,
// becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The first row ends up in the highest byte. All 64 pixels fit, so two keys are equal only when
// the bitmaps are.
std::uint64_t BitmapKey(const std::array<std::uint8_t, 8>& rows) {
  std::uint64_t key = 0;
  for (const std::uint8_t r : rows) key = (key << 8) | r;
  return key;
}

// From a cell's set pixels to the character they show. Where several
// characters share a bitmap, the first of printable ASCII, then the upper
// half, then the pictures below 20h, 7Fh and NUL wins, so an empty cell
// reads as a blank and a solid one as a full block.
const std::unordered_map<std::uint64_t, std::uint8_t>& GlyphCodes() {
  static const std::unordered_map<std::uint64_t, std::uint8_t> codes = [] {
    std::unordered_map<std::uint64_t, std::uint8_t> m;
    const auto add = [&m](int code) {
      // emplace leaves a key that is already there alone, so the order of the calls below decides
      // which code a shared bitmap gets.
      m.emplace(BitmapKey(Font8x8()[static_cast<std::size_t>(code)]), static_cast<std::uint8_t>(code));
    };
    for (int c = 32; c <= 126; ++c) add(c);
    for (int c = 128; c <= 255; ++c) add(c);
    for (int c = 1; c <= 31; ++c) add(c);
    add(127);
    add(0);
    return m;
  }();
  return codes;
}

// The character an 8x8 cell of the graphics mode shows: its non-zero pixels
// must all have one colour and form a glyph of the font.
std::string GraphicsCellText(const DisplayState& state, int row, int column) {
  // row and column count cells, not pixels: row 2, column 3 starts at 2 * 8 * 320 + 3 * 8 = 5144.
  const std::uint8_t* p = state.pixels.data() + row * 8 * kScreenWidth + column * 8;
  std::array<std::uint8_t, 8> bits{};
  int colour = 0;
  for (int r = 0; r < 8; ++r, p += kScreenWidth) {
    for (int c = 0; c < 8; ++c) {
      if (p[c] == 0) continue;
      // colour is 0 until the first set pixel, which fixes it for the rest of the cell.
      if (colour != 0 && p[c] != colour) return "?";
      colour = p[c];
      // The leftmost pixel goes to the highest bit, the order in which RenderScreen reads the
      // font's rows; the keys would not match otherwise.
      bits[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(bits[static_cast<std::size_t>(r)] | (0x80 >> c));
    }
  }
  const auto& codes = GlyphCodes();
  const auto found = codes.find(BitmapKey(bits));
  return found == codes.end() ? "?" : Cp437ToUtf8(found->second);
}

}  // namespace

std::string Cp437ToUtf8(std::uint8_t code) {
  std::string out;
  AppendUtf8(out, Cp437ToUnicode(code));
  return out;
}

IndexedImage RenderScreen(const DisplayState& state) {
  IndexedImage image;
  image.height = kScreenHeight;
  if (state.mode == 13) {
    image.width = kScreenWidth;
    image.pixels.assign(state.pixels.begin(), state.pixels.begin() + kScreenWidth * kScreenHeight);
    for (const Rgb6& c : state.palette) image.palette.push_back({Widen6(c.red), Widen6(c.green), Widen6(c.blue)});
    return image;
  }
  // Text mode: the sixteen text colours; blinking text is shown steady.
  image.width = state.columns * 8;
  image.pixels.resize(static_cast<std::size_t>(image.width) * kScreenHeight);
  for (int i = 0; i < 16; ++i) {
    const Rgb6& c = state.palette[static_cast<std::size_t>(i)];
    image.palette.push_back({Widen6(c.red), Widen6(c.green), Widen6(c.blue)});
  }
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < state.columns; ++column) {
      const std::uint8_t* cell = &state.textCells[static_cast<std::size_t>(row * kCellStride + column * 2)];
      const auto& glyph = Font8x8()[cell[0]];
      const auto foreground = static_cast<std::uint8_t>(cell[1] & 0x0F);
      // Bit 7, the blink flag, is masked off, which leaves backgrounds 0 to 7. Attribute 9Eh gives
      // foreground 14 on background 1.
      const auto background = static_cast<std::uint8_t>((cell[1] >> 4) & 0x07);
      for (int r = 0; r < 8; ++r) {
        std::uint8_t* out = &image.pixels[static_cast<std::size_t>((row * 8 + r) * image.width + column * 8)];
        for (int c = 0; c < 8; ++c) out[c] = (glyph[static_cast<std::size_t>(r)] & (0x80 >> c)) ? foreground : background;
      }
    }
  }
  return image;
}

// A character takes one to three bytes, so a byte offset in the result is not a column. Line feeds
// mark row ends only: a cell holding code 10 comes out as its picture, 25D9h.
std::string ScreenText(const DisplayState& state) {
  std::string text;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < state.columns; ++column) {
      if (state.mode == 13) {
        // Needs state.columns to be at most 40 here, since a row of pixels holds 40 cells of 8.
        text += GraphicsCellText(state, row, column);
      } else {
        text += Cp437ToUtf8(state.textCells[static_cast<std::size_t>(row * kCellStride + column * 2)]);
      }
    }
    text += '\n';
  }
  return text;
}
