// The window and the modelled screen in it, drawn by the sharp scaler and
// only copied into place by SDL's renderer.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/common/sharp_scaler.h"
#include "platform/display.h"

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
