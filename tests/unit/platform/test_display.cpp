// The modelled VGA display: modes, printing, pixels, image blocks, palette.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/screen_image.h"
#include "tests/support/test_host.h"

namespace {

// The tests here drive the modelled display through its public calls, then check the shared global
// display state, either directly or through readers such as ScreenRow and GetPixel. Expected
// failures run inside FatalMessageOf. Where cases follow a failure, ResetPlatform comes next and
// the mode is entered again, because the reset returns the display to its start state.
// PrintingTest builds on this fixture and repeats its tests in text mode and in mode 13.
class DisplayTest : public PlatformTest {
 protected:
  // The 40-column screens the game uses: mode 13, or the text mode entered
  // from it.
  static void EnterMode(int mode) {
    // The start screen is already mode 0 but has 80 columns. Text mode takes over the 40 columns
    // of the graphics mode it follows, so mode 13 has to come first for both choices.
    SetScreenMode(13);
    if (mode == 0) SetScreenMode(0);
  }

  // Reads the frame memory directly with zero-based coordinates and no range check, so x = 320
  // would give the first pixel of the next row. GetPixel, by contrast, answers -1 off the screen.
  static int Pixel(int x, int y) { return display.pixels[static_cast<std::size_t>(y * kScreenWidth + x)]; }
  // Each cell is two bytes, with the attribute second. Rows are kMaxColumns cells apart even when
  // only 40 columns are shown, so display.columns must not be used as the stride.
  static int Attribute(int row, int column) {
    return display.textCells[static_cast<std::size_t>(((row - 1) * kMaxColumns + column - 1) * 2 + 1)];
  }
  // Checks the stored cursor, whose column can be 41 after a full row; CursorRow and CursorColumn
  // report that state differently, see FullRowCursor.
  static void ExpectCursor(int row, int column) {
    EXPECT_EQ(display.cursorRow, row);
    EXPECT_EQ(display.cursorColumn, column);
  }
};

TEST_F(DisplayTest, ConversionRoundsHalvesToEven) {
  const std::pair<float, int> integers[] = {
      {2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {-3.5f, -4}, {0.49f, 0}, {1.5f, 2},
      {32767.0f, 32767}, {32767.4f, 32767}, {-32768.0f, -32768}, {-32768.5f, -32768},
  };
  // The range is checked after rounding: 32767.4 becomes 32767 and passes, and -32768.5 goes to
  // the even -32768 and passes too.
  for (const auto& [value, result] : integers) EXPECT_EQ(ToInteger(value), result) << value;
  // 32767.5 rounds to the even 32768, one past the 16-bit range, so it already overflows. NaN has
  // no integer value and ends the same way.
  for (const float value : {32767.5f, 32768.0f, -32769.0f, 1e10f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(FatalMessageOf([value] { ToInteger(value); }), "Overflow") << value;
    ResetPlatform();
  }

  // Coordinates keep the low 16 bits of the rounded 32-bit value.
  const std::pair<float, int> coordinates[] = {
      {2.5f, 2}, {-1.0f, -1}, {40000.0f, -25536}, {65536.0f, 0}, {65541.0f, 5}, {70000.5f, 4464},
      {-32769.0f, 32767}, {-2147483648.0f, 0}, {2147483520.0f, -128},
      // Beyond 32 bits the conversion gives the "indefinite" 80000000h.
      {1e10f, 0}, {std::numeric_limits<float>::infinity(), 0},
  };
  // Coordinates wrap where ToInteger fails: 40000 - 65536 = -25536, and 70000.5 rounds to 70000,
  // which leaves 4464. 2147483520 is 7FFFFF80h, whose low word FF80h is -128.
  for (const auto& [value, result] : coordinates) EXPECT_EQ(ToCoordinate(value), result) << value;
}

TEST_F(DisplayTest, ModeSwitches) {
  ExpectCursor(1, 1);
  EXPECT_EQ(display.mode, 0);
  EXPECT_EQ(display.columns, 80);
  EXPECT_EQ(display.palette, DefaultPalette());

  SetScreenMode(13);
  EXPECT_EQ(display.columns, 40);
  EXPECT_EQ(display.foreground, 15);
  SetPixel(10, 10, 4);
  // Selects palette entry 1, so the next data write sets its red part. The pixel, this colour and
  // the cursor are the three traces that a real mode switch would wipe.
  WritePort(0x3C8, 1);
  WritePort(0x3C9, 5);
  Locate(3, 4);
  SetScreenMode(13.4f);  // the same mode: nothing happens
  EXPECT_EQ(Pixel(10, 10), 4);
  EXPECT_EQ(display.palette[1].red, 5);
  ExpectCursor(3, 4);

  SetScreenMode(0);
  EXPECT_EQ(display.columns, 40);  // the column count of the graphics mode left
  EXPECT_EQ(display.foreground, 7);
  EXPECT_EQ(display.textAttribute, 7);
  EXPECT_EQ(display.palette, DefaultPalette());
  ExpectCursor(1, 1);

  SetScreenMode(13);
  EXPECT_EQ(Pixel(10, 10), 0);  // a switch into mode 13 clears the frame
  // 12.5 rounds to the even 12, not to 13, so it is refused like the other unsupported modes.
  for (const float mode : {1.0f, 12.5f, -13.0f, 7.0f}) {
    EXPECT_EQ(FatalMessageOf([mode] { SetScreenMode(mode); }), "Illegal function call") << mode;
    ResetPlatform();
  }
}

// The printing rules hold alike in text mode and in mode 13.
class PrintingTest : public DisplayTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    // The base setup must come first, since EnterMode changes the state that it prepares.
    DisplayTest::SetUp();
    EnterMode(GetParam());
  }
};

TEST_P(PrintingTest, FitAndWrap) {
  const std::string text35(35, 'a');
  PrintAt(text35, 12, 10);  // 31 columns left on row 12: starts on row 13
  EXPECT_EQ(ScreenRow(12), "");
  EXPECT_EQ(ScreenRow(13), text35);
  // PrintAt ends with a new line, so the cursor goes to column 1 of the row below the text.
  ExpectCursor(14, 1);

  const std::string text40(40, 'b');
  PrintAt(text40, 5, 1);  // exactly fills the row: one new line, no empty row
  EXPECT_EQ(ScreenRow(5), text40);
  // After column 40 the move to the next row is still pending, and the closing new line uses it
  // up; otherwise the cursor would be on row 7.
  ExpectCursor(6, 1);

  PrintAt("0123456789", 7, 31);  // exactly the ten columns left
  EXPECT_EQ(ScreenRow(7), std::string(30, ' ') + "0123456789");
  // Eleven characters do not fit in the ten columns left, so the whole text moves to column 1 of
  // row 9 instead of being split.
  PrintAt("0123456789A", 8, 31);
  EXPECT_EQ(ScreenRow(8), "");
  EXPECT_EQ(ScreenRow(9), "0123456789A");

  PrintAt(std::string(41, 'c'), 15, 1);  // longer than a row: wraps
  EXPECT_EQ(ScreenRow(15), std::string(40, 'c'));
  EXPECT_EQ(ScreenRow(16), "c");
  ExpectCursor(17, 1);

  PrintLine("");  // only the new line
  ExpectCursor(18, 1);

  // PrintText leaves the cursor after the text; the fit rule applies too.
  Locate(20, 35);
  PrintText("xy");
  ExpectCursor(20, 37);
  // The cursor is at column 37, leaving columns 37 to 40. Six characters are too many, so they
  // start on row 21 and end with the cursor at column 7.
  PrintText("123456");  // 4 columns left
  EXPECT_EQ(ScreenRow(20), std::string(34, ' ') + "xy");
  EXPECT_EQ(ScreenRow(21), "123456");
  ExpectCursor(21, 7);
}

TEST_P(PrintingTest, FullRowCursor) {
  struct Case {
    int row, expectedRow;
  };
  // A full row leaves the stored column at 41, while the reported position is column 1 of the
  // following row. From rows 24 and 25 that is row 24, because printing goes on there after a
  // scroll.
  for (const Case c : {Case{5, 6}, Case{24, 24}, Case{25, 24}}) {
    Locate(static_cast<float>(c.row), 1);
    PrintText(std::string(40, 'x'));
    EXPECT_EQ(display.cursorColumn, 41);
    EXPECT_EQ(CursorRow(), c.expectedRow) << c.row;
    EXPECT_EQ(CursorColumn(), 1);
  }
  Locate(7, 3);
  EXPECT_EQ(CursorRow(), 7);
  EXPECT_EQ(CursorColumn(), 3);
}

TEST_P(PrintingTest, ScrollKeepsRow25) {
  // The new line after row 23 only moves the cursor to row 24, so nothing has scrolled before
  // "bottom" is printed.
  for (int row = 1; row <= 23; ++row) PrintAt("row " + std::to_string(row), static_cast<float>(row), 1);
  PrintAt("bottom", 25, 1);  // printed on row 25, whose new line scrolls rows 1-24
  EXPECT_EQ(display.scrolls, 1u);
  ExpectCursor(24, 1);
  EXPECT_EQ(ScreenRow(1), "row 2");
  EXPECT_EQ(ScreenRow(22), "row 23");
  EXPECT_EQ(ScreenRow(23), "");
  EXPECT_EQ(ScreenRow(25), "bottom");

  PrintAt("last", 24, 1);
  EXPECT_EQ(display.scrolls, 2u);
  ExpectCursor(24, 1);
  EXPECT_EQ(ScreenRow(1), "row 3");
  EXPECT_EQ(ScreenRow(23), "last");
  EXPECT_EQ(ScreenRow(24), "");
  EXPECT_EQ(ScreenRow(25), "bottom");

  // A text wrapping past row 24 scrolls once per row it needs.
  PrintAt(std::string(50, 'w'), 24, 1);
  // The first 40 characters fill row 24 and the wrap scrolls once; the other ten go on the new row
  // 24 and the closing new line scrolls again. That makes 2 + 2 = 4 and leaves the two parts on
  // rows 22 and 23.
  EXPECT_EQ(display.scrolls, 4u);
  EXPECT_EQ(ScreenRow(22), std::string(40, 'w'));
  EXPECT_EQ(ScreenRow(23), std::string(10, 'w'));
  EXPECT_EQ(ScreenRow(25), "bottom");
}

TEST_P(PrintingTest, PrintAtRoundsRowAndColumn) {
  PrintAt("two", 2.5f, 1);
  // Row 3.5 rounds to 4 and column 1.5 to 2, which explains the leading space expected on row 4.
  // Row 2.5 above goes down to 2, so row 3 stays empty.
  PrintAt("four", 3.5f, 1.5f);
  EXPECT_EQ(ScreenRow(2), "two");
  EXPECT_EQ(ScreenRow(3), "");
  EXPECT_EQ(ScreenRow(4), " four");
}

TEST_P(PrintingTest, LocateBounds) {
  Locate(25, 40);
  ExpectCursor(25, 40);
  // The limits apply to the rounded values: 25.5 becomes 26 and 0.5 becomes 0, both out of range.
  const std::pair<float, float> bad[] = {{0, 1}, {26, 1}, {1, 0}, {1, 41}, {25.5f, 1}, {0.5f, 1}, {-1, -1}};
  for (const auto& place : bad) {
    EXPECT_EQ(FatalMessageOf([&] { Locate(place.first, place.second); }), "Illegal function call")
        << place.first << "," << place.second;
    ResetPlatform();
    // The reset brings back the 80-column start screen, where column 41 would be valid, so the
    // 40-column mode must be entered again before the next case.
    EnterMode(GetParam());
  }
  // 40000 does not fit a 16-bit integer, so the conversion fails before the row limits are looked
  // at, which gives a different message.
  EXPECT_EQ(FatalMessageOf([] { Locate(40000, 1); }), "Overflow");
}

INSTANTIATE_TEST_SUITE_P(BothModes, PrintingTest, ::testing::Values(0, 13),
                         [](const ::testing::TestParamInfo<int>& info) { return "Mode" + std::to_string(info.param); });

TEST_F(DisplayTest, LocateOnTheStartScreenHas80Columns) {
  Locate(1, 80);
  PrintText("x");
  // Row 1 holds 79 spaces and the x, 80 characters, and the 81st character of the screen text is
  // the line end.
  EXPECT_EQ(ScreenText(display).substr(0, 81), std::string(79, ' ') + "x\n");
}

TEST_F(DisplayTest, TextAttributes) {
  EnterMode(0);
  struct Case {
    std::optional<float> foreground, background;
    int attribute;
  };
  const Case cases[] = {
      {7, 0, 0x07},  {15, 1, 0x1F}, {20, 0, 0x84}, {31, 15, 0xFF},
      {7, 12, 0x47},  // backgrounds 8-15 show 8 lower
      {14, {}, 0x4E},  // the background stays
      {{}, 2, 0x2E},  // the foreground stays
      {2.5f, 3.5f, 0x42},
  };
  for (const Case& c : cases) {
    // The cases must run in this order, as an absent value keeps what the previous case set. The
    // low four bits hold the foreground, the next three the background modulo 8, and the top bit
    // is set for foregrounds from 16: 20 on 0 gives 80h + 4 = 84h.
    SetColour(c.foreground, c.background);
    EXPECT_EQ(display.textAttribute, c.attribute);
  }
  // Printed text and scrolled-in rows take the attribute; earlier text keeps
  // its own.
  SetColour(7, 12);
  PrintAt("a", 24, 1);
  SetColour(14, 1);
  PrintAt("b", 24, 1);
  EXPECT_EQ(Attribute(22, 1), 0x47);   // "a", scrolled up twice
  EXPECT_EQ(Attribute(23, 1), 0x1E);   // "b"
  EXPECT_EQ(Attribute(23, 2), 0x47);   // the row blanked by the first scroll
  EXPECT_EQ(Attribute(24, 40), 0x1E);  // the row blanked by the second

  SetColour(7, 12);
  ClearScreen();
  ExpectCursor(1, 1);
  // ClearScreen covers all 25 rows, including row 25, which scrolling leaves alone.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 40; ++column) ASSERT_EQ(Attribute(row, column), 0x47);
  }
  EXPECT_EQ(ScreenRow(24), "");
}

TEST_F(DisplayTest, SetColourErrors) {
  struct Case {
    int mode;
    std::optional<float> foreground, background;
  };
  // Text mode takes foregrounds 0-31 and backgrounds 0-15 and needs at least one of them; 31.5
  // fails because it rounds to 32. Mode 13 takes foregrounds 0-255 and refuses a background even
  // when it is 0.
  const Case cases[] = {
      {0, 32, {}}, {0, -1, {}}, {0, {}, 16}, {0, 7, -1}, {0, {}, {}}, {0, 31.5f, {}},
      {13, 256, {}}, {13, -1, {}}, {13, 15, 0}, {13, {}, 1},
  };
  for (const Case& c : cases) {
    EnterMode(c.mode);
    EXPECT_EQ(FatalMessageOf([&] { SetColour(c.foreground, c.background); }), "Illegal function call") << c.mode;
    ResetPlatform();
  }
  EnterMode(13);
  SetColour(255);
  SetColour(std::nullopt);  // nothing to set: no error in mode 13
  EXPECT_EQ(display.foreground, 255);
}

TEST_F(DisplayTest, GraphicsCharacterBlanksItsCell) {
  EnterMode(13);
  // A background other than 0 shows whether the unset glyph pixels are really written.
  FillBox(0, 0, 319, 199, 6);
  SetColour(12);
  PrintAt("\x10", 2, 3);  // the cell at x 16-23, y 8-15
  const auto& glyph = Font8x8()[0x10];
  for (int y = 8; y < 16; ++y) {
    for (int x = 16; x < 24; ++x) {
      // Each glyph byte is one pixel row with the leftmost pixel in the high bit: x = 16 tests 80h
      // and x = 23 tests 01h. Unset bits must give 0, not the old 6.
      const bool set = glyph[static_cast<std::size_t>(y - 8)] & (0x80 >> (x - 16));
      ASSERT_EQ(Pixel(x, y), set ? 12 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(Pixel(15, 8), 6);
  EXPECT_EQ(Pixel(24, 15), 6);
  EXPECT_EQ(Pixel(16, 16), 6);

  // The scroll blanks row 24 to colour 0, and ClearScreen clears to 0.
  PrintAt("x", 24, 1);
  // Row 24 covers y 184-191 and row 25 covers y 192-199, so these two points lie on either side of
  // the scroll limit.
  EXPECT_EQ(Pixel(100, 188), 0);
  EXPECT_EQ(Pixel(100, 199), 6);  // row 25 untouched
  ClearScreen();
  EXPECT_EQ(Pixel(100, 199), 0);
  ExpectCursor(1, 1);
}

TEST_F(DisplayTest, PixelsClipAndWrapColours) {
  EnterMode(13);
  // 40000 raises no error here, because as a coordinate it wraps to -25536 and is then off the
  // screen.
  for (const auto& [x, y] : std::vector<std::pair<float, float>>{{-1, 5}, {320, 0}, {0, -1}, {0, 200}, {40000, 0}}) {
    EXPECT_EQ(GetPixel(x, y), -1) << x << "," << y;
    SetPixel(x, y, 9);
  }
  // Looks at the whole memory, since an unclipped x = 320 on row 0 would land on the first pixel
  // of row 1.
  for (std::size_t i = 0; i < display.pixels.size(); ++i) ASSERT_EQ(display.pixels[i], 0) << i;

  SetPixel(319, 199, 300);  // colours count modulo 256
  EXPECT_EQ(GetPixel(319, 199), 44);
  SetPixel(0, 0, -1);
  EXPECT_EQ(GetPixel(0, 0), 255);
  SetPixel(2.5f, 3.5f, 7);
  EXPECT_EQ(Pixel(2, 4), 7);
  SetPixel(65541, 7, 3);  // the low 16 bits of the coordinate
  EXPECT_EQ(GetPixel(5, 7), 3);
  // The colour goes through the checked 16-bit conversion before it is reduced modulo 256, so
  // 40000 fails although 300 is accepted.
  EXPECT_EQ(FatalMessageOf([] { SetPixel(1, 1, 40000); }), "Overflow");
}

TEST_F(DisplayTest, LinesAndBoxesClip) {
  EnterMode(13);
  // Drawn from right to left with both ends off the screen; the visible part must still reach
  // columns 0 and 319.
  DrawLine(330, 10, -5, 10, 4);
  for (int x = 0; x < 320; ++x) ASSERT_EQ(Pixel(x, 10), 4) << x;
  EXPECT_EQ(Pixel(0, 9), 0);
  EXPECT_EQ(Pixel(0, 11), 0);

  DrawLine(3, 250, 3, 150, 5);
  EXPECT_EQ(Pixel(3, 149), 0);
  for (int y = 150; y < 200; ++y) ASSERT_EQ(Pixel(3, y), 5) << y;

  DrawLine(50, 50, 50, 50, 6);  // both ends included
  EXPECT_EQ(Pixel(50, 50), 6);
  DrawLine(100, 100, 103, 103, 7);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(Pixel(100 + i, 100 + i), 7);
  EXPECT_EQ(Pixel(104, 104), 0);
  DrawLine(-2, -2, 1, 1, 8);  // a diagonal partly off the screen
  EXPECT_EQ(Pixel(0, 0), 8);
  EXPECT_EQ(Pixel(1, 1), 8);

  // The corners may come in either order, and the box is cut to the 2 x 2 pixels at the lower
  // right of the screen.
  FillBox(400, 400, 318, 198, 9);
  EXPECT_EQ(Pixel(318, 198), 9);
  EXPECT_EQ(Pixel(319, 199), 9);
  EXPECT_EQ(Pixel(317, 198), 0);
  EXPECT_EQ(Pixel(318, 197), 0);
  EXPECT_EQ(display.pixels[64000], 0);  // nothing beyond the shown frame
  FillBox(20, 30, 10, 25, 266);
  int filled = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) filled += Pixel(x, y) == 10;
  }
  // Colour 266 counts as 10, which nothing else in this test draws. Both corners belong to the
  // box: x 10-20 is 11 columns and y 25-30 is 6 rows.
  EXPECT_EQ(filled, 11 * 6);
}

TEST_F(DisplayTest, GraphicsNeedsMode13) {
  ImageBlock block(100);
  const std::function<void()> services[] = {
      [] { SetPixel(1, 1, 1); },          [] { GetPixel(1, 1); },
      [] { DrawLine(1, 1, 2, 1, 1); },    [] { FillBox(1, 1, 2, 2, 1); },
      [&] { CaptureBlock(0, 0, 1, 1, block); }, [&] { PutBlock(0, 0, block); },
  };
  for (const auto& service : services) {
    EnterMode(0);
    EXPECT_EQ(FatalMessageOf(service), "Illegal function call");
    ResetPlatform();
  }
}

TEST_F(DisplayTest, CaptureBlockLayout) {
  EnterMode(13);
  for (int y = 0; y < 12; ++y) {
    // The colour x + 16 * y gives each pixel its own value, so a swapped or shifted pixel in the
    // block would show.
    for (int x = 0; x < 12; ++x) SetPixel(static_cast<float>(100 + x), static_cast<float>(50 + y), x + 16 * y);
  }
  ImageBlock ball(74);  // 148 bytes: exactly enough for 12 x 12
  CaptureBlock(111, 61, 100, 50, ball);  // corners in either order
  // The block starts with the width in bits, 12 * 8 = 96, then the height, then the pixels row by
  // row, two to a word. That takes 4 + 144 = 148 bytes.
  EXPECT_EQ(ball[0], 96);
  EXPECT_EQ(ball[1], 12);
  EXPECT_EQ(ball[2], 0x0100);  // pixels (0,0) and (1,0), low byte first
  // Pixel (11,11) is 11 + 176 = BBh and its left neighbour is BAh. The cast compares the word as
  // unsigned, since BBBAh is above 32767.
  EXPECT_EQ(static_cast<std::uint16_t>(ball[73]), (0xBB << 8) | 0xBA);  // the last two pixels

  ImageBlock small(73);
  EXPECT_EQ(FatalMessageOf([&] { CaptureBlock(100, 50, 111, 61, small); }), "Illegal function call");
}

TEST_F(DisplayTest, CaptureOffScreenReadsZero) {
  EnterMode(13);
  FillBox(0, 0, 319, 199, 3);
  ImageBlock block(4);  // 2 x 2 pixels
  CaptureBlock(-1, -1, 0, 0, block);
  EXPECT_EQ(block[2], 0);
  // Only pixel (0,0) of the four is on the screen. It comes second in the lower row, so its 3 is
  // in the high byte of the last word.
  EXPECT_EQ(block[3], 0x0300);
}

TEST_F(DisplayTest, PutBlockExclusiveOr) {
  EnterMode(13);
  // A 12 x 12 picture with a transparent (0) border.
  FillBox(1, 1, 10, 10, 6);
  ImageBlock ball(74);
  CaptureBlock(0, 0, 11, 11, ball);
  ClearScreen();

  for (int y = 0; y < 200; ++y) {
    // A varied background makes the later comparison meaningful for many different screen values.
    for (int x = 0; x < 320; ++x) SetPixel(static_cast<float>(x), static_cast<float>(y), (x * 7 + y * 13) % 256);
  }
  FillBox(150, 100, 170, 120, 15);
  const auto before = display.pixels;
  PutBlock(152, 102, ball);
  EXPECT_EQ(GetPixel(153, 103), 9);   // 6 xor 15
  EXPECT_EQ(GetPixel(152, 102), 15);  // a block pixel 0 leaves the screen alone
  // A second exclusive-or with the same block cancels the first, so the frame must match the copy
  // taken before.
  PutBlock(152, 102, ball);
  EXPECT_EQ(display.pixels, before);

  // The far corner must lie on the screen.
  PutBlock(308, 188, ball);
  // 308 + 11 = 319 and 188 + 11 = 199, so the block just fits. This corner belongs to its 0 border
  // and does not change.
  EXPECT_EQ(GetPixel(319, 199), before[199 * 320 + 319]);
  EXPECT_EQ(GetPixel(318, 198), before[198 * 320 + 318] ^ 6);
  // At 309 the far column would be 320, and at 189 the far row would be 200. At -20 the far column
  // is -9, so the block is refused and not clipped.
  for (const auto& corner : std::vector<std::pair<float, float>>{{309, 0}, {0, 189}, {-20, 0}}) {
    EXPECT_EQ(FatalMessageOf([&] { PutBlock(corner.first, corner.second, ball); }), "Illegal function call")
        << corner.first << "," << corner.second;
    ResetPlatform();
    EnterMode(13);
  }
}

TEST_F(DisplayTest, PutBlockNearCornerOffScreenIsClipped) {
  EnterMode(13);
  FillBox(0, 0, 11, 11, 5);
  ImageBlock ball(74);
  CaptureBlock(0, 0, 11, 11, ball);
  ClearScreen();
  PutBlock(-3, -4, ball);
  int set = 0;
  for (std::size_t i = 0; i < display.pixels.size(); ++i) set += display.pixels[i] != 0;
  // From x = -3 the 12 columns reach 8, so 9 are visible; from y = -4 the 12 rows reach 7, so 8
  // are visible.
  EXPECT_EQ(set, 9 * 8);
  EXPECT_EQ(Pixel(8, 7), 5);
  EXPECT_EQ(Pixel(9, 7), 0);
}

TEST_F(DisplayTest, PutBlockRefusesABlockShorterThanItsHeader) {
  EnterMode(13);
  ImageBlock block{96, 12, 0};  // announces 144 pixels, holds 2
  EXPECT_EQ(FatalMessageOf([&] { PutBlock(0, 0, block); }), "Illegal function call");
  ResetPlatform();
  EnterMode(13);
  // Without even the two header words, the block is refused with the same error.
  ImageBlock empty;
  EXPECT_EQ(FatalMessageOf([&] { PutBlock(0, 0, empty); }), "Illegal function call");
}

TEST_F(DisplayTest, DefaultPalette) {
  struct Case {
    int index;
    Rgb6 colour;
  };
  const Case cases[] = {
      {0, {0, 0, 0}},      {1, {0, 0, 42}},     {6, {42, 21, 0}},    {7, {42, 42, 42}},   {8, {21, 21, 21}},
      {9, {21, 21, 63}},   {12, {63, 21, 21}},  {14, {63, 63, 21}},  {15, {63, 63, 63}},
      // The grey ramp.
      {16, {0, 0, 0}},     {17, {5, 5, 5}},     {23, {24, 24, 24}},  {28, {45, 45, 45}},  {31, {63, 63, 63}},
      // The first ring, one entry from every leg.
      {32, {0, 0, 63}},    {33, {16, 0, 63}},   {37, {63, 0, 47}},   {42, {63, 31, 0}},   {47, {16, 63, 0}},
      {50, {0, 63, 31}},   {55, {0, 16, 63}},
      // The first entry of every other ring, and some inside them.
      {56, {31, 31, 63}},  {57, {39, 31, 63}},  {80, {45, 45, 63}},  {95, {49, 63, 45}},  {104, {0, 0, 28}},
      {110, {28, 0, 14}},  {128, {14, 14, 28}}, {152, {20, 20, 28}}, {176, {0, 0, 16}},  {200, {8, 8, 16}},
      {224, {11, 11, 16}}, {235, {16, 15, 11}}, {247, {11, 12, 16}},
      // Black at the end.
      {248, {0, 0, 0}},    {255, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Parts run from 0 to 63. After the 16 basic colours and 16 greys come nine rings of 24
    // entries, 32 to 247, and then black.
    const Rgb6& p = DefaultPalette()[static_cast<std::size_t>(c.index)];
    EXPECT_EQ(p, c.colour) << c.index << ": " << int(p.red) << "," << int(p.green) << "," << int(p.blue);
  }
}

TEST_F(DisplayTest, ColourRegisters) {
  EnterMode(13);
  struct Step {
    int port, value;
  };
  const Step steps[] = {
      {0x3C8, 5},   {0x3C9, 10},  {0x3C9, 20},  {0x3C9, 30},                // entry 5
      {0x3C9, 0xFF}, {0x3C9, 0x40}, {0x3C9, 0x13F},                          // entry 6: low 6 bits
      {0x3C8, 255}, {0x3C9, 1},   {0x3C9, 2},   {0x3C9, 3},                 // entry 255...
      {0x3C9, 4},   {0x3C9, 5},   {0x3C9, 6},                               // ...wraps to 0
      {0x3C8, 7},   {0x3C9, 9},   {0x3C8, 7},                               // a new index starts at red
      {0x3C9, 11},  {0x3C7, 100}, {0x3C9, 12},  {0x3C9, 13},                // 3C7h leaves the writes alone
      {0x3C6, 0},   {0x80, 1},                                              // other ports: nothing
  };
  // The order matters: three data writes fill red, green and blue, then the index moves on by
  // itself, so entry 6 needs no index write of its own.
  for (const Step& s : steps) WritePort(s.port, s.value);
  EXPECT_EQ(display.palette[5], (Rgb6{10, 20, 30}));
  EXPECT_EQ(display.palette[6], (Rgb6{63, 0, 63}));
  EXPECT_EQ(display.palette[255], (Rgb6{1, 2, 3}));
  EXPECT_EQ(display.palette[0], (Rgb6{4, 5, 6}));
  // The 9 written first is replaced by 11, because writing the index again restarts at red. The
  // read index set between the parts does not disturb the sequence.
  EXPECT_EQ(display.palette[7], (Rgb6{11, 12, 13}));
  EXPECT_EQ(display.palette[8], DefaultPalette()[8]);
  EXPECT_EQ(display.readIndex, 100);
  EXPECT_EQ(display.writeIndex, 8);

  ResetPalette();
  EXPECT_EQ(display.palette, DefaultPalette());
}

TEST_F(DisplayTest, ResetPaletteInTextModeRestoresTheSixteenColours) {
  EnterMode(0);
  WritePort(0x3C8, 4);
  for (int i = 0; i < 3; ++i) WritePort(0x3C9, 63);
  WritePort(0x3C8, 100);
  for (int i = 0; i < 3; ++i) WritePort(0x3C9, 1);
  EXPECT_EQ(display.palette[4], (Rgb6{63, 63, 63}));
  ResetPalette();
  EXPECT_EQ(display.palette[4], DefaultPalette()[4]);
  // An entry above the first sixteen keeps its changed colour in text mode, while in mode 13 the
  // whole palette is restored.
  EXPECT_EQ(display.palette[100], (Rgb6{1, 1, 1}));
}

TEST_F(DisplayTest, DirectVideoWrites) {
  EnterMode(13);
  SetWriteSegment(0xA000);
  // The offset is y * 320 + x, so this byte is pixel (5,10).
  WriteVideoByte(10 * 320 + 5, 7);
  EXPECT_EQ(GetPixel(5, 10), 7);
  WriteVideoByte(65536 + 3, 0x109);  // a 16-bit offset and a byte
  EXPECT_EQ(GetPixel(3, 0), 9);
  const auto changes = DisplayChanges();
  // 320 * 200 = 64000 is the first offset past the visible pixels: the byte is stored, but it must
  // not count as a visible change.
  WriteVideoByte(64000, 5);  // beyond the shown frame
  EXPECT_EQ(DisplayChanges(), changes);
  EXPECT_EQ(display.pixels[64000], 5);
  WriteVideoByte(-1, 6);
  EXPECT_EQ(display.pixels[65535], 6);

  // Any other segment is memory nothing shows.
  SetWriteSegment(0xB800);
  const auto before = display.pixels;
  WriteVideoByte(0, 1);
  EXPECT_EQ(display.pixels, before);
  SetWriteSegment(0x1A000);  // only 16 bits count
  WriteVideoByte(1, 1);
  EXPECT_EQ(GetPixel(1, 0), 1);
}

TEST_F(DisplayTest, VisibleChangesAreCounted) {
  EnterMode(13);
  const std::function<void()> visible[] = {
      [] { SetPixel(1, 1, 1); }, [] { FillBox(0, 0, 1, 1, 2); }, [] { PrintText("a"); },
      [] {
        WritePort(0x3C8, 0);
        WritePort(0x3C9, 1);
      }, [] { ClearScreen(); }, [] { ResetPalette(); },
      [] {
        SetWriteSegment(0xA000);
        WriteVideoByte(5, 9);
      },
  };
  for (const auto& change : visible) {
    // The count is taken afresh for each action, so every one has to raise it by itself; by how
    // much is left open.
    const auto before = DisplayChanges();
    change();
    EXPECT_GT(DisplayChanges(), before);
  }
  const auto before = DisplayChanges();
  GetPixel(1, 1);
  Locate(2, 2);
  // A pixel clipped away changes nothing on the screen, so like reading a pixel or moving the
  // cursor it must leave the count alone.
  SetPixel(-1, -1, 3);
  EXPECT_EQ(DisplayChanges(), before);
}

}  // namespace
