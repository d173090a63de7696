#include "frontends/window/window_video.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>


namespace {
constexpr int kWidth = kScreenWidth;
constexpr int kHeight = kScreenHeight;
}  // namespace

WindowVideo::~WindowVideo() {
  DropGpuTextures();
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

namespace {

// The smallest whole factor that enlarges `source` to at least `target`
// (within `limit` when there is one): the GPU then only shrinks, by less
// than half, and a linear filter that shrinks so little blends at most the
// one output line where two screen pixels meet, as the sharp scaler does.
int WholeFactor(int target, int source, int limit) {
  int factor = std::max((target + source - 1) / source, 1);
  while (factor > 1 && limit > 0 && factor * source > limit) --factor;
  return factor;
}

}  // namespace

void WindowVideo::ChooseDrawing() {
  drawing_ = Drawing::Cpu;
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_, &info) != 0) return;
  const bool accelerated = (info.flags & SDL_RENDERER_ACCELERATED) != 0 &&
                           (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0 && info.name != nullptr &&
                           std::strcmp(info.name, "software") != 0;
  if (!accelerated) return;
  drawing_ = Drawing::Gpu;
  maxTextureWidth_ = info.max_texture_width;
  maxTextureHeight_ = info.max_texture_height;
}

void WindowVideo::DropGpuTextures() {
  if (enlarged_ != nullptr) SDL_DestroyTexture(enlarged_);
  if (source_ != nullptr) SDL_DestroyTexture(source_);
  enlarged_ = source_ = nullptr;
  sourceWidth_ = enlargedWidth_ = enlargedHeight_ = 0;
}

bool WindowVideo::ScaleOnCpu(const ScreenRect& target, int sourceWidth) {
  // The picture is scaled here, once, at its final size; the renderer only
  // copies it into place.
  if (picture_ == nullptr || scaler_.Width() != target.w || scaler_.Height() != target.h ||
      scaler_.SourceWidth() != sourceWidth) {
    if (picture_ != nullptr) SDL_DestroyTexture(picture_);
    // In the window's own pixel format when it is one of ours, so that the
    // copy into place converts nothing.
    Uint32 format = SDL_GetWindowPixelFormat(window_);
    if (format != SDL_PIXELFORMAT_RGB888) format = SDL_PIXELFORMAT_ARGB8888;
    picture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, target.w, target.h);
    if (picture_ == nullptr) return false;
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
    scaler_.Resize(target.w, target.h, sourceWidth);
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(picture_, nullptr, &pixels, &pitch) != 0) return false;
  scaler_.Scale(screen_.data(), pixels, pitch);
  SDL_UnlockTexture(picture_);
  return true;
}

bool WindowVideo::EnlargeOnGpu(const ScreenRect& target, int sourceWidth) {
  // Only the screen's own 64,000 (or 128,000) pixels go from the CPU to the
  // GPU, whatever the size of the window.
  if (source_ == nullptr || sourceWidth_ != sourceWidth) {
    if (source_ != nullptr) SDL_DestroyTexture(source_);
    source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, sourceWidth,
                                kHeight);
    if (source_ == nullptr) return false;
    sourceWidth_ = sourceWidth;
    if (SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest) != 0 ||
        SDL_SetTextureBlendMode(source_, SDL_BLENDMODE_NONE) != 0) {
      return false;
    }
  }
  const int w = WholeFactor(target.w, sourceWidth, maxTextureWidth_) * sourceWidth;
  const int h = WholeFactor(target.h, kHeight, maxTextureHeight_) * kHeight;
  if (enlarged_ == nullptr || enlargedWidth_ != w || enlargedHeight_ != h) {
    if (enlarged_ != nullptr) SDL_DestroyTexture(enlarged_);
    enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (enlarged_ == nullptr) return false;
    enlargedWidth_ = w;
    enlargedHeight_ = h;
    if (SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear) != 0 ||
        SDL_SetTextureBlendMode(enlarged_, SDL_BLENDMODE_NONE) != 0) {
      return false;
    }
  }
  if (SDL_UpdateTexture(source_, nullptr, screen_.data(), sourceWidth * 4) != 0) return false;
  if (SDL_SetRenderTarget(renderer_, enlarged_) != 0) return false;
  const bool copied = SDL_RenderCopy(renderer_, source_, nullptr, nullptr) == 0;
  return SDL_SetRenderTarget(renderer_, nullptr) == 0 && copied;
}

void WindowVideo::Show(const DisplayState& state) {
  const int sourceWidth = ScreenColours(state, screen_);

  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  ScreenLayout layout = LayoutFor(outW, outH, squarePixels_);
  if (drawing_ == Drawing::Undecided) ChooseDrawing();
  if (drawing_ == Drawing::Gpu && !EnlargeOnGpu(layout.target, sourceWidth)) {
    // A renderer that cannot do it after all: the CPU draws from now on.
    std::fprintf(stderr, "quandelmorix: the GPU cannot enlarge the picture (%s); the CPU scales it\n", SDL_GetError());
    DropGpuTextures();
    drawing_ = Drawing::Cpu;
  }
  if (drawing_ == Drawing::Cpu && !ScaleOnCpu(layout.target, sourceWidth)) return;
  // The borders are cleared only where there are any.
  if (layout.target.w != outW || layout.target.h != outH) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  const SDL_Rect target{layout.target.x, layout.target.y, layout.target.w, layout.target.h};
  SDL_RenderCopy(renderer_, drawing_ == Drawing::Gpu ? enlarged_ : picture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}
