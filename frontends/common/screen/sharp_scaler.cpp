/*
 * Turns a display state into 32-bit pixels, fits a picture into a window, and scales the screen by
 * area averaging in two passes, across and then down. Resize must run first: it builds the tables
 * of weighted source pixels that ScaleArea reads, and sizes the buffer between the passes.
 * ScaleChanges ties the rest together, comparing two screens, mapping each changed area to output
 * pixels and rescaling only those.
 */
#include "frontends/common/screen/sharp_scaler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/screen_image.h"

namespace {
constexpr int kWidth = kScreenWidth;
constexpr int kHeight = kScreenHeight;
}  // namespace

int ScreenColours(const DisplayState& state, std::vector<std::uint32_t>& out, bool redLast) {
  // One entry for each possible pixel byte, so no index can run past the table; entries the
  // palette does not fill stay 0, alpha included.
  std::uint32_t colours[256] = {};
  const auto set = [&](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (redLast) std::swap(r, b);
    colours[i] = 0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
  };
  // Every frame of play is in mode 13: its pixels straight from the screen;
  // text modes are drawn with the font first.
  IndexedImage image;
  const std::uint8_t* pixels = state.pixels.data();
  std::size_t count = static_cast<std::size_t>(kWidth) * kHeight;
  int width = kWidth;
  if (state.mode == 13) {
    for (std::size_t i = 0; i < state.palette.size() && i < 256; ++i) {
      const Rgb6& c = state.palette[i];
      set(i, Widen6(c.red), Widen6(c.green), Widen6(c.blue));
    }
  } else {
    image = RenderScreen(state);
    for (std::size_t i = 0; i < image.palette.size() && i < 256; ++i) {
      set(i, image.palette[i][0], image.palette[i][1], image.palette[i][2]);
    }
    // `pixels` now points into `image`, which is declared outside this branch so that it lives
    // until the last loop has read it.
    pixels = image.pixels.data();
    count = image.pixels.size();
    width = image.width;
  }
  out.resize(count);
  std::uint32_t* to = out.data();
  for (std::size_t i = 0; i < count; ++i) to[i] = colours[pixels[i]];
  return width;
}

ScreenLayout LayoutFor(int width, int height, bool squarePixels) {
  // The picture's shape: 4:3 as on the monitor, or 320:200 with square pixels.
  const int shapeW = squarePixels ? kWidth : 4;
  const int shapeH = squarePixels ? kHeight : 3;
  ScreenLayout layout;
  int w = width, h = height;
  // Cross-multiplying compares the two shapes without division. A 1920 x 1080 window at 4:3 gives
  // 5760 > 4320, so it is too wide: the height stays and w = (1080 * 4 + 1) / 3 = 1440, which puts
  // x at 240.
  if (static_cast<long>(width) * shapeH > static_cast<long>(height) * shapeW) {
    w = static_cast<int>((static_cast<long>(height) * shapeW + shapeH / 2) / shapeH);
  } else {
    h = static_cast<int>((static_cast<long>(width) * shapeH + shapeW / 2) / shapeW);
  }
  // A very thin window could round a side down to 0; the target keeps at least one pixel each way.
  w = std::max(w, 1);
  h = std::max(h, 1);
  layout.target = ScreenRect{(width - w) / 2, (height - h) / 2, w, h};
  return layout;
}

namespace {

// Whether `count` pixels are alike, two at a time: most rows are.
bool SameRow(const std::uint32_t* a, const std::uint32_t* b, int count) {
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    // Copying through memcpy allows an eight-byte compare on pointers that are only aligned for
    // four-byte pixels.
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y) return false;
  }
  // An odd `count` leaves one pixel over, compared here by itself.
  return i == count || a[i] == b[i];
}

}  // namespace

std::vector<ScreenRect> ChangedScreenAreas(const std::uint32_t* now, const std::uint32_t* before, int sourceWidth) {
  std::vector<ScreenRect> areas;
  // Far enough above row 0 that the first changed row never counts as near an earlier one.
  int lastRow = -kChangedRowGap - 1;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint32_t* a = now + static_cast<std::ptrdiff_t>(y) * sourceWidth;
    const std::uint32_t* b = before + static_cast<std::ptrdiff_t>(y) * sourceWidth;
    if (SameRow(a, b, sourceWidth)) continue;
    int left = 0, right = sourceWidth - 1;
    while (left < sourceWidth && a[left] == b[left]) ++left;
    // Past this point a[left] differs from b[left], which also stops the search from the right, so
    // that loop needs no bound.
    if (left == sourceWidth) continue;
    while (a[right] == b[right]) --right;
    // Changed rows 10 and 12 are 2 apart and share one area, with row 11 inside it; rows 10 and 13
    // get an area each. A joined area spans the columns of both.
    if (y - lastRow < kChangedRowGap && !areas.empty()) {
      ScreenRect& area = areas.back();
      const int x0 = std::min(area.x, left), x1 = std::max(area.x + area.w - 1, right);
      area = ScreenRect{x0, area.y, x1 - x0 + 1, y - area.y + 1};
    } else {
      areas.push_back(ScreenRect{left, y, right - left + 1, 1});
    }
    lastRow = y;
  }
  return areas;
}

// For each output line, finds the source lines it overlaps and their shares of 256. From 320 to
// 480, output 1 covers units 320 to 640 and source pixel 0 ends at 480, so pixels 0 and 1 overlap
// it by 160 each and weigh 128 each.
void SharpScaler::Taps(int sourceSize, int outputSize, std::vector<Line>& lines, std::vector<Tap>& taps) {
  lines.assign(static_cast<std::size_t>(outputSize), Line{});
  taps.clear();
  // In units where a source line is `outputSize` long and an output line
  // `sourceSize`, every boundary is a whole number.
  for (int i = 0; i < outputSize; ++i) {
    const long lo = static_cast<long>(i) * sourceSize, hi = lo + sourceSize;
    Line& line = lines[static_cast<std::size_t>(i)];
    // An index, not a pointer, because `taps` may move its storage as it grows.
    line.first = static_cast<int>(taps.size());
    int total = 0;
    for (long j = lo / outputSize; j * outputSize < hi && j < sourceSize; ++j) {
      const long overlap = std::min(hi, (j + 1) * outputSize) - std::max(lo, j * outputSize);
      if (overlap <= 0) continue;
      int weight = static_cast<int>((overlap * 256 + sourceSize / 2) / sourceSize);
      // Slivers that round to nothing are dropped, so the line may still qualify for the quicker
      // one-tap or two-tap path in ScaleArea.
      if (weight == 0) continue;
      taps.push_back(Tap{static_cast<int>(j), weight});
      total += weight;
    }
    // Rounding may leave the weights a little off 256: the largest share
    // takes the difference, so that a solid area stays exactly its colour.
    auto begin = taps.begin() + line.first;
    // Three equal shares round to 85 each, 255 in all, so the first of them becomes 86.
    std::max_element(begin, taps.end(), [](const Tap& x, const Tap& y) { return x.weight < y.weight; })->weight +=
        256 - total;
    line.count = static_cast<int>(taps.size()) - line.first;
  }
}

void SharpScaler::Resize(int width, int height, int sourceWidth) {
  // An unchanged size keeps the tables, so calling this before every frame costs little.
  if (width == width_ && height == height_ && sourceWidth == sourceWidth_) return;
  width_ = width;
  height_ = height;
  sourceWidth_ = sourceWidth;
  Taps(sourceWidth, width, columns_, columnTaps_);
  Taps(kHeight, height, rows_, rowTaps_);
  // Output width but still source height: the pass down reads whole source rows already scaled
  // across.
  wide_.assign(static_cast<std::size_t>(kHeight) * static_cast<std::size_t>(width), 0);
}

namespace {

// Expects weights that add up to 256. Adding 128 rounds to nearest, and full white stays white:
// (255 * 256 + 128) >> 8 = 255. The result is always opaque.
std::uint32_t Blend(const std::uint32_t* colours, const int* weights, int count) {
  std::uint32_t r = 0, g = 0, b = 0;
  for (int k = 0; k < count; ++k) {
    const auto w = static_cast<std::uint32_t>(weights[k]);
    r += ((colours[k] >> 16) & 0xFF) * w;
    g += ((colours[k] >> 8) & 0xFF) * w;
    b += (colours[k] & 0xFF) * w;
  }
  return 0xFF000000u | (((r + 128) >> 8) << 16) | (((g + 128) >> 8) << 8) | ((b + 128) >> 8);
}

// Two colours mixed w0:w1 (w0 + w1 = 256), red and blue side by side in one
// word, so that a whole row goes quickly.
inline std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t w0, std::uint32_t w1) {
  // Each channel has 16 bits of room. Its largest sum, 0xFF * 256 + 0x80 = 0xFF80, fits, so blue
  // never carries into red; the added constant rounds both halves at once.
  const std::uint32_t redBlue = (((a & 0xFF00FFu) * w0 + (b & 0xFF00FFu) * w1 + 0x800080u) >> 8) & 0xFF00FFu;
  const std::uint32_t green = (((a & 0xFF00u) * w0 + (b & 0xFF00u) * w1 + 0x8000u) >> 8) & 0xFF00u;
  return 0xFF000000u | redBlue | green;
}

}  // namespace

// The reverse of Taps, rounding outwards. From 320 to 480, screen pixel 1 alone gives output
// pixels 1 to 2: pixel 1 is half pixel 0, yet must be redrawn too.
ScreenRect SharpScaler::AreaOf(int x0, int y0, int x1, int y1) const {
  // An output pixel shows screen pixel j when their extents overlap: from
  // the one holding j's first edge to the one holding its last.
  const auto span = [](int first, int last, int sourceSize, int outputSize, int* from, int* to) {
    *from = std::max(0, static_cast<int>(static_cast<long>(first) * outputSize / sourceSize));
    *to = std::min(outputSize - 1,
                   static_cast<int>((static_cast<long>(last + 1) * outputSize + sourceSize - 1) / sourceSize) - 1);
  };
  int left = 0, right = 0, top = 0, bottom = 0;
  span(x0, x1, sourceWidth_, width_, &left, &right);
  span(y0, y1, kHeight, height_, &top, &bottom);
  return ScreenRect{left, top, std::max(0, right - left + 1), std::max(0, bottom - top + 1)};
}

std::vector<ScreenRect> SharpScaler::ScaleChanges(const std::uint32_t* now, const std::uint32_t* before, void* out,
                                                  int pitch) {
  std::vector<ScreenRect> areas = ChangedScreenAreas(now, before, sourceWidth_);
  for (ScreenRect& area : areas) {
    // Areas apart on the screen can meet in the output when it is smaller. That does no harm, as
    // ScaleArea computes each pixel afresh from `now`.
    area = AreaOf(area.x, area.y, area.x + area.w - 1, area.y + area.h - 1);
    ScaleArea(now, out, pitch, area);
  }
  return areas;
}

void SharpScaler::ScaleArea(const std::uint32_t* screen, void* out, int pitch, ScreenRect area) {
  constexpr int kMaxTaps = 64;  // a window at least 1/64 of the screen's size
  std::uint32_t colours[kMaxTaps];
  int weights[kMaxTaps];
  const std::size_t w = static_cast<std::size_t>(width_);
  const int first = std::max(area.y, 0), last = std::min(area.y + area.h, height_) - 1;
  const std::size_t left = static_cast<std::size_t>(std::max(area.x, 0));
  const std::size_t right = static_cast<std::size_t>(std::min(area.x + area.w, width_));
  // Before the first Resize height_ is 0, so `last` is negative and this returns before the empty
  // rows_ is indexed.
  if (first > last || left >= right) return;
  // The screen rows those output rows are made of.
  const int firstSource = rowTaps_[static_cast<std::size_t>(rows_[static_cast<std::size_t>(first)].first)].index;
  // Taps stores source indices in rising order, so the last tap of the last line is the lowest
  // screen row needed.
  const Line& lastLine = rows_[static_cast<std::size_t>(last)];
  const int lastSource = rowTaps_[static_cast<std::size_t>(lastLine.first + lastLine.count - 1)].index;
  // Across: the part of each of those screen rows to the output's width.
  for (int y = firstSource; y <= lastSource; ++y) {
    const std::uint32_t* source = screen + y * sourceWidth_;
    // Kept at the source row's own number, where the pass down looks it up by tap index. Only
    // columns `left` to `right` - 1 are fresh; the others may hold an earlier call's pixels.
    std::uint32_t* wide = wide_.data() + static_cast<std::size_t>(y) * w;
    for (std::size_t x = left; x < right; ++x) {
      const Line& line = columns_[x];
      const Tap* tap = columnTaps_.data() + line.first;
      // A single tap weighs the full 256, so the pixel is copied, alpha byte included, whereas Mix
      // and Blend set alpha to 0xFF.
      if (line.count == 1) {
        wide[x] = source[tap->index];
      } else if (line.count == 2) {
        wide[x] = Mix(source[tap[0].index], source[tap[1].index], static_cast<std::uint32_t>(tap[0].weight),
                      static_cast<std::uint32_t>(tap[1].weight));
      } else {
        int n = std::min(line.count, kMaxTaps);
        for (int k = 0; k < n; ++k) colours[k] = source[tap[k].index], weights[k] = tap[k].weight;
        wide[x] = Blend(colours, weights, n);
      }
    }
  }
  // Down: most output rows are one screen row's, copied whole.
  for (int y = first; y <= last; ++y) {
    // `pitch` counts bytes, so the row offset is applied before the cast to pixels.
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(out) + static_cast<std::ptrdiff_t>(y) * pitch);
    const Line& line = rows_[static_cast<std::size_t>(y)];
    const Tap* tap = rowTaps_.data() + line.first;
    // From 200 rows to 720, output rows 0 to 2 lie within screen row 0 and are copied; row 3 mixes
    // rows 0 and 1 at 154:102.
    if (line.count == 1) {
      std::memcpy(row + left, wide_.data() + static_cast<std::size_t>(tap->index) * w + left,
                  (right - left) * sizeof(std::uint32_t));
    } else if (line.count == 2) {
      const std::uint32_t* a = wide_.data() + static_cast<std::size_t>(tap[0].index) * w;
      const std::uint32_t* b = wide_.data() + static_cast<std::size_t>(tap[1].index) * w;
      const auto w0 = static_cast<std::uint32_t>(tap[0].weight), w1 = static_cast<std::uint32_t>(tap[1].weight);
      for (std::size_t x = left; x < right; ++x) row[x] = Mix(a[x], b[x], w0, w1);
    } else {
      int n = std::min(line.count, kMaxTaps);
      // The weights hold for the whole output row, so they are loaded once; the colours change
      // with every column.
      for (int k = 0; k < n; ++k) weights[k] = tap[k].weight;
      for (std::size_t x = left; x < right; ++x) {
        for (int k = 0; k < n; ++k) colours[k] = wide_[static_cast<std::size_t>(tap[k].index) * w + x];
        row[x] = Blend(colours, weights, n);
      }
    }
  }
}
