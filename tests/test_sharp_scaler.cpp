// The picture as a player sees it, in every front end: the 4:3 layout and
// the area-averaging scaler that keeps each screen pixel a solid block.
#include "frontends/common/sharp_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/platform.h"
#include "tests/test_host.h"

namespace {

TEST(SharpScaler, FourByThreeCentredWithBlackBorders) {
  struct Case {
    int w, h;
    bool square;
    ScreenRect target;
  };
  const Case table[] = {
      {960, 720, false, {0, 0, 960, 720}},     // the default window: 4:3 exactly
      {1200, 700, false, {133, 0, 933, 700}},  // wider: black bars left and right
      {960, 1000, false, {0, 140, 960, 720}},  // taller: bars above and below
      {1920, 1080, false, {240, 0, 1440, 1080}},
      {640, 400, true, {0, 0, 640, 400}},      // square pixels
      {700, 400, true, {30, 0, 640, 400}},
      {100, 80, false, {0, 2, 100, 75}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(LayoutFor(c.w, c.h, c.square).target, c.target);
  }
}

// Every screen pixel a solid block; only where two meet is one line blended,
// in proportion to what it covers of each.
TEST(SharpScaler, ScalingKeepsPixelsSharp) {
  std::vector<std::uint32_t> screen(320 * 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      screen[static_cast<std::size_t>(y * 320 + x)] = 0xFF000000u | static_cast<std::uint32_t>((x * 7) & 0xFF) << 16 |
                                                       static_cast<std::uint32_t>((y * 5) & 0xFF) << 8 | 0x40;
    }
  }
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{960, 720}, Case{933, 700}, Case{1440, 1080}, Case{320, 240}, Case{640, 400}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    SharpScaler scaler;
    scaler.Resize(c.w, c.h);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h));
    scaler.Scale(screen.data(), out.data(), c.w * 4);
    auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
    int blendedRows = 0, blendedColumns = 0;
    for (int y = 0; y < c.h; ++y) {
      // The screen row(s) this output row covers.
      double top = y * 200.0 / c.h, bottom = (y + 1) * 200.0 / c.h;
      int r0 = static_cast<int>(top), r1 = std::min(199, static_cast<int>(std::ceil(bottom)) - 1);
      ASSERT_LE(r1 - r0, 1);
      if (r1 != r0) ++blendedRows;
      for (int x = 0; x < c.w; ++x) {
        double left = x * 320.0 / c.w, right = (x + 1) * 320.0 / c.w;
        int c0 = static_cast<int>(left), c1 = std::min(319, static_cast<int>(std::ceil(right)) - 1);
        ASSERT_LE(c1 - c0, 1);
        if (y == 0 && c1 != c0) ++blendedColumns;
        std::uint32_t p = out[static_cast<std::size_t>(y * c.w + x)];
        // Red follows the columns, green the rows: each lies between (or on)
        // the covered pixels' values.
        int red0 = (c0 * 7) & 0xFF, red1 = (c1 * 7) & 0xFF;
        int green0 = (r0 * 5) & 0xFF, green1 = (r1 * 5) & 0xFF;
        ASSERT_GE(channel(p, 16), std::min(red0, red1));
        ASSERT_LE(channel(p, 16), std::max(red0, red1));
        ASSERT_GE(channel(p, 8), std::min(green0, green1));
        ASSERT_LE(channel(p, 8), std::max(green0, green1));
        ASSERT_EQ(channel(p, 0), 0x40);
        if (c0 == c1 && r0 == r1) {
          ASSERT_EQ(p, screen[static_cast<std::size_t>(r0 * 320 + c0)]);
        }
      }
    }
    // At most one blended line at each of the 199 and 319 boundaries.
    EXPECT_LE(blendedRows, 199);
    EXPECT_LE(blendedColumns, 319);
    if (c.w % 320 == 0) {
      EXPECT_EQ(blendedColumns, 0);
    }
    if (c.h % 200 == 0) {
      EXPECT_EQ(blendedRows, 0);
    }
  }
}

// The 80-column text mode the program starts in is 640 pixels across:
// scaled as such, a line printed there reads as it was printed, not with
// its rows folded in two.
TEST(SharpScaler, TheEightyColumnTextScreenIsScaledWhole) {
  TestHost host;
  SetHost(&host);
  ResetPlatform();
  PrintLine("Bad screen descriptor.");
  std::vector<std::uint32_t> colours;
  ASSERT_EQ(ScreenColours(display, colours), 640);
  ASSERT_EQ(colours.size(), 640u * 200u);
  SharpScaler scaler;
  scaler.Resize(640, 200, 640);
  std::vector<std::uint32_t> out(640u * 200u);
  scaler.Scale(colours.data(), out.data(), 640 * 4);
  EXPECT_EQ(out, colours);
  // Ink in the first text row only, and none beyond the 22 characters.
  auto inkIn = [&](int x0, int y0, int x1, int y1) {
    int ink = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) ink += (out[static_cast<std::size_t>(y) * 640 + x] & 0xFFFFFF) != 0 ? 1 : 0;
    }
    return ink;
  };
  EXPECT_GT(inkIn(0, 0, 22 * 8, 8), 100);
  EXPECT_EQ(inkIn(22 * 8, 0, 640, 200), 0);
  EXPECT_EQ(inkIn(0, 8, 640, 200), 0);
  ResetPlatform();
  SetHost(nullptr);
}

}  // namespace

namespace {

// A front end that redraws only the rows whose screen rows changed gets the
// very pixels a whole scale gives there, and nothing else is touched.
TEST(SharpScaler, ScalingSomeRowsGivesThoseRowsOfTheWholeScale) {
  std::vector<std::uint32_t> screen(kScreenWidth * kScreenHeight);
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  struct Case {
    int w, h, first, last;
  } cases[] = {{960, 720, 0, 719}, {1025, 769, 100, 380}, {625, 469, 468, 468}, {333, 150, 0, 0}, {1559, 1169, 37, 1100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    SharpScaler whole, some;
    whole.Resize(c.w, c.h);
    some.Resize(c.w, c.h);
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(c.w) * c.h), actual(expected.size(), 0x12345678u);
    whole.Scale(screen.data(), expected.data(), c.w * 4);
    some.ScaleRows(screen.data(), actual.data(), c.w * 4, c.first, c.last);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; x += 7) {
        const std::uint32_t want = y >= c.first && y <= c.last ? expected[y * c.w + x] : 0x12345678u;
        ASSERT_EQ(actual[y * c.w + x], want) << x << "," << y;
      }
    }
  }
}

}  // namespace
