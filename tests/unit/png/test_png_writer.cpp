// The PNG writer of screens and screenshots: 8-bit indexed pictures with
// the palette as it stands, and nothing written for an image that is not one.
#include "frontends/common/screen_files/screen_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/binary_run.h"

namespace {

namespace fs = std::filesystem;
using namespace binary_run;

// Writes small indexed images into a fresh temporary directory and checks what lands on disk. A
// valid image is read back through ReadPng and compared with its source. Each refused image must
// give false, an error text and no file at the path.
TEST(PngWriterTest, SixteenColoursStayEightBitIndexes) {
  TempDir dir;
  IndexedImage image;
  image.width = 3;
  image.height = 2;
  // Index 15 is the highest that 16 colours allow. It would fit in four bits, yet the depth
  // expected below is 8.
  image.pixels = {0, 5, 15, 15, 1, 0};
  for (int i = 0; i < 16; ++i) {
    image.palette.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i), 7});
  }
  std::string error;
  ASSERT_TRUE(WriteIndexedPng((dir.run() / "p.png").string(), image, error)) << error;
  Png png = ReadPng(dir.run() / "p.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(png.palette.size(), 16u);
  ExpectColour(png.palette[15], 240, 240, 7, 15);
  EXPECT_EQ(png.pixels, image.pixels);
}

TEST(PngWriterTest, RefusesBadImagesAndWritesNothing) {
  TempDir dir;
  IndexedImage good;
  good.width = 2;
  good.height = 1;
  good.pixels = {0, 1};
  good.palette = {{0, 0, 0}, {255, 255, 255}};
  IndexedImage outside = good;
  // The palette has two colours, so 1 is the last valid index and 2 points past it.
  outside.pixels = {0, 2};
  IndexedImage noPalette = good;
  noPalette.palette.clear();
  IndexedImage shortPixels = good;
  // One pixel where 2 x 1 needs two.
  shortPixels.pixels = {0};
  IndexedImage empty;
  for (const IndexedImage* image : {&outside, &noPalette, &shortPixels, &empty}) {
    std::string error;
    EXPECT_FALSE(WriteIndexedPng((dir.run() / "p.png").string(), *image, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir.run() / "p.png"));
  }
  // The image is the valid one here, so only the absent folder can make the write fail: the writer
  // does not create it.
  std::string error;
  EXPECT_FALSE(WriteIndexedPng((dir.run() / "missing" / "p.png").string(), good, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
