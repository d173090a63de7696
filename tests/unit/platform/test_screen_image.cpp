// The font, and the screen as a picture and as text.
#include <string>

#include "platform/display.h"
#include "platform/screen_image.h"
#include "tests/support/test_host.h"

namespace {

using ScreenImageTest = PlatformTest;

std::string Line(const std::string& text, int row) {
  std::size_t start = 0;
  for (int r = 1; r < row; ++r) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(ScreenImageTest, FontHasEveryGlyph) {
  for (int code = 0; code < 256; ++code) {
    int set = 0;
    for (const std::uint8_t row : Font8x8()[static_cast<std::size_t>(code)]) set += row != 0;
    const bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
    EXPECT_EQ(set == 0, blank) << std::hex << code;
  }
}

// Each row of a solid triangle pointing right starts at the left edge; the
// rows grow to the middle and shrink again. ◄ is its mirror image.
TEST_F(ScreenImageTest, TrianglesPointSideways) {
  for (const int code : {0x10, 0x11}) {
    const auto& glyph = Font8x8()[static_cast<std::size_t>(code)];
    int widest = 0, widestRow = -1, previous = 0;
    bool shrinking = false;
    for (int r = 0; r < 8; ++r) {
      std::uint8_t row = glyph[static_cast<std::size_t>(r)];
      if (code == 0x11) {
        // Mirrored within the seven columns the font uses: bit b to bit 8 - b.
        EXPECT_EQ(row & 1, 0) << "row " << r << " of " << code;
        std::uint8_t mirrored = 0;
        for (int b = 1; b < 8; ++b) mirrored = static_cast<std::uint8_t>(mirrored | (((row >> b) & 1) << (8 - b)));
        row = mirrored;
      }
      int width = 0;
      while (width < 8 && (row & (0x80 >> width))) ++width;
      EXPECT_EQ(row, static_cast<std::uint8_t>(0xFF00 >> width)) << "row " << r << " of " << code << " is not solid from the left";
      if (width < previous) shrinking = true;
      if (shrinking) {
        EXPECT_LE(width, previous) << code;
      }
      if (width > widest) widest = width, widestRow = r;
      previous = width;
    }
    EXPECT_GE(widest, 5) << code;
    EXPECT_TRUE(widestRow > 1 && widestRow < 6) << code;
  }
}

TEST_F(ScreenImageTest, Cp437ToUtf8) {
  const std::pair<int, const char*> cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x10, "►"}, {0x11, "◄"}, {0x1F, "▼"}, {0x20, " "}, {0x41, "A"},
      {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xA9, "⌐"}, {0xB0, "░"}, {0xC9, "╔"},
      {0xDB, "█"}, {0xE0, "α"}, {0xE1, "ß"}, {0xEC, "∞"}, {0xF0, "≡"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(Cp437ToUtf8(static_cast<std::uint8_t>(code)), text) << code;
}

TEST_F(ScreenImageTest, TextModeScreenText) {
  std::string text = ScreenText(display);  // the start screen: 80 columns
  EXPECT_EQ(Line(text, 1), std::string(80, ' '));
  SetScreenMode(13);
  SetScreenMode(0);
  PrintAt("\x10Hi", 2, 3);
  display.textCells[(2 * kMaxColumns + 1) * 2] = 0;  // a NUL in row 3, column 2
  text = ScreenText(display);
  int lines = 0;
  for (const char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 25);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(Line(text, 2), "  ►Hi" + std::string(35, ' '));
  EXPECT_EQ(Line(text, 3), std::string(40, ' '));
}

TEST_F(ScreenImageTest, GraphicsScreenTextMatchesGlyphs) {
  SetScreenMode(13);
  SetColour(12);
  PrintAt("\x10Score", 1, 1);
  SetColour(4);
  PrintAt("x", 1, 8);           // any one colour reads back
  FillBox(80, 0, 87, 7, 9);     // a solid cell: the full block
  FillBox(88, 0, 95, 7, 9);
  SetPixel(90, 3, 10);          // two colours: no glyph
  FillBox(96, 0, 103, 3, 2);    // the upper half block
  SetPixel(104, 0, 1);          // one pixel: no glyph
  EXPECT_EQ(Line(ScreenText(display), 1), "►Score x  █?▀?" + std::string(26, ' '));

  // Every code reads back as itself, but for the blanks, which read as " ".
  ClearScreen();
  for (int code = 0; code < 256; ++code) {
    Locate(static_cast<float>(code / 40 + 1), static_cast<float>(code % 40 + 1));
    PrintText(std::string(1, static_cast<char>(code)));
  }
  const std::string text = ScreenText(display);
  std::string expected;
  for (int code = 0; code < 256; ++code) {
    expected += code == 0 || code == 0xFF ? " " : Cp437ToUtf8(static_cast<std::uint8_t>(code));
    if (code % 40 == 39) expected += '\n';
  }
  EXPECT_EQ(text.substr(0, expected.size()), expected);
}

TEST_F(ScreenImageTest, GraphicsRender) {
  SetScreenMode(13);
  SetPixel(5, 7, 200);
  WritePort(0x3C8, 200);
  for (const int v : {63, 32, 1}) WritePort(0x3C9, v);
  const IndexedImage image = RenderScreen(display);
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 200);
  ASSERT_EQ(image.pixels.size(), 64000u);
  ASSERT_EQ(image.palette.size(), 256u);
  EXPECT_EQ(image.pixels[7 * 320 + 5], 200);
  EXPECT_EQ(image.pixels[0], 0);
  EXPECT_EQ(image.palette[200], (std::array<std::uint8_t, 3>{255, 130, 4}));
  EXPECT_EQ(image.palette[6], (std::array<std::uint8_t, 3>{170, 85, 0}));
}

TEST_F(ScreenImageTest, TextRender) {
  EXPECT_EQ(RenderScreen(display).width, 640);  // the start screen
  SetScreenMode(13);
  SetScreenMode(0);
  SetColour(7, 12);
  ClearScreen();  // red all over
  IndexedImage image = RenderScreen(display);
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 200);
  ASSERT_EQ(image.palette.size(), 16u);
  EXPECT_EQ(image.palette[4], (std::array<std::uint8_t, 3>{170, 0, 0}));
  for (const std::uint8_t p : image.pixels) ASSERT_EQ(p, 4);

  SetColour(30, 1);  // yellow on blue, blinking: shown steady
  PrintAt("\xDB", 2, 3);  // the full block: every pixel foreground
  SetColour(14, 1);
  PrintAt(" ", 3, 3);
  image = RenderScreen(display);
  EXPECT_EQ(image.pixels[8 * 320 + 16], 14);
  EXPECT_EQ(image.pixels[15 * 320 + 23], 14);
  EXPECT_EQ(image.pixels[16 * 320 + 16], 1);
  EXPECT_EQ(image.pixels[8 * 320 + 15], 4);

  // A glyph: its set pixels in the foreground, the rest in the background.
  PrintAt("A", 1, 1);
  image = RenderScreen(display);
  const auto& glyph = Font8x8()['A'];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool set = glyph[static_cast<std::size_t>(y)] & (0x80 >> x);
      ASSERT_EQ(image.pixels[static_cast<std::size_t>(y * 320 + x)], set ? 14 : 1) << x << "," << y;
    }
  }
}

TEST_F(ScreenImageTest, Widen6) {
  EXPECT_EQ(Widen6(0), 0);
  EXPECT_EQ(Widen6(63), 255);
  EXPECT_EQ(Widen6(42), 170);
  EXPECT_EQ(Widen6(21), 85);
}

}  // namespace
