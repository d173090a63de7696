// The window and how the modelled screen is shown in it: as a VGA monitor
// showed it, 4:3 with each pixel 1.2 times as tall as wide, sharp at every
// size (a whole-number nearest-neighbour enlargement, then a smooth one to
// the final size, so no pixel is blurred across and none shimmers).
#pragma once

#include <SDL.h>

#include <string>

#include "platform/display.h"

// Where the picture goes in a window of w x h output pixels.
struct ScreenLayout {
  int wholeScale = 1;  // the nearest-neighbour enlargement (320k x 200k)
  SDL_Rect target{};   // the picture's place, centred, black borders around
};
ScreenLayout LayoutFor(int width, int height, bool squarePixels);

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
  std::uint32_t WindowId() const;
  // The file descriptor the window's events arrive on (the X connection),
  // for waiting on it in the operating system; -1 when there is none to
  // wait on (other video drivers).
  int EventDescriptor() const;

 private:
  bool PrepareTarget(int wholeScale);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* screen_ = nullptr;  // 320x200, streamed
  SDL_Texture* sharp_ = nullptr;   // the whole-number enlargement
  int sharpScale_ = 0;
  bool squarePixels_ = false;
};
