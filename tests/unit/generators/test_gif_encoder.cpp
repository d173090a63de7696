// Our GIF encoder, checked by decoding its files with giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/gif_memory.h"
#include "generators/gif/gif_encoder.h"

namespace {

// Holds copies of all that giflib reported, because giflib frees its own data when the file is
// closed. A failed decode returns the defaults: zero sizes and empty vectors.
struct Decoded {
  int screenWidth = 0, screenHeight = 0, background = 0;
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<GifColour> palette;
  std::vector<std::uint8_t> pixels;  // row by row, as giflib hands them out
};

// Fails the test (and returns nothing useful) when giflib refuses the file.
Decoded DecodeWithGiflib(const std::string& file) {
  Decoded d;
  // The reader is given the string's address, so the file must stay alive and unchanged until the
  // handle is closed.
  GifMemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = OpenGifInMemory(reader, error);
  if (gif == nullptr) {
    ADD_FAILURE() << "DGifOpen: " << GifErrorString(error);
    return d;
  }
  // The branch below uses the first image and the global palette, so both must exist. A bad file
  // is reported without returning here, so that the close further down still runs.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1 || gif->SColorMap == nullptr) {
    ADD_FAILURE() << "DGifSlurp: " << GifErrorString(gif->Error) << ", images " << gif->ImageCount;
  } else {
    d.screenWidth = gif->SWidth;
    d.screenHeight = gif->SHeight;
    d.background = gif->SBackGroundColor;
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      d.palette.push_back({c.Red, c.Green, c.Blue});
    }
    const SavedImage& image = gif->SavedImages[0];
    d.left = image.ImageDesc.Left;
    d.top = image.ImageDesc.Top;
    d.width = image.ImageDesc.Width;
    d.height = image.ImageDesc.Height;
    d.interlaced = image.ImageDesc.Interlace;
    EXPECT_EQ(image.ImageDesc.ColorMap, nullptr);
    // One byte per pixel. DGifSlurp has already put interlaced rows back in top-to-bottom order,
    // so the result compares directly with the picture encoded. The copy has to come before the
    // close, which frees the raster.
    d.pixels.assign(image.RasterBits, image.RasterBits + d.width * d.height);
  }
  DGifCloseFile(gif, &error);
  return d;
}

// Walks the LZW code stream of an encoded file with the reader's width
// rules and reports what it met, so the tests can see that the table really
// fills up and is cleared rather than frozen.
struct CodeStream {
  // The widest code is in bits, and `codes` counts the clear and end codes too.
  int clearCodes = 0, widestCode = 0, codes = 0;
  int longestCleared = 0;  // most codes from one clear code to the next
  bool startsWithClear = false, endsWithEndCode = false;
};

// `dataStart` is the index of the first data block's length byte; the byte before it must be the
// minimum code size. No strings are rebuilt: the code width depends only on how many entries the
// table has, so counting them is enough.
CodeStream ScanCodes(const std::string& file, std::size_t dataStart) {
  // A plain char may be signed, so bytes pass through uint8_t before they serve as numbers.
  const int minCodeSize = static_cast<std::uint8_t>(file[dataStart - 1]);
  std::vector<std::uint8_t> bytes;
  std::size_t at = dataStart;
  while (at < file.size() && file[at] != 0) {
    // The length is cut to what the file still holds, so a truncated file ends the walk instead of
    // reading past the string.
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(file[at]), file.size() - at - 1);
    bytes.insert(bytes.end(), file.begin() + static_cast<long>(at + 1), file.begin() + static_cast<long>(at + 1 + length));
    at += 1 + length;
  }
  // With a minimum code size of 8, clear is 256, end is 257 and the first free entry is 258.
  const int clear = 1 << minCodeSize, end = clear + 1;
  CodeStream s;
  int width = minCodeSize + 1, next = clear + 2;
  bool afterClear = true;
  int sinceClear = 0;
  std::size_t bit = 0;
  // Stops when less than a whole code is left, so a stream without an end code leaves
  // `endsWithEndCode` false.
  while (bit + static_cast<std::size_t>(width) <= bytes.size() * 8) {
    int code = 0;
    // GIF packs codes from the lowest bit up, and a code may straddle bytes: the first bit read
    // becomes the code's lowest.
    for (int i = 0; i < width; ++i, ++bit) code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
    if (s.codes++ == 0) s.startsWithClear = code == clear;
    s.widestCode = std::max(s.widestCode, width);
    if (code == end) {
      s.endsWithEndCode = true;
      break;
    }
    if (code == clear) {
      // The first clear code closes no run and is only counted. The run before the end code is
      // left out as well, since no clear follows it.
      if (s.clearCodes++ > 0) s.longestCleared = std::max(s.longestCleared, sinceClear);
      sinceClear = 0;
      width = minCodeSize + 1;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    ++sinceClear;
    // The first code after a clear has no predecessor to extend, so it makes no table entry.
    if (afterClear) {
      afterClear = false;
    } else if (next < 4096 && ++next > (1 << width) - 1 && width < 12) {
      // From 258 entries at 9 bits, the 254th new entry brings `next` to 512, past 511, and the
      // codes widen to 10 bits. At 12 bits they stay, even with the table full.
      ++width;
    }
  }
  return s;
}

// The three channels run differently, so swapped channels show. The last wraps at 256: entry 40 is
// 40, 215 and 24 (280 - 256).
std::vector<GifColour> Palette(int entries) {
  std::vector<GifColour> p(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i)
    p[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                      static_cast<std::uint8_t>(i * 7)};
  return p;
}

// Noise repeats little and fills the code table, Flat is one long run, and Blocks is a pattern in
// which misplaced rows can be seen.
enum class Fill { Noise, Flat, Blocks };

GifPicture MakePicture(int width, int height, int colours, Fill fill) {
  GifPicture p;
  p.width = width;
  p.height = height;
  p.palette = Palette(colours);
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      int v = 0;
      // The high half is used because the low bits of such a generator repeat after a few steps,
      // and a remainder by a power of two would keep just those.
      if (fill == Fill::Noise) v = static_cast<int>((state >> 16) % static_cast<std::uint32_t>(colours));
      if (fill == Fill::Flat) v = colours - 1;
      // With 16 colours, the pixel at x = 12, y = 4 gets 2 + 1 * 7 = 9.
      if (fill == Fill::Blocks) v = (x / 5 + y / 3 * 7) % colours;  // rows differ, so a wrong row order shows
      p.pixels.push_back(static_cast<std::uint8_t>(v));
    }
  return p;
}

// A `minCodeSize` of 0 leaves the choice to the encoder; the test works out which size to expect.
struct Case {
  const char* name;
  int width, height, colours;
  Fill fill;
  bool interlaced = false;
  int left = 0, top = 0, minCodeSize = 0;
};

// The small interlaced heights leave some of GIF's four row passes empty: at height 1 only the
// first has a row, and at height 9 it gets a second one, row 8.
const Case kCases[] = {
    {"TwoColourNoise", 37, 23, 2, Fill::Noise},
    {"FourColourNoise", 320, 200, 4, Fill::Noise},
    {"FullTableNoise", 320, 200, 256, Fill::Noise},
    {"HundredTwentyEightColours", 100, 60, 128, Fill::Blocks},
    {"FlatRuns", 320, 200, 16, Fill::Flat},
    {"WideCodesForFewColours", 64, 64, 4, Fill::Noise, false, 0, 0, 8},
    {"InterlacedHeight1", 9, 1, 16, Fill::Blocks, true},
    {"InterlacedHeight2", 9, 2, 16, Fill::Blocks, true},
    {"InterlacedHeight3", 9, 3, 16, Fill::Blocks, true},
    {"InterlacedHeight5", 9, 5, 16, Fill::Blocks, true},
    {"InterlacedHeight8", 9, 8, 16, Fill::Blocks, true},
    {"InterlacedHeight9", 9, 9, 16, Fill::Blocks, true},
    {"InterlacedHeight200", 320, 200, 256, Fill::Noise, true},
    {"AtAnOffset", 50, 40, 8, Fill::Blocks, false, 100, 30},
};

TEST(GifEncoderTest, GiflibDecodesExactlyWhatWasEncoded) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GifPicture picture = MakePicture(c.width, c.height, c.colours, c.fill);
    picture.left = c.left;
    picture.top = c.top;
    // The offset picture needs a screen larger than itself: it reaches 150 by 70 on 320 by 200.
    // Its background differs from 0, so a value that was never written would show.
    if (c.left || c.top) {
      picture.screenWidth = 320;
      picture.screenHeight = 200;
      picture.background = 3;
    }
    const std::string file = EncodeGif(picture, {c.interlaced, c.minCodeSize});

    const Decoded d = DecodeWithGiflib(file);
    EXPECT_EQ(d.pixels, picture.pixels);
    // Must stop the test on a mismatch, since the loop indexes both palettes by the decoded size.
    ASSERT_EQ(d.palette.size(), picture.palette.size());
    for (std::size_t i = 0; i < d.palette.size(); ++i) {
      EXPECT_EQ(d.palette[i].red, picture.palette[i].red);
      EXPECT_EQ(d.palette[i].green, picture.palette[i].green);
      EXPECT_EQ(d.palette[i].blue, picture.palette[i].blue);
    }
    EXPECT_EQ(d.left, c.left);
    EXPECT_EQ(d.top, c.top);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    // Works because a case sets both offsets or neither, so either one tells whether the larger
    // screen was given.
    EXPECT_EQ(d.screenWidth, c.left ? 320 : c.width);
    EXPECT_EQ(d.screenHeight, c.top ? 200 : c.height);
    EXPECT_EQ(d.background, picture.background);
    EXPECT_EQ(d.interlaced, c.interlaced);

    // The bytes the game's reader looks at.
    int bits = 1;
    while ((1 << bits) < c.colours) ++bits;
    // Six signature bytes and seven of screen description, then three per colour: with 16 colours
    // the image descriptor starts at 61.
    const std::size_t descriptor = 13 + 3 * static_cast<std::size_t>(c.colours);
    ASSERT_GT(file.size(), descriptor + 12);
    EXPECT_EQ(file.substr(0, 6), "GIF87a");
    // The top bit announces a global palette and the low three hold its bits less one: 0x87 for
    // 256 colours. Comparing the whole byte also requires the bits between to be zero.
    EXPECT_EQ(static_cast<std::uint8_t>(file[10]), 0x80 | (bits - 1));
    EXPECT_EQ(file[12], 0);
    EXPECT_EQ(file[descriptor], ',');
    EXPECT_EQ(static_cast<std::uint8_t>(file[descriptor + 9]), c.interlaced ? 0x40 : 0x00);
    // GIF allows no minimum code size below 2, so two colours still give 2, while 16 give 4.
    EXPECT_EQ(file[descriptor + 10], c.minCodeSize ? c.minCodeSize : std::max(2, bits));
    // The length is spelled out because the text begins with a zero byte, which would otherwise
    // end it at once.
    EXPECT_EQ(file.substr(file.size() - 2), std::string("\0;", 2));

    const CodeStream s = ScanCodes(file, descriptor + 11);
    EXPECT_TRUE(s.startsWithClear);
    EXPECT_TRUE(s.endsWithEndCode);
  }
}

TEST(GifEncoderTest, CompressesAndClearsAFullTable) {
  // Noise of 256 colours fills the 4096-entry table again and again: each
  // time a clear code follows, after codes of the full 12 bits.
  const GifPicture noise = MakePicture(320, 200, 256, Fill::Noise);
  const std::string noisy = EncodeGif(noise);
  const CodeStream s = ScanCodes(noisy, 13 + 768 + 11);
  EXPECT_EQ(s.widestCode, 12);
  // A full table takes 3839 codes, so 64,000 pixels at one per code would fill about sixteen. Ten
  // leaves room for codes that cover several pixels.
  EXPECT_GE(s.clearCodes, 10);
  // Between clears: the code that makes no entry, one code for each of the
  // entries 258 to 4095, and no more.
  EXPECT_EQ(s.longestCleared, 1 + (4096 - 258));

  // Long runs come out a small fraction of their size.
  const std::string flat = EncodeGif(MakePicture(320, 200, 16, Fill::Flat));
  // In a flat picture each code can cover one pixel more than the last, so some 358 codes of at
  // most 9 bits, about 400 bytes, cover all 64,000 pixels.
  EXPECT_LT(flat.size(), 13u + 48u + 11u + 600u);
}

TEST(GifEncoderTest, RefusesWhatItCannotWrite) {
  struct Bad {
    const char* name;
    void (*spoil)(GifPicture&, GifOptions&);
  };
  const Bad kBad[] = {
      {"palette of three", [](GifPicture& p, GifOptions&) { p.palette.resize(3); }},
      {"palette of one", [](GifPicture& p, GifOptions&) { p.palette.resize(1); }},
      {"palette of 512", [](GifPicture& p, GifOptions&) { p.palette.resize(512); }},
      {"pixel outside the palette", [](GifPicture& p, GifOptions&) { p.pixels[5] = 8; }},
      {"too few pixels", [](GifPicture& p, GifOptions&) { p.pixels.pop_back(); }},
      {"too many pixels", [](GifPicture& p, GifOptions&) { p.pixels.push_back(0); }},
      {"zero width", [](GifPicture& p, GifOptions&) { p.width = 0; p.pixels.clear(); }},
      {"negative left", [](GifPicture& p, GifOptions&) { p.left = -1; }},
      {"minCodeSize 12", [](GifPicture&, GifOptions& o) { o.minCodeSize = 12; }},
      {"minCodeSize 1", [](GifPicture&, GifOptions& o) { o.minCodeSize = 1; }},
      {"minCodeSize too small for a pixel", [](GifPicture& p, GifOptions& o) { p.pixels[0] = 4; o.minCodeSize = 2; }},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.name);
    // Each case spoils a fresh picture, so nothing carries over. With eight colours the valid
    // pixels are 0 to 7, which makes 8 the first value outside.
    GifPicture picture = MakePicture(10, 10, 8, Fill::Blocks);
    GifOptions options;
    b.spoil(picture, options);
    EXPECT_THROW(EncodeGif(picture, options), std::invalid_argument);
  }
}

TEST(GifEncoderTest, CommittedTitlePictureIsInTheGameSubset) {
  std::ifstream in(QX_SOURCE_DIR "/assets/Tazels.efx", std::ios::binary);
  ASSERT_TRUE(in) << "assets/Tazels.efx is missing";
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  // Guards the fixed offsets below, the furthest of which is 790.
  ASSERT_GT(file.size(), 13u + 768u + 11u);
  EXPECT_EQ(static_cast<std::uint8_t>(file[10]), 0x87);  // a 256-entry global table
  EXPECT_EQ(file[11], 0);                                 // background colour 0
  EXPECT_EQ(file[12], 0);
  // The image descriptor must follow the palette directly, with no extension block between them.
  EXPECT_EQ(file[13 + 768], ',');
  EXPECT_EQ(file[13 + 768 + 9], 0);  // sequential rows, no local table

  // The checks above cover only the layout; a full decode shows that the compressed data is whole
  // too.
  const Decoded d = DecodeWithGiflib(file);
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 200);
  EXPECT_EQ(d.left, 0);
  EXPECT_EQ(d.top, 0);
  EXPECT_EQ(d.palette.size(), 256u);
  EXPECT_EQ(d.pixels.size(), 320u * 200u);
}

}  // namespace
