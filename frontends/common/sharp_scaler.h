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

// The screen in its current colours, 0xFFRRGGBB, row by row, into `out`;
// returns its width. Mode 13 and the 40-column text mode are 320 pixels
// wide, the 80-column text mode (in which the program starts) 640; all are
// 200 rows high.
int ScreenColours(const DisplayState& state, std::vector<std::uint32_t>& out);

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

// The screen (0xAARRGGBB pixels, 200 rows of `sourceWidth`) scaled to
// w x h by area averaging.
class SharpScaler {
 public:
  void Resize(int width, int height, int sourceWidth = kScreenWidth);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int SourceWidth() const { return sourceWidth_; }
  // `out` has Height() rows of `pitch` bytes.
  void Scale(const std::uint32_t* screen, void* out, int pitch) { ScaleRows(screen, out, pitch, 0, height_ - 1); }
  // The same for the output rows `first` to `last` only (the others of
  // `out` are left as they are), from the screen rows they cover: what a
  // front end redraws when only those screen rows changed.
  void ScaleRows(const std::uint32_t* screen, void* out, int pitch, int first, int last);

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
