// The title picture reader on small hand-made files: every code is written
// out with the width a decoder must read it at, so each fixture shows one
// rule of the format or of the reader.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/efx_image.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/screen_image.h"
#include "tests/support/lzw_codes.h"
#include "tests/support/test_host.h"

namespace fs = std::filesystem;

namespace {

std::string Word(int value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}


// Data in sub-blocks of `blockSize` bytes, then the zero-length block if
// `terminate`.
std::string SubBlocks(const std::string& data, bool terminate = true, std::size_t blockSize = 255) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += blockSize) {
    std::string block = data.substr(at, blockSize);
    out += static_cast<char>(block.size());
    out += block;
  }
  if (terminate) out += '\0';
  return out;
}

struct Fixture {
  int screenFlags = 0x81;  // a 4-entry global table
  int background = 0;
  int reserved = 0;
  std::string table = std::string("\0\0\0\xFC\x00\x00\x00\xFC\x00\x00\x00\xFC", 12);
  std::string extensions;
  int left = 0, top = 0, width = 8, height = 1;
  int imageFlags = 0;
  int minCodeSize = 2;
  std::string data;  // after the minimum code size: the sub-blocks and what follows

  std::string Bytes() const {
    std::string out = "GIF87a" + Word(320) + Word(200);
    out += static_cast<char>(screenFlags);
    out += static_cast<char>(background);
    out += static_cast<char>(reserved);
    if (screenFlags & 0x80) out += table;
    out += extensions;
    out += ',' + Word(left) + Word(top) + Word(width) + Word(height);
    out += static_cast<char>(imageFlags);
    out += static_cast<char>(minCodeSize);
    return out + data;
  }
};

// Each pixel as its own code: clear, the pixels, end.
std::string LiteralData(int m, const std::vector<int>& pixels) {
  CodeWriter codes(m);
  codes.Code(codes.Clear());
  for (int p : pixels) codes.Code(p);
  codes.Code(codes.End());
  return SubBlocks(codes.Bytes());
}

// About `size` bytes of data in colour 1 that decode to as many pixels as
// the format lets them: the table is filled with ever longer runs, then
// every code is one of its longest entries (some 3000 to 4000 pixels each),
// picked at random so that no two sub-blocks are alike. No end code, and no
// zero-length block: a reader that reads it all ends in the fatal report.
std::string LongRunData(std::size_t size) {
  CodeWriter codes(8);
  codes.Code(codes.Clear()).Code(1);
  while (codes.NextCode() < 4096) codes.Code(codes.NextCode());
  std::mt19937 random(7);
  while (codes.Size() < size) {
    for (int i = 0; i < 4096; ++i) codes.Code(3000 + static_cast<int>(random() % 1096));
  }
  return SubBlocks(codes.Bytes(), false);
}

// How far into `file` the reader has read, told by the block it read last
// (left in the name it was given); npos when that is not in the file.
std::size_t BytesRead(const std::string& file, const std::string& lastRead) {
  const std::size_t at = file.find(lastRead);
  return at == std::string::npos ? at : at + lastRead.size();
}

class EfxImageTest : public FilesDirectoryTest {
 protected:
  // Writes the file and shows it; the call must return normally.
  void Show(const Fixture& fixture) {
    Make("T.efx", fixture.Bytes());
    std::string name = "T.efx";
    ShowEfxImage(name);
  }
  static int Pixel(int x, int y) { return display.pixels[static_cast<std::size_t>(y * 320 + x)]; }
  static std::vector<int> Row(int y, int from, int count) {
    std::vector<int> row;
    for (int x = from; x < from + count; ++x) row.push_back(Pixel(x, y));
    return row;
  }
  // The pixels outside the rectangle are all `colour`.
  static void ExpectOutsideIs(int left, int top, int right, int bottom, int colour) {
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x)
        if (x < left || x > right || y < top || y > bottom) {
          ASSERT_EQ(Pixel(x, y), colour) << x << "," << y;
        }
  }
};

// --- Code widths, the table and the decoding rules ---------------------------

// Literals fill the table to its end; after that the width stays 12 bits,
// later entries are still decoded, and a clear code starts over.
TEST_F(EfxImageTest, CodeWidthsGrowToTwelveBitsAndTheFullTableFreezes) {
  for (int m : {2, 8}) {
    SCOPED_TRACE(m);
    ResetPlatform();
    const int colours = 1 << m;
    const int firstFree = colours + 2;
    // The post-clear literal makes no entry; every later one makes one.
    const int literals = 4096 - firstFree + 1;
    std::vector<int> pixels;
    for (int i = 0; i < literals; ++i) pixels.push_back((i * 7 + i / 3) % colours);
    CodeWriter codes(m);
    codes.Code(codes.Clear());
    for (int p : pixels) codes.Code(p);
    ASSERT_EQ(codes.NextCode(), 4096);
    ASSERT_EQ(codes.Width(), 12);
    // Entry firstFree + k holds pixels k and k + 1.
    auto entry = [&](int code) { return code - firstFree; };
    std::vector<int> expected = pixels;
    for (int code : {4095, firstFree, 3000}) {
      codes.Code(code);
      expected.push_back(pixels[static_cast<std::size_t>(entry(code))]);
      expected.push_back(pixels[static_cast<std::size_t>(entry(code) + 1)]);
    }
    ASSERT_EQ(codes.Width(), 12);
    codes.Code(codes.Clear()).Code(1).Code(2);
    ASSERT_EQ(codes.Width(), m + 1);  // back to the first width
    codes.Code(firstFree);
    for (int p : {1, 2, 1, 2}) expected.push_back(p);
    codes.Code(codes.End());

    Fixture f;
    f.screenFlags = 0x80 | (m - 1);
    f.table = std::string(3 * static_cast<std::size_t>(colours), '\x10');
    f.minCodeSize = m;
    f.width = 64;
    f.height = static_cast<int>((expected.size() + 63) / 64);
    f.data = SubBlocks(codes.Bytes());
    Show(f);
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(Pixel(static_cast<int>(i % 64), static_cast<int>(i / 64)), expected[i]) << "pixel " << i;
  }
}

// m = 2: clear 4, end 5, first free entry 6, codes of 3 bits, then 4.
TEST_F(EfxImageTest, DecodingRulesForSmallStreams) {
  struct Case {
    const char* what;
    std::vector<int> codes;
    std::vector<int> pixels;
  } cases[] = {
      // 7 is the entry about to be made: the last string plus its own first
      // character. The code after the clear is one pixel and no entry.
      {"code equal to the next entry", {4, 2, 1, 7, 6, 8, 5}, {2, 1, 1, 1, 2, 1, 1, 1, 2}},
      // The first code of the data has no string before it to extend, as
      // after a clear: entry 6 is 1 2, and the width grows to 4 bits with
      // entry 8, as the encoder's does.
      {"no leading clear", {1, 2, 6, 7, 5}, {1, 2, 1, 2, 2, 1}},
      {"clear in the middle", {4, 3, 3, 6, 4, 2, 6, 5}, {3, 3, 3, 3, 2, 2, 2}},
      // A clear after a clear is one more clear, however many come.
      {"two clears in a row", {4, 4, 1, 2, 6, 5}, {1, 2, 1, 2}},
      {"clears in a row in the middle", {4, 3, 4, 4, 4, 2, 6, 5}, {3, 2, 2, 2}},
      // The end code after a clear ends the picture; the codes after it are
      // not decoded.
      {"end right after a clear", {4, 1, 2, 4, 5, 3, 3, 5}, {1, 2}},
      {"end right after the first clear", {4, 5, 3, 3, 5}, {}},
      // After a clear any other code is taken as it is, even one past the
      // literals: one pixel of its low byte.
      {"code after a clear beyond the literals", {4, 1, 4, 6, 2, 5}, {1, 6, 2}},
      // Ends at once, the pixels drawn so far stay.
      {"code beyond the next entry", {4, 1, 2, 3, 9, 1, 5}, {1, 2, 3}},
      // The first code of the data can stand for nothing but a literal.
      {"first code beyond the literals", {6, 1, 5}, {}},
      {"first code beyond the next entry", {7, 1, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatform();
    CodeWriter codes(2);
    codes.Codes(c.codes);
    Fixture f;
    f.background = 3;
    f.width = 16;
    f.data = SubBlocks(codes.Bytes());
    Show(f);
    std::vector<int> expected = c.pixels;
    expected.resize(16, 3);
    EXPECT_EQ(Row(0, 0, 16), expected);
  }
}

// --- Rows: interlacing, position, clipping -----------------------------------

// Each stored row gets its own colour, so the screen shows which row of the
// data went where.
TEST_F(EfxImageTest, InterlacedRowsFollowTheFourPasses) {
  struct Case {
    int top, height;
    std::vector<int> order;  // screen rows in the order the data fills them
  } cases[] = {
      {0, 3, {0, 2, 1}},
      {0, 5, {0, 4, 2, 1, 3}},
      {10, 9, {10, 18, 14, 12, 16, 11, 13, 15, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    ResetPlatform();
    std::vector<int> pixels;
    for (int r = 0; r < c.height; ++r)
      for (int x = 0; x < 4; ++x) pixels.push_back(r + 1);
    Fixture f;
    f.screenFlags = 0x87;
    f.table = std::string(768, '\0');
    f.minCodeSize = 8;
    f.top = c.top;
    f.width = 4;
    f.height = c.height;
    f.imageFlags = 0x40;
    f.data = LiteralData(8, pixels);
    Show(f);
    for (std::size_t k = 0; k < c.order.size(); ++k)
      EXPECT_EQ(Row(c.order[k], 0, 4), std::vector<int>(4, static_cast<int>(k) + 1)) << "data row " << k;
    ExpectOutsideIs(0, c.top, 3, c.top + c.height - 1, 0);
  }
}

// One pixel a row, each data row in its own colour. Rows below the screen
// end the picture only when no later pass has a row on it; the data holds
// exactly the rows the picture needs (no end code, nothing after them), so
// reading one code more would end in the fatal error report.
TEST_F(EfxImageTest, InterlacedRowsBelowTheScreenEndThePictureOnlyWhenNoLaterPassReachesIt) {
  struct Case {
    const char* what;
    int top, height;
    int rowsNeeded;  // data rows up to the last one the screen shows
  } cases[] = {
      // Passes 1 to 3 start above row 200 again; the last pass ends the
      // picture at row 201.
      {"240 rows", 0, 240, 30 + 30 + 60 + 100},
      {"330 rows", 0, 330, 42 + 41 + 82 + 100},
      {"top -8", 0xFFF8, 300, 38 + 37 + 75 + 104},
      // Pass 0 is past the bottom at its second row, pass 1 starts at row
      // 200, but passes 2 and 3 still reach rows 198 and 197.
      {"top 196", 196, 20, 3 + 2 + 5 + 2},
      {"top 193", 193, 10, 2 + 1 + 2 + 3},
      // Every later pass starts at row 200 or below it.
      {"top 199", 199, 20, 1},
      {"top 200", 200, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatform();
    const int top = static_cast<std::int16_t>(c.top);
    std::vector<int> order;  // the picture's rows in the order the data holds them
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int r = start; r < c.height; r += step) order.push_back(top + r);
    ASSERT_LE(c.rowsNeeded, static_cast<int>(order.size()));
    std::vector<int> pixels;
    std::vector<int> expected(200, 0);
    for (int k = 0; k < c.rowsNeeded; ++k) {
      pixels.push_back(k % 255 + 1);
      if (order[static_cast<std::size_t>(k)] >= 0 && order[static_cast<std::size_t>(k)] < 200)
        expected[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = k % 255 + 1;
    }
    CodeWriter codes(8);
    codes.Code(codes.Clear()).Codes(pixels);
    Fixture f;
    f.screenFlags = 0x87;
    f.table = std::string(768, '\0');
    f.minCodeSize = 8;
    f.top = c.top;
    f.width = 1;
    f.height = c.height;
    f.imageFlags = 0x40;
    f.data = SubBlocks(codes.Bytes(), false);
    Show(f);
    std::vector<int> shown;
    for (int y = 0; y < 200; ++y) shown.push_back(Pixel(0, y));
    EXPECT_EQ(shown, expected);
    ExpectOutsideIs(0, 0, 0, 199, 0);
  }
}

TEST_F(EfxImageTest, PicturesArePlacedAndClippedToTheScreen) {
  struct Case {
    const char* what;
    int left, top, width, height;
    bool cutShort;  // data stops right after the pixels: must not be read
  } cases[] = {
      {"left 100 width 50", 100, 7, 50, 2, false},
      {"wider than the screen", 300, 0, 40, 2, false},
      {"full screen ends at its last row", 0, 0, 320, 200, true},
      {"top row 200 stores nothing", 0, 200, 4, 3, true},
      // Negative positions (header values of 32768 and more): the pixels
      // off the screen's top or left are dropped, not put on another row.
      {"left -2", 0xFFFE, 1, 4, 2, false},
      {"top -1", 5, 0xFFFF, 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatform();
    const int left = static_cast<std::int16_t>(c.left), top = static_cast<std::int16_t>(c.top);
    const int count = c.width * c.height;
    CodeWriter codes(2);
    codes.Code(codes.Clear());
    // Runs of 1s through the table's longest strings, so long strings cross
    // row ends.
    int drawnCount = 0;
    codes.Code(1);
    drawnCount = 1;
    int run = 1;
    while (drawnCount + run + 1 <= count && codes.NextCode() < 4096) {
      codes.Code(codes.NextCode());  // the last string plus one more 1
      ++run;
      drawnCount += run;
    }
    while (drawnCount < count) {
      codes.Code(1);
      ++drawnCount;
    }
    if (!c.cutShort) codes.Code(codes.End());
    Fixture f;
    f.background = 2;
    f.left = c.left;
    f.top = c.top;
    f.width = c.width;
    f.height = c.height;
    f.data = SubBlocks(codes.Bytes(), !c.cutShort);
    Show(f);
    const int right = std::min(left + c.width, 320) - 1, bottom = std::min(top + c.height, 200) - 1;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool inside = x >= left && x <= right && y >= top && y <= bottom;
        ASSERT_EQ(Pixel(x, y), inside ? 1 : 2) << x << "," << y;
      }
  }
}

// --- The header and the colour registers -------------------------------------

TEST_F(EfxImageTest, GlobalTableLoadsOnlyItsRegistersAfterTheModeSwitch) {
  Fixture f;
  f.screenFlags = 0x80;  // two entries
  f.table = std::string("\xFF\xFC\x03\x04\x80\x00", 6);
  f.data = LiteralData(2, {1});
  display.palette[5] = {1, 2, 3};  // the mode switch restores the defaults
  Show(f);
  EXPECT_EQ(display.mode, 13);
  EXPECT_EQ(display.palette[0], (Rgb6{63, 63, 0}));
  EXPECT_EQ(display.palette[1], (Rgb6{1, 32, 0}));
  for (int i = 2; i < 256; ++i) EXPECT_EQ(display.palette[i], DefaultPalette()[i]) << i;

  ResetPlatform();
  f.screenFlags = 0x07;  // no table: the size bits say nothing
  f.extensions = std::string("!\xF9\x04\x01\x00\x00\x00\x00!\xFE\x03" "abc\x02xy\x00", 18);
  f.data = LiteralData(2, {1, 2, 3});
  Show(f);
  EXPECT_EQ(display.palette, DefaultPalette());
  EXPECT_EQ(Row(0, 0, 4), (std::vector<int>{1, 2, 3, 0}));
}

// The refusals print in the mode the routine was called in and end the
// program with a failure's status; none switches the mode.
TEST_F(EfxImageTest, RefusedFilesEndTheProgramWithTheirMessage) {
  Fixture good;
  good.data = LiteralData(2, {1});
  Fixture badDescriptor = good;
  badDescriptor.reserved = 0x31;
  std::string trailerFile = "GIF89a" + Word(1) + Word(1) + std::string("\0\0\0!\xFE\x01x\x00;", 9);
  Fixture localTable = good;
  localTable.imageFlags = 0x81;
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {badDescriptor.Bytes(), "Bad screen descriptor."},
      {trailerFile, "Unknown extension type."},
      {std::string(), "Unknown extension type."},
      {localTable.Bytes(), "Can't handle local colormaps."},
  };
  for (int mode : {0, 13}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      ResetPlatform();
      SetScreenMode(static_cast<float>(mode));
      Make("T.efx", c.bytes);
      std::string name = "T.efx";
      EXPECT_PROGRAM_EXIT(ShowEfxImage(name), 1);
      EXPECT_EQ(display.mode, mode);
      EXPECT_EQ(ScreenText(display).substr(0, std::string(c.message).size()), c.message);
    }
  }
}

TEST_F(EfxImageTest, MissingFileIsCreatedEmptyAndRefused) {
  std::string name = "Tazels.efx";
  EXPECT_PROGRAM_EXIT(ShowEfxImage(name), 1);
  EXPECT_EQ(ScreenText(display).substr(0, 23), "Unknown extension type.");
  ASSERT_TRUE(fs::exists(dir / "Tazels.efx"));
  EXPECT_EQ(fs::file_size(dir / "Tazels.efx"), 0u);
}

TEST_F(EfxImageTest, NamesAreCompletedInPlace) {
  Fixture f;
  f.data = LiteralData(2, {3, 2});
  Make("TITLE.efx", f.Bytes());
  Make("pic.gif", f.Bytes());

  std::string name = "TITLE";
  ShowEfxImage(name);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<int>{3, 2}));
  EXPECT_NE(name, "TITLE.efx");  // the name is the read buffer now

  ResetPlatform();
  name = "pic.gif";  // has a dot: opened as it is
  ShowEfxImage(name);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<int>{3, 2}));

  ResetPlatform();
  name = "";
  for (const char* key : {"T", "I", "T", "L", "E", "\r"}) host.Key(key);
  ShowEfxImage(name);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<int>{3, 2}));

  ResetPlatform();
  name = "";
  host.Key("\r");
  EXPECT_PROGRAM_EXIT(ShowEfxImage(name), 0);
  EXPECT_EQ(ScreenText(display).substr(0, 10), "efx file? ");
  EXPECT_EQ(display.mode, 0);
}

// --- Image data that ends badly ----------------------------------------------

TEST_F(EfxImageTest, DataRunningOutBeforeTheEndCodeIsAFatalError) {
  CodeWriter codes(2);
  codes.Codes({4, 1, 2, 3});  // no end code
  Fixture f;
  f.data = SubBlocks(codes.Bytes());  // the zero-length block comes too soon
  EXPECT_EQ(FatalMessageOf([&] { Show(f); }), "Illegal function call");

  ResetPlatform();
  f.data = SubBlocks(codes.Bytes(), false);  // the file itself ends
  EXPECT_EQ(FatalMessageOf([&] { Show(f); }), "Illegal function call");
}

// Entries left over from before a clear code can point at each other; a code
// that walks into them would never end.
TEST_F(EfxImageTest, StaleEntriesThatLoopEndThePicture) {
  CodeWriter codes(2);
  // Entry 6 = 1 1, entry 7 = 6 then 1 (so 7 points to 6).
  codes.Codes({4, 1, 6, 1});
  // After the clear the code 7 is taken as it is; the next entry 6 gets 7 as
  // its prefix, so 6 -> 7 -> 6 -> ... for ever.
  codes.Codes({4, 7, 0, 6, 1, 5});
  Fixture f;
  f.background = 2;
  f.width = 16;
  f.data = SubBlocks(codes.Bytes());
  Show(f);
  EXPECT_EQ(Row(0, 0, 8), (std::vector<int>{1, 1, 1, 1, 7, 0, 2, 2}));
}

// A minimum code size above 11 would need codes wider than 12 bits.
TEST_F(EfxImageTest, MinimumCodeSizeAboveElevenShowsTheBackground) {
  for (int m : {12, 255}) {
    ResetPlatform();
    Fixture f;
    f.background = 3;
    f.minCodeSize = m;
    f.data = std::string("\x02\xFF\xFF\x00", 4);
    Show(f);
    EXPECT_EQ(display.mode, 13);
    ExpectOutsideIs(0, 0, -1, -1, 3);
    EXPECT_EQ(display.palette[3], (Rgb6{0, 0, 63}));
  }
}

// --- Pictures that could make the decoder run on ------------------------------

// A picture of no width has no pixels, whatever its data holds: its rows
// would never end, so the decoder would take every pixel of the data for one
// endless row. A width of 32768 and more reads as negative.
TEST_F(EfxImageTest, APictureOfNoWidthShowsTheBackgroundAndReadsNoData) {
  const std::string data = LongRunData(1 << 20);
  for (int width : {0, 0x8000, 0xFFFF}) {
    SCOPED_TRACE(width);
    ResetPlatform();
    Fixture f;
    f.background = 2;
    f.screenFlags = 0x87;
    f.table = std::string(768, '\x20');
    f.minCodeSize = 8;
    f.width = width;
    f.height = 200;
    f.data = data;
    Make("T.efx", f.Bytes());
    std::string name = "T.efx";
    ShowEfxImage(name);
    EXPECT_EQ(display.mode, 13);
    ExpectOutsideIs(0, 0, -1, -1, 2);
    EXPECT_EQ(name, "\x08") << "the minimum code size is the last byte read";
  }
}

// However big the picture, the decoder decodes no more pixels than a picture
// needs to fill the screen from its top row down (200 rows of the widest),
// and reads only the data those take. Each case has a megabyte of data that
// would decode to some two and a half thousand million pixels.
TEST_F(EfxImageTest, AHugePictureIsDecodedOnlyWhileItCanStillReachTheScreen) {
  const std::string data = LongRunData(1 << 20);
  struct Case {
    const char* what;
    int top;
    bool interlaced;
    int drawnEvery;  // the rows shown in colour 1: every n-th from row 0; 0 for none
  } cases[] = {
      // Rows end at the screen's bottom: 200 rows of 32767 pixels.
      {"at the top", 0, false, 1},
      // 32768 rows of 32767 pixels above the screen: far more than any
      // picture needs before its first row on the screen.
      {"far above the screen", 0x8000, false, 0},
      // Every later pass would reach the screen, but only after 4096 rows
      // of 32767 pixels for each of the first passes.
      {"interlaced", 0, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatform();
    Fixture f;
    f.screenFlags = 0x87;
    f.table = std::string(768, '\x20');
    f.minCodeSize = 8;
    f.top = c.top;
    f.width = 32767;
    f.height = 32767;
    f.imageFlags = c.interlaced ? 0x40 : 0;
    f.data = data;
    const std::string file = f.Bytes();
    Make("T.efx", file);
    std::string name = "T.efx";
    ShowEfxImage(name);
    for (int y = 0; y < 200; ++y) {
      const int colour = c.drawnEvery != 0 && y % c.drawnEvery == 0 ? 1 : 0;
      ASSERT_EQ(Row(y, 0, 320), std::vector<int>(320, colour)) << "row " << y;
    }
    const std::size_t read = BytesRead(file, name);
    ASSERT_NE(read, std::string::npos);
    EXPECT_LT(read, file.size() / 50) << "the decoder must stop reading early";
  }
}

}  // namespace
