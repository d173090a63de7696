// The window and how the modelled screen is shown in it: as a VGA monitor
// showed it, 4:3 with each pixel 1.2 times as tall as wide, sharp at every
// size. The picture is as if enlarged by nearest neighbour to a whole
// multiple and then smoothly to the final size: each window pixel is the
// average of the screen area it covers, so a screen pixel is a solid block
// and only the one row or column where two of them meet is blended; none is
// blurred across and none shimmers.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display.h"

// Where the picture goes in a window of w x h output pixels: centred, black
// borders around.
struct ScreenLayout {
  SDL_Rect target{};
};
ScreenLayout LayoutFor(int width, int height, bool squarePixels);

// The 320x200 screen (0xAARRGGBB pixels) scaled to w x h by area averaging.
class SharpScaler {
 public:
  void Resize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // `out` has Height() rows of `pitch` bytes.
  void Scale(const std::uint32_t* screen, void* out, int pitch);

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

  int width_ = 0, height_ = 0;
  std::vector<Line> columns_, rows_;
  std::vector<Tap> columnTaps_, rowTaps_;
  std::vector<std::uint32_t> wide_;  // the screen's rows scaled across
};

class WindowVideo {
 public:
  WindowVideo() = default;
  WindowVideo(const WindowVideo&) = delete;
  WindowVideo& operator=(const WindowVideo&) = delete;
  ~WindowVideo();

  // Opens the window "Quandelmorix!". `scale` 0 means 960x720.
  bool Open(int scale, bool squarePixels, bool fullscreen, std::string& error);
  // Draws the modelled screen and shows it.
  void Show(const DisplayState& state);
  void ToggleFullscreen();
  void SetTitle(const std::string& title);
  std::uint32_t WindowId() const;
  // The file descriptor the window's events arrive on (the X connection),
  // for waiting on it in the operating system; -1 when there is none to
  // wait on (other video drivers).
  int EventDescriptor() const;

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;  // the scaled picture, at its final size
  SharpScaler scaler_;
  std::vector<std::uint32_t> screen_;  // the modelled screen in colours
  bool squarePixels_ = false;
};
