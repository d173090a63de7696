// The window and the modelled screen in it: drawn by the sharp scaler and
// only copied into place by SDL's software renderer, or enlarged and
// smoothed on the GPU where the renderer is accelerated.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/common/screen/sharp_scaler.h"
#include "platform/display.h"

class WindowVideo {
 public:
  WindowVideo() = default;
  WindowVideo(const WindowVideo&) = delete;
  WindowVideo& operator=(const WindowVideo&) = delete;
  ~WindowVideo();

  // Opens the window "Quandelmorix!", centred in the desktop's usable area
  // and never larger: `scale` times 320x240 (320x200 with square pixels),
  // or `width` by `height` when `scale` is 0 and they are set, 960x720 when
  // neither is. A size lowered to fit is said in one line in `note`.
  bool Open(int scale, int width, int height, bool squarePixels, bool fullscreen, std::string& error,
            std::string& note);
  // Draws the modelled screen and shows it, in a window put back to its
  // least size first if it was made smaller.
  void Show(const DisplayState& state);
  // The steering strip (window_strip.h) drawn over the picture from the
  // next Show on; "" for none.
  void SetStrip(const std::string& text) { strip_ = text; }
  void ToggleFullscreen();
  bool Fullscreen() const;
  // The window's inside size out of fullscreen, now or when it last was,
  // within the sizes the settings keep.
  void WindowedSize(int& width, int& height) const;
  // The mouse pointer over the window; always hidden in fullscreen.
  void ShowPointer(bool shown);
  void SetTitle(const std::string& title);
  // The file descriptor the window's events arrive on (the X connection),
  // for waiting on it in the operating system; -1 when there is none to
  // wait on (other video drivers).
  int EventDescriptor() const;

 private:
  // How the picture is drawn: the sharp scaler on the CPU at the final size
  // (the software renderer, and the reference look), or, where the renderer
  // is accelerated, whole-number enlargement and the smooth rest on the GPU.
  enum class Drawing { Undecided, Cpu, Gpu };
  void ChooseDrawing();
  // The picture at the target's size on the CPU, in picture_.
  bool ScaleOnCpu(const ScreenRect& target, int sourceWidth);
  // The screen enlarged by whole factors by the GPU, in enlarged_, which is
  // then filtered linearly to the target's size as it is copied into place.
  bool EnlargeOnGpu(const ScreenRect& target, int sourceWidth);
  void DropGpuTextures();
  void KeepLeastSize();
  void DrawStrip(int width, int height, const ScreenRect& screen);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;  // the scaled picture, at its final size
  SharpScaler scaler_;
  Drawing drawing_ = Drawing::Undecided;
  SDL_Texture* source_ = nullptr;    // the screen, one texel a pixel
  SDL_Texture* enlarged_ = nullptr;  // a render target, whole multiples of it
  int sourceWidth_ = 0, enlargedWidth_ = 0, enlargedHeight_ = 0;
  int maxTextureWidth_ = 0, maxTextureHeight_ = 0;  // 0: no limit given
  std::vector<std::uint32_t> screen_;  // the modelled screen in colours
  bool squarePixels_ = false;
  std::string strip_;
  SDL_Texture* stripTexture_ = nullptr;  // the strip's letters at one pixel a font pixel
  std::string stripDrawn_;               // what stripTexture_ holds
  std::vector<std::uint32_t> stripPixels_;

  // Fullscreen made here, where no window manager makes it (window_desktop.h):
  // the window, borderless, covers its display; `windowed_` is where it
  // was, to go back to.
  void SetFullscreen(bool full);
  bool ownFullscreen_ = false;
  SDL_Rect windowed_{0, 0, 0, 0};
  SDL_Rect covered_{0, 0, 0, 0};  // the display it covers
  bool pointerShown_ = true;
};
