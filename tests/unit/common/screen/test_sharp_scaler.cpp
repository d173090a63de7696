// The picture as a player sees it, in every front end: the 4:3 layout and
// the area-averaging scaler that keeps each screen pixel a solid block.
#include "frontends/common/screen/sharp_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/platform.h"
#include "platform/screen_image.h"
#include "tests/support/test_host.h"

namespace {

TEST(SharpScalerTest, FourByThreeCentredWithBlackBorders) {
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
TEST(SharpScalerTest, ScalingKeepsPixelsSharp) {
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

// What every front end shows is the screen's picture in its palette's
// colours, in either byte order, in the graphics mode and in text modes.
TEST(SharpScalerTest, TheScreensColoursAreItsPicturesInEitherOrder) {
  TestHost host;
  SetHost(&host);
  for (const float mode : {13.0f, 0.0f}) {
    SCOPED_TRACE(mode);
    ResetPlatform();
    SetScreenMode(mode);
    if (mode == 13.0f) {
      display.palette[200] = Rgb6{63, 32, 1};
      SetPixel(319, 199, 200);
      SetPixel(0, 0, 200);
      FillBox(10, 10, 20, 20, 4);
    }
    PrintLine("Quandelmorix!");
    const IndexedImage image = RenderScreen(display);
    std::vector<std::uint32_t> argb, rgba;
    ASSERT_EQ(ScreenColours(display, argb), image.width);
    ASSERT_EQ(ScreenColours(display, rgba, true), image.width);
    ASSERT_EQ(argb.size(), image.pixels.size());
    ASSERT_EQ(rgba.size(), image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const auto& c = image.palette[image.pixels[i]];
      ASSERT_EQ(argb[i], 0xFF000000u | (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2]) << i;
      ASSERT_EQ(rgba[i], 0xFF000000u | (std::uint32_t{c[2]} << 16) | (std::uint32_t{c[1]} << 8) | c[0]) << i;
    }
    if (mode == 13.0f) {
      EXPECT_EQ(argb.back(), 0xFFFF8204u);
    }
  }
  ResetPlatform();
  SetHost(nullptr);
}

// The 80-column text mode the program starts in is 640 pixels across:
// scaled as such, a line printed there reads as it was printed, not with
// its rows folded in two.
TEST(SharpScalerTest, TheEightyColumnTextScreenIsScaledWhole) {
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

// A front end that redraws only an area whose screen pixels changed gets
// the very pixels a whole scale gives there, and nothing else is touched.
TEST(SharpScalerTest, ScalingAnAreaGivesThatAreaOfTheWholeScale) {
  std::vector<std::uint32_t> screen(kScreenWidth * kScreenHeight);
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  const struct {
    int w, h;
    ScreenRect area;
  } cases[] = {{960, 720, {0, 0, 960, 720}},   {1025, 769, {0, 100, 1025, 281}}, {625, 469, {0, 468, 625, 1}},
               {333, 150, {0, 0, 333, 1}},     {1559, 1169, {3, 37, 900, 1064}}, {960, 720, {959, 0, 1, 720}},
               {960, 720, {100, 200, 7, 9}},   {641, 481, {-5, -5, 20, 20}},     {641, 481, {630, 470, 50, 50}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " area at " + std::to_string(c.area.x) + "," +
                 std::to_string(c.area.y));
    SharpScaler whole, some;
    whole.Resize(c.w, c.h);
    some.Resize(c.w, c.h);
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(c.w) * c.h), actual(expected.size(), 0x12345678u);
    whole.Scale(screen.data(), expected.data(), c.w * 4);
    some.ScaleArea(screen.data(), actual.data(), c.w * 4, c.area);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const bool inside = x >= c.area.x && x < c.area.x + c.area.w && y >= c.area.y && y < c.area.y + c.area.h;
        ASSERT_EQ(actual[y * c.w + x], inside ? expected[y * c.w + x] : 0x12345678u) << x << "," << y;
      }
    }
  }
}

// The area a front end redraws for changed screen pixels holds every
// output pixel that changes with them, at sizes with and without blending.
TEST(SharpScalerTest, TheAreaOfSomeScreenPixelsHoldsAllTheyChange) {
  std::vector<std::uint32_t> screen(kScreenWidth * kScreenHeight, 0xFF102030u);
  const struct {
    int w, h, x0, y0, x1, y1;
  } cases[] = {{960, 720, 10, 10, 10, 10}, {960, 720, 0, 0, 0, 0},       {960, 720, 319, 199, 319, 199},
               {1000, 750, 5, 7, 40, 9},   {333, 150, 100, 50, 102, 50}, {1559, 1169, 0, 120, 319, 122}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " pixels from " + std::to_string(c.x0) + "," +
                 std::to_string(c.y0));
    SharpScaler scaler;
    scaler.Resize(c.w, c.h);
    std::vector<std::uint32_t> before(static_cast<std::size_t>(c.w) * c.h), after(before.size());
    scaler.Scale(screen.data(), before.data(), c.w * 4);
    std::vector<std::uint32_t> changed = screen;
    for (int y = c.y0; y <= c.y1; ++y) {
      for (int x = c.x0; x <= c.x1; ++x) changed[y * kScreenWidth + x] = 0xFFF0E0D0u;
    }
    scaler.Scale(changed.data(), after.data(), c.w * 4);
    const ScreenRect area = scaler.AreaOf(c.x0, c.y0, c.x1, c.y1);
    int inArea = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const bool inside = x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h;
        if (!inside) {
          ASSERT_EQ(before[y * c.w + x], after[y * c.w + x]) << x << "," << y << " outside " << area.w << "x" << area.h;
        }
        if (inside && before[y * c.w + x] != after[y * c.w + x]) ++inArea;
      }
    }
    // Not the whole picture either: at most a pixel more on each side.
    EXPECT_GT(inArea, 0);
    EXPECT_LE(area.w, ((c.x1 - c.x0 + 1) * c.w + kScreenWidth - 1) / kScreenWidth + 2);
    EXPECT_LE(area.h, ((c.y1 - c.y0 + 1) * c.h + kScreenHeight - 1) / kScreenHeight + 2);
  }
}

// A frame of play moves ten slabs and a ball by a pixel: the areas to
// redraw are those moves, not the field around them.
TEST(SharpScalerTest, ChangedAreasAreTheChangedSpansWithNearRowsTakenTogether) {
  struct Pixel {
    int x, y;
  };
  const struct {
    const char* what;
    int width;
    std::vector<Pixel> changed;
    std::vector<ScreenRect> areas;
  } cases[] = {
      {"nothing", 320, {}, {}},
      {"one pixel", 320, {{5, 7}}, {{5, 7, 1, 1}}},
      {"the corners", 320, {{0, 0}, {319, 199}}, {{0, 0, 1, 1}, {319, 199, 1, 1}}},
      {"a row's first and last", 640, {{0, 50}, {639, 50}}, {{0, 50, 640, 1}}},
      {"rows two apart together", 320, {{10, 20}, {40, 22}}, {{10, 20, 31, 3}}},
      {"rows three apart apart", 320, {{10, 20}, {40, 23}}, {{10, 20, 1, 1}, {40, 23, 1, 1}}},
      {"a slab's two edges", 320, {{100, 40}, {131, 40}, {100, 50}, {131, 50}}, {{100, 40, 32, 1}, {100, 50, 32, 1}}},
      {"side by side in one row", 320, {{10, 60}, {200, 60}}, {{10, 60, 191, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> before(static_cast<std::size_t>(c.width) * kScreenHeight, 0xFF000000u), now = before;
    for (const Pixel& p : c.changed) now[static_cast<std::size_t>(p.y * c.width + p.x)] = 0xFFFFFFFFu;
    const std::vector<ScreenRect> areas = ChangedScreenAreas(now.data(), before.data(), c.width);
    ASSERT_EQ(areas.size(), c.areas.size());
    for (std::size_t k = 0; k < areas.size(); ++k) {
      EXPECT_EQ(areas[k], c.areas[k]) << k << ": " << areas[k].x << "," << areas[k].y << " " << areas[k].w << "x"
                                      << areas[k].h;
    }
  }
}

// A front end that redraws only what changed, frame after frame (ten
// slabs moving, a ball, a line drawn over them), always shows the very
// picture a whole scale of the screen gives, at every pixel and at sizes
// that blend one, two or several screen pixels into one.
TEST(SharpScalerTest, RedrawingOnlyTheChangesKeepsTheWholePicture) {
  const struct {
    int w, h, sourceWidth;
  } cases[] = {{960, 720, 320}, {1001, 751, 320}, {640, 400, 320}, {333, 150, 320}, {1280, 960, 640}, {97, 61, 320}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " of " + std::to_string(c.sourceWidth));
    const std::size_t size = static_cast<std::size_t>(c.sourceWidth) * kScreenHeight;
    std::vector<std::uint32_t> before(size, 0xFF000000u), now = before;
    SharpScaler scaler;
    scaler.Resize(c.w, c.h, c.sourceWidth);
    std::vector<std::uint32_t> shown(static_cast<std::size_t>(c.w) * c.h), whole(shown.size());
    scaler.Scale(before.data(), shown.data(), c.w * 4);
    std::uint32_t seed = 12345;
    const auto next = [&seed](int below) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(below));
    };
    const auto box = [&](int x, int y, int w, int h, std::uint32_t colour) {
      for (int yy = std::max(y, 0); yy < std::min(y + h, kScreenHeight); ++yy) {
        for (int xx = std::max(x, 0); xx < std::min(x + w, c.sourceWidth); ++xx) {
          now[static_cast<std::size_t>(yy) * c.sourceWidth + xx] = colour;
        }
      }
    };
    for (int frame = 0; frame < 40; ++frame) {
      for (int k = 0; k < 10; ++k) box(next(c.sourceWidth), next(kScreenHeight), 32, 12, 0xFF000000u | next(1 << 24));
      box(next(c.sourceWidth), next(kScreenHeight), 1, 1, 0xFFFFFFFFu);
      if (frame % 10 == 9) box(0, next(kScreenHeight), c.sourceWidth, 1, 0xFFFFFFFFu);
      scaler.ScaleChanges(now.data(), before.data(), shown.data(), c.w * 4);
      before = now;
      scaler.Scale(now.data(), whole.data(), c.w * 4);
      ASSERT_EQ(shown, whole) << "after frame " << frame;
    }
    // Nothing changed: nothing is redrawn.
    EXPECT_TRUE(scaler.ScaleChanges(now.data(), before.data(), shown.data(), c.w * 4).empty());
  }
}

}  // namespace
