#include "frontends/window/window_video.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontends/window/settings.h"
#include "frontends/window/window_desktop.h"
#include "frontends/window/window_strip.h"

namespace {
constexpr int kWidth = kScreenWidth;
constexpr int kHeight = kScreenHeight;
}  // namespace

WindowVideo::~WindowVideo() {
  DropGpuTextures();
  if (stripTexture_ != nullptr) SDL_DestroyTexture(stripTexture_);
  if (picture_ != nullptr) SDL_DestroyTexture(picture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

bool WindowVideo::Open(int scale, int width, int height, bool squarePixels, bool fullscreen, std::string& error,
                       std::string& note) {
  squarePixels_ = squarePixels;
  // The default is three times the monitor's 320x240 shape; with square
  // pixels the height is the screen's own 200 rows.
  const int baseHeight = squarePixels ? kHeight : 240;
  if (scale == 0 && (width == 0 || height == 0)) scale = 3;
  SDL_Rect room{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &room) != 0 || room.w <= 0 || room.h <= 0) {
    room = {0, 0, 1 << 14, 1 << 14};  // no answer: nothing to fit
  }
  const WindowFit fit = FitWindow(scale, width, height, kWidth, baseHeight, room.w, room.h);
  if (scale > 0 ? fit.scale != scale : fit.width != width || fit.height != height) {
    const int askedWidth = scale > 0 ? scale * kWidth : width, askedHeight = scale > 0 ? scale * baseHeight : height;
    note = "a window of " + std::to_string(askedWidth) + "x" + std::to_string(askedHeight) +
           (scale > 0 ? " (scale " + std::to_string(scale) + ")" : std::string()) + " does not fit the desktop's " +
           std::to_string(room.w) + "x" + std::to_string(room.h) + "; it opens at " + std::to_string(fit.width) +
           "x" + std::to_string(fit.height) +
           (fit.scale > 0 ? " (scale " + std::to_string(fit.scale) + ")" : std::string());
  }
  windowed_ = {room.x + (room.w - fit.width) / 2, room.y + (room.h - fit.height) / 2, fit.width, fit.height};
  // Hidden until it has its place and size: a window the X server has not
  // shown yet takes them at once, before anything is drawn in it.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  window_ = SDL_CreateWindow("Quandelmorix!", windowed_.x, windowed_.y, fit.width, fit.height, flags);
  if (window_ == nullptr) {
    error = std::string("cannot open the window: ") + SDL_GetError();
    return false;
  }
  // The renderer first: it may make the window anew, for OpenGL.
  // No vsync: the game's own clock paces every frame.
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  // The least size the settings keep, told the window manager only now:
  // making the renderer may make the window anew (for OpenGL), and the new
  // one would tell it none.
  SDL_SetWindowMinimumSize(window_, kLeastWindowWidth, kLeastWindowHeight);
  // A window manager is asked before the window is shown; without one the
  // window covers the screen once it is shown, as when Alt+Enter is
  // pressed, so that SDL's window surface knows its size.
  const bool desktopDoes = fullscreen && DesktopDoesFullscreen(window_);
  if (desktopDoes) SetFullscreen(true);
  SDL_ShowWindow(window_);
  if (fullscreen && !desktopDoes) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    SetFullscreen(true);
  }
  // A window manager's frame counts too: the whole of it is centred.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (!fullscreen && SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0 &&
      top + left + bottom + right > 0) {
    windowed_.x = room.x + left + (room.w - left - right - fit.width) / 2;
    windowed_.y = room.y + top + (room.h - top - bottom - fit.height) / 2;
    SDL_SetWindowPosition(window_, std::max(room.x + left, windowed_.x), std::max(room.y + top, windowed_.y));
  }
  return true;
}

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

void WindowVideo::ToggleFullscreen() { SetFullscreen(!Fullscreen()); }

bool WindowVideo::Fullscreen() const {
  return ownFullscreen_ ||
         (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void WindowVideo::SetFullscreen(bool full) {
  if (full == Fullscreen()) return;
  if (full) {
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
  }
  if (ownFullscreen_) {
    // Back where it was; the window's own size reaches SDL's renderer at once.
    ownFullscreen_ = false;
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    SDL_SetWindowBordered(window_, SDL_TRUE);
  } else if (!full || DesktopDoesFullscreen(window_)) {
    SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  } else {
    int index = SDL_GetWindowDisplayIndex(window_);
    if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &covered_) != 0) return;
    ownFullscreen_ = true;
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, covered_.x, covered_.y);
    SDL_SetWindowSize(window_, covered_.w, covered_.h);
    SDL_RaiseWindow(window_);
  }
  ShowPointer(pointerShown_);
}

void WindowVideo::WindowedSize(int& width, int& height) const {
  if (Fullscreen()) {
    width = windowed_.w;
    height = windowed_.h;
  } else {
    SDL_GetWindowSize(window_, &width, &height);
  }
  // Within the sizes the settings take: a window made smaller is put back
  // to the least when it is next drawn, which may not have come yet.
  width = std::clamp(width, kLeastWindowWidth, kMostWindowSide);
  height = std::clamp(height, kLeastWindowHeight, kMostWindowSide);
}

void WindowVideo::KeepLeastSize() {
  if (Fullscreen()) return;
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  // A window manager keeps the window from being made smaller than it
  // asks; without one (or with one that does not heed it) nobody does.
  if (width < kLeastWindowWidth || height < kLeastWindowHeight) {
    SDL_SetWindowSize(window_, std::max(width, kLeastWindowWidth), std::max(height, kLeastWindowHeight));
  }
}

void WindowVideo::ShowPointer(bool shown) {
  pointerShown_ = shown;
  const int wanted = shown && !Fullscreen() ? SDL_ENABLE : SDL_DISABLE;
  if (SDL_ShowCursor(SDL_QUERY) != wanted) SDL_ShowCursor(wanted);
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

namespace {

// Whether the OpenGL that SDL's renderer draws with is one of the
// rasterisers that run on the CPU (Mesa's llvmpipe and softpipe, a virtual
// machine without a driver, SwiftShader), which SDL still calls
// accelerated: there, enlarging and filtering on the "GPU" costs several
// times what the sharp scaler does. QUANDELMORIX_GPU_SCALING=1 takes the
// GPU's path all the same (the tests use it under Xvfb).
bool DrawsOnTheCpu(const char* rendererName) {
  const char* forced = std::getenv("QUANDELMORIX_GPU_SCALING");
  if (forced != nullptr && std::strcmp(forced, "1") == 0) return false;
  if (std::strncmp(rendererName, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* name = getString(kGlRenderer);
  if (name == nullptr) return false;
  const std::string gl(reinterpret_cast<const char*>(name));
  for (const char* software : {"llvmpipe", "softpipe", "SwiftShader", "Software Rasterizer"}) {
    if (gl.find(software) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void WindowVideo::ChooseDrawing() {
  drawing_ = Drawing::Cpu;
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_, &info) != 0) return;
  const bool accelerated = (info.flags & SDL_RENDERER_ACCELERATED) != 0 &&
                           (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0 && info.name != nullptr &&
                           std::strcmp(info.name, "software") != 0;
  if (!accelerated || DrawsOnTheCpu(info.name)) return;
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
  KeepLeastSize();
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
  if (!strip_.empty()) DrawStrip(outW, outH, layout.target);
  SDL_RenderPresent(renderer_);
}

void WindowVideo::DrawStrip(int width, int height, const ScreenRect& screen) {
  const StripLayout strip = LayoutStrip(strip_, width, height, screen);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  const SDL_Rect band{strip.band.x, strip.band.y, strip.band.w, strip.band.h};
  SDL_RenderFillRect(renderer_, &band);
  if (strip.text.empty()) return;
  const int textWidth = static_cast<int>(strip.text.size()) * 8;
  if (strip.text != stripDrawn_) {
    int oldWidth = 0;
    if (stripTexture_ != nullptr) SDL_QueryTexture(stripTexture_, nullptr, nullptr, &oldWidth, nullptr);
    if (stripTexture_ != nullptr && oldWidth != textWidth) {
      SDL_DestroyTexture(stripTexture_);
      stripTexture_ = nullptr;
    }
    if (stripTexture_ == nullptr) {
      stripTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, textWidth, 8);
      if (stripTexture_ == nullptr) return;
      // Each font pixel a solid block, at whole factors only.
      SDL_SetTextureScaleMode(stripTexture_, SDL_ScaleModeNearest);
      SDL_SetTextureBlendMode(stripTexture_, SDL_BLENDMODE_NONE);
    }
    DrawStripText(strip.text, stripPixels_);
    stripDrawn_.clear();
    if (SDL_UpdateTexture(stripTexture_, nullptr, stripPixels_.data(), textWidth * 4) != 0) return;
    stripDrawn_ = strip.text;
  }
  const SDL_Rect letters{strip.textX, strip.textY, textWidth * strip.scale, 8 * strip.scale};
  SDL_RenderCopy(renderer_, stripTexture_, nullptr, &letters);
}
