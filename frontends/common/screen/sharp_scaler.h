// How the modelled screen is drawn for a player, without SDL: as a VGA
// monitor showed it, 4:3 with each pixel 1.2 times as tall as wide, sharp
// at every size. The picture is as if enlarged by nearest neighbour to a
// whole multiple and then smoothly to the final size: each output pixel is
// the average of the screen area it covers, so a screen pixel is a solid
// block and only the one row or column where two of them meet is blended;
// none is blurred across and none shimmers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display.h"

// The screen in its current colours, 0xFFRRGGBB (or with `redLast`,
// 0xFFBBGGRR: the bytes R, G, B, A that a canvas takes), row by row, into
// `out`; returns its width. Mode 13 and the 40-column text mode are 320
// pixels wide, the 80-column text mode (in which the program starts) 640;
// all are 200 rows high.
int ScreenColours(const DisplayState& state, std::vector<std::uint32_t>& out, bool redLast = false);

// Where the picture goes in a window of w x h output pixels: centred, black
// borders around.
struct ScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScreenRect&) const = default;
};
struct ScreenLayout {
  ScreenRect target{};
};
ScreenLayout LayoutFor(int width, int height, bool squarePixels);

// Where the screen `now` differs from `before` (both 200 rows of
// `sourceWidth`), as screen areas, top to bottom: each changed row's span
// from its first to its last changed pixel, with rows less than
// `kChangedRowGap` apart taken together. Many small moves in a frame (ten
// slabs and a ball) are redrawn as so many small areas, not as the one
// area around them all.
constexpr int kChangedRowGap = 3;
std::vector<ScreenRect> ChangedScreenAreas(const std::uint32_t* now, const std::uint32_t* before, int sourceWidth);

// The screen (0xAARRGGBB pixels, 200 rows of `sourceWidth`) scaled to
// w x h by area averaging.
class SharpScaler {
 public:
  void Resize(int width, int height, int sourceWidth = kScreenWidth);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int SourceWidth() const { return sourceWidth_; }
  // `out` has Height() rows of `pitch` bytes.
  void Scale(const std::uint32_t* screen, void* out, int pitch) { ScaleArea(screen, out, pitch, {0, 0, width_, height_}); }
  // The same for the output pixels of `area` only (the rest of `out` is
  // left as it is), from the screen pixels they cover: what a front end
  // redraws when only that part of the screen changed.
  void ScaleArea(const std::uint32_t* screen, void* out, int pitch, ScreenRect area);
  // The output area that shows the screen's pixels `x0`..`x1` by `y0`..`y1`
  // and every output pixel blended with them.
  ScreenRect AreaOf(int x0, int y0, int x1, int y1) const;
  // Brings `out`, a scale of the screen `before`, up to the screen `now`
  // by scaling only where they differ; returns the output areas redrawn.
  std::vector<ScreenRect> ScaleChanges(const std::uint32_t* now, const std::uint32_t* before, void* out, int pitch);

 private:
  // One output line's share of the screen lines it covers, in 1/256.
  struct Tap {
    int index = 0;
    int weight = 0;
  };
  struct Line {
    int first = 0;  // into taps_
    int count = 0;
  };
  static void Taps(int sourceSize, int outputSize, std::vector<Line>& lines, std::vector<Tap>& taps);

  int width_ = 0, height_ = 0, sourceWidth_ = kScreenWidth;
  std::vector<Line> columns_, rows_;
  std::vector<Tap> columnTaps_, rowTaps_;
  std::vector<std::uint32_t> wide_;  // the screen's rows scaled across
};
