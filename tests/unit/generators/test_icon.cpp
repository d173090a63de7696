// The desktop icon: every size the build makes is the square its directory
// names, drawn from the pixel art in generators/quandelmorix_icon.txt as
// solid whole-factor blocks of the source's own colours (crisp, no blends),
// and the art itself is refused in one line naming the line at fault.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "generators/icon_art.h"
#include "platform/display.h"
#include "platform/screen_image.h"

namespace {

// Art that the parser refuses throws from here, which fails the calling test before any picture is
// compared.
IconArt CommittedArt() {
  std::ifstream in(QX_SOURCE_DIR "/generators/quandelmorix_icon.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return ParseIconArt(text.str());
}

// Four bytes a pixel, rows from the top without padding. A width of 0 means the icon could not be
// read.
struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

Rgba ReadIcon(int size) {
  const std::string path = std::string(QX_ICON_DIR "/") + std::to_string(size) + "x" + std::to_string(size) + "/apps/quandelmorix.png";
  png_image image{};
  // libpng refuses the structure unless its version is set before the first call.
  image.version = PNG_IMAGE_VERSION;
  Rgba icon;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return icon;
  }
  // Must be set between the two read calls: libpng converts whatever the file stores to this
  // format, and the buffer size below follows from it, 4096 bytes for a 32-pixel icon.
  image.format = PNG_FORMAT_RGBA;
  icon.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, and no background is needed because the alpha
  // channel is kept.
  if (!png_image_finish_read(&image, nullptr, icon.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    return icon;
  }
  // The size is filled in only after a complete read, so that after a failure the caller's check
  // on the width stops the test before it indexes the pixels.
  icon.width = static_cast<int>(image.width);
  icon.height = static_cast<int>(image.height);
  return icon;
}

// Widens the palette's 6-bit components to 8 bits, as the icon's colours are. Alpha is 255, so a
// transparent pixel does not count as one of these colours.
IconArt::Rgba Vga(int index) {
  const Rgb6& c = DefaultPalette()[static_cast<std::size_t>(index)];
  return {Widen6(c.red), Widen6(c.green), Widen6(c.blue), 255};
}

// Each size desktops look for, and the hand-drawn source it must come from.
const std::map<int, int> kSizes = {{16, 16}, {24, 24}, {32, 32}, {48, 24}, {64, 32}, {128, 32}, {256, 32}};

TEST(IconTest, EverySizeIsSolidBlocksOfItsOwnDrawing) {
  const IconArt art = CommittedArt();
  for (const auto& [size, source] : kSizes) {
    SCOPED_TRACE(size);
    // Pins the choice of source as well: adding a 48-pixel drawing would change what the 48-pixel
    // icon is made from and fail here until the table is updated.
    ASSERT_EQ(DrawingFor(art, size), source);
    const Rgba icon = ReadIcon(size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    const std::vector<std::string>& rows = art.drawings.at(source);
    // Exact, since the chosen drawing divides the size: 48 from 24 gives 2, and 256 from 32 gives
    // 8.
    const int factor = size / source;
    int wrong = 0;
    std::set<std::vector<std::uint8_t>> seen;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const std::uint8_t* p = &icon.pixels[static_cast<std::size_t>((y * size + x) * 4)];
        // In the 256-pixel icon, x = 100 falls in column 12 of the 32-pixel drawing (100 / 8).
        const IconArt::Rgba want = art.colours.at(rows[static_cast<std::size_t>(y / factor)][static_cast<std::size_t>(x / factor)]);
        // Each wrong pixel is counted but only the first three are printed, so a badly drawn icon
        // does not flood the log.
        if (!std::equal(want.begin(), want.end(), p) && ++wrong <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is not the source's colour";
        }
        seen.insert(std::vector<std::uint8_t>(p, p + 4));
      }
    }
    EXPECT_EQ(wrong, 0);
    // Few colours, as pixel art has: an area-averaged shrink has hundreds.
    EXPECT_LE(seen.size(), art.colours.size());
  }
}

// Every hand-drawn size shows the game's ball and slab in the game's own
// colours, stands on transparent corners and is opaque in the middle.
TEST(IconTest, EachDrawingShowsTheBallAndASlab) {
  const IconArt art = CommittedArt();
  for (const auto& [size, rows] : art.drawings) {
    SCOPED_TRACE(size);
    // Keyed by colour and not by character, so characters that share a colour are counted
    // together.
    std::map<IconArt::Rgba, int> count;
    for (const std::string& row : rows) {
      for (char ch : row) ++count[art.colours.at(ch)];
    }
    // The limits grow with the drawing: at 32 pixels, 8 each of the ball's two reds and 128 of
    // brown. A colour that is absent counts as 0.
    EXPECT_GE(count[Vga(12)], size / 4) << "the ball's light red";
    EXPECT_GE(count[Vga(4)], size / 4) << "the ball's red rim";
    EXPECT_GE(count[Vga(6)], size * size / 8) << "the slab and the ground";
    EXPECT_EQ(art.colours.at(rows.front().front())[3], 0) << "a corner";
    EXPECT_EQ(art.colours.at(rows[rows.size() / 2][rows.size() / 2])[3], 255) << "the middle";
  }
}

TEST(IconTest, ChoosesTheLargestDrawingThatDividesTheSize) {
  const IconArt art = ParseIconArt("colour a 1 2 3\ndrawing 2\naa\naa\ndrawing 3\naaa\naaa\naaa\n");
  // Both 2 and 3 divide 6, and the larger wins; only 2 divides 4. Nothing divides 5, which gives 0
  // here and makes RenderIcon throw.
  EXPECT_EQ(DrawingFor(art, 6), 3);
  EXPECT_EQ(DrawingFor(art, 4), 2);
  EXPECT_EQ(DrawingFor(art, 5), 0);
  EXPECT_THROW(RenderIcon(art, 5), std::runtime_error);
  const std::vector<std::uint8_t> two = RenderIcon(art, 4);
  ASSERT_EQ(two.size(), 4u * 4 * 4);
  EXPECT_EQ(std::vector<std::uint8_t>(two.begin(), two.begin() + 4), (std::vector<std::uint8_t>{Widen6(1), Widen6(2), Widen6(3), 255}));
}

TEST(IconTest, ArtThatDoesNotFitIsRefusedNamingItsLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Blank and comment lines count in the numbering. A drawing cut short is blamed on its own
  // "drawing" line, a wrong row on the row itself, and art without a drawing on its last line.
  const Case cases[] = {
      {"colour a 1 2 3\ndrawing 2\naa\nab\n", "line 4: the character 'b' names no colour"},
      {"colour a 1 2 3\ndrawing 2\naa\naaa\n", "line 4: a row of the 2-pixel drawing is not 2 characters wide"},
      {"colour a 1 2 3\n\ndrawing 3\naaa\n", "line 3: the drawing ends before its last row"},
      {"colour a 1 2 64\n", "line 1: a colour component is 0 to 63, as the VGA's registers hold it"},
      {"colour a vga 256\n", "line 1: a VGA palette entry is 0 to 255"},
      {"colour a 1 2\n", "line 1: a colour is \"colour C R G B\", \"colour C vga N\" or \"colour C clear\""},
      {"colour ab 1 2 3\n", "line 1: a colour is named by one character"},
      {"colour a clear\ncolour a clear\n", "line 2: the character 'a' is given two colours"},
      {"drawing 0\n", "line 1: a drawing is 1 to 256 pixels square"},
      {"drawing 99999\n", "line 1: a drawing is 1 to 256 pixels square"},
      {"colour a clear\ndrawing 1\na\ndrawing 1\na\n", "line 4: there are two drawings of size 1"},
      {"picture 3\n", "line 1: expected \"colour\" or \"drawing SIZE\""},
      {"# nothing\ncolour a clear\n", "line 2: there is no drawing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseIconArt(c.text);
      // Reached only when the parser lets bad art through without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
