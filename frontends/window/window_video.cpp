#include "frontends/window/window_video.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>

#include "platform/screen_image.h"

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 200;
}  // namespace

ScreenLayout LayoutFor(int width, int height, bool squarePixels) {
  // The picture's shape: 4:3 as on the monitor, or 320:200 with square pixels.
  const int shapeW = squarePixels ? kWidth : 4;
  const int shapeH = squarePixels ? kHeight : 3;
  ScreenLayout layout;
  int w = width, h = height;
  if (static_cast<long>(width) * shapeH > static_cast<long>(height) * shapeW) {
    w = static_cast<int>((static_cast<long>(height) * shapeW + shapeH / 2) / shapeH);
  } else {
    h = static_cast<int>((static_cast<long>(width) * shapeH + shapeW / 2) / shapeW);
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  layout.target = SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
  layout.wholeScale = std::max(1, std::min(w / kWidth, h / kHeight));
  return layout;
}

WindowVideo::~WindowVideo() {
  if (sharp_ != nullptr) SDL_DestroyTexture(sharp_);
  if (screen_ != nullptr) SDL_DestroyTexture(screen_);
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
  screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
  if (screen_ == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(screen_, SDL_ScaleModeNearest);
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

bool WindowVideo::PrepareTarget(int wholeScale) {
  if (sharp_ != nullptr && sharpScale_ == wholeScale) return true;
  if (sharp_ != nullptr) SDL_DestroyTexture(sharp_);
  sharp_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, kWidth * wholeScale,
                             kHeight * wholeScale);
  sharpScale_ = sharp_ != nullptr ? wholeScale : 0;
  if (sharp_ != nullptr) SDL_SetTextureScaleMode(sharp_, SDL_ScaleModeLinear);
  return sharp_ != nullptr;
}

void WindowVideo::Show(const DisplayState& state) {
  IndexedImage image = RenderScreen(state);
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(screen_, nullptr, &pixels, &pitch) != 0) return;
  std::uint32_t colours[256] = {};
  for (std::size_t i = 0; i < image.palette.size() && i < 256; ++i) {
    const auto& c = image.palette[i];
    colours[i] = 0xFF000000u | (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
  }
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
    const std::uint8_t* source = image.pixels.data() + y * kWidth;
    for (int x = 0; x < kWidth; ++x) row[x] = colours[source[x]];
  }
  SDL_UnlockTexture(screen_);

  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  ScreenLayout layout = LayoutFor(outW, outH, squarePixels_);
  bool exact = layout.target.w == kWidth * layout.wholeScale && layout.target.h == kHeight * layout.wholeScale;
  SDL_Texture* source = screen_;
  if (!exact && PrepareTarget(layout.wholeScale)) {
    SDL_SetRenderTarget(renderer_, sharp_);
    SDL_RenderCopy(renderer_, screen_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    source = sharp_;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, source, nullptr, &layout.target);
  SDL_RenderPresent(renderer_);
}
