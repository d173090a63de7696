#include "frontends/window/window_video.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>


namespace {
constexpr int kWidth = kScreenWidth;
constexpr int kHeight = kScreenHeight;
}  // namespace

WindowVideo::~WindowVideo() {
  if (picture_ != nullptr) SDL_DestroyTexture(picture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

bool WindowVideo::Open(int scale, bool squarePixels, bool fullscreen, std::string& error) {
  squarePixels_ = squarePixels;
  // The default is three times the monitor's 320x240 shape; with square
  // pixels the height is the screen's own 200 rows.
  int w = (scale == 0 ? 3 : scale) * kWidth;
  int h = (scale == 0 ? 3 : scale) * (squarePixels ? kHeight : 240);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow("Quandelmorix!", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (window_ == nullptr) {
    error = std::string("cannot open the window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kWidth / 2, kHeight / 2);
  // No vsync: the game's own clock paces every frame.
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  return true;
}

std::uint32_t WindowVideo::WindowId() const { return SDL_GetWindowID(window_); }

int WindowVideo::EventDescriptor() const {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    return ConnectionNumber(info.info.x11.display);
  }
#endif
  return -1;
}

void WindowVideo::ToggleFullscreen() {
  bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void WindowVideo::SetTitle(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

void WindowVideo::Show(const DisplayState& state) {
  const int sourceWidth = ScreenColours(state, screen_);

  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  ScreenLayout layout = LayoutFor(outW, outH, squarePixels_);
  // The picture is scaled here, once, at its final size; the renderer only
  // copies it into place.
  if (picture_ == nullptr || scaler_.Width() != layout.target.w || scaler_.Height() != layout.target.h ||
      scaler_.SourceWidth() != sourceWidth) {
    if (picture_ != nullptr) SDL_DestroyTexture(picture_);
    // In the window's own pixel format when it is one of ours, so that the
    // copy into place converts nothing.
    Uint32 format = SDL_GetWindowPixelFormat(window_);
    if (format != SDL_PIXELFORMAT_RGB888) format = SDL_PIXELFORMAT_ARGB8888;
    picture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, layout.target.w, layout.target.h);
    if (picture_ == nullptr) return;
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
    scaler_.Resize(layout.target.w, layout.target.h, sourceWidth);
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(picture_, nullptr, &pixels, &pitch) != 0) return;
  scaler_.Scale(screen_.data(), pixels, pitch);
  SDL_UnlockTexture(picture_);
  // The borders are cleared only where there are any.
  if (layout.target.w != outW || layout.target.h != outH) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  const SDL_Rect target{layout.target.x, layout.target.y, layout.target.w, layout.target.h};
  SDL_RenderCopy(renderer_, picture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}
