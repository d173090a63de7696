// The reference for the window benchmark: a program that does nothing but
// show a 320x200 picture in the game's window, drawn the game's way
// (WindowVideo: a streaming texture, nearest-neighbour to a whole multiple,
// then smoothly to 4:3), at the game's frame rate of one frame per 16
// speaker periods, paced by absolute deadlines on the monotonic clock. A
// bar moves one row a frame so every frame is a new picture, as in play.
// It keeps a sound device fed as the game does (WindowAudio: the same
// format, 960-sample buffers pulled by a callback on SDL's audio thread),
// with silence, as in play, so that both programs pay for a sound thread.
// It runs until the window is closed or SDL turns SIGTERM or SIGINT into a
// quit; --fullscreen starts it in desktop fullscreen, as the game's option
// does.
#include <SDL.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "frontends/window/window_video.h"
#include "platform/display.h"

namespace {

// 16 periods of 2048 cycles of the 1,193,182 Hz timer clock.
constexpr std::int64_t kFrameCycles = 16 * 2048;
constexpr std::int64_t kTimerHz = 1'193'182;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

void SleepUntil(std::int64_t ns) {
  timespec deadline{static_cast<time_t>(ns / kNanosecondsPerSecond), static_cast<long>(ns % kNanosecondsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// A field like the game's: walls and floor in white, brown ground.
void DrawField(DisplayState& state) {
  state.mode = 13;
  state.palette = DefaultPalette();
  auto at = [&](int x, int y) -> std::uint8_t& { return state.pixels[static_cast<std::size_t>(y) * kScreenWidth + x]; };
  for (int x = 1; x <= 250; ++x) {
    at(x, 132) = 15;
    for (int y = 133; y <= 182; ++y) at(x, y) = 6;
  }
  for (int y = 1; y <= 132; ++y) at(1, y) = at(250, y) = 15;
}

// A 30x10 bar rising through the field, one row a frame, put by
// exclusive-or as the game puts its pictures.
void ToggleBar(DisplayState& state, std::int64_t frame) {
  const int top = 120 - static_cast<int>(frame % 110);
  for (int y = top; y < top + 10; ++y) {
    for (int x = 100; x < 130; ++x) state.pixels[static_cast<std::size_t>(y) * kScreenWidth + x] ^= 6;
  }
}

// The game's sound device, fed silence; 0 when there is none (the game
// then plays silently too).
void Silence(void*, Uint8* stream, int length) { std::memset(stream, 0, static_cast<std::size_t>(length)); }

SDL_AudioDeviceID OpenSound() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = 960;
  want.callback = &Silence;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device != 0) SDL_PauseAudioDevice(device, 0);
  return device;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fullscreen = argc > 1 && std::string_view(argv[1]) == "--fullscreen";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "qx_bare_window: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  {
    static DisplayState state;
    DrawField(state);
    WindowVideo video;
    std::string error, note;
    // The game's default window: 960x720, 4:3, lowered to fit the desktop.
    if (!video.Open(0, 0, 0, false, fullscreen, error, note)) {
      std::fprintf(stderr, "qx_bare_window: %s\n", error.c_str());
      status = 1;
    }
    if (!note.empty()) std::fprintf(stderr, "qx_bare_window: %s\n", note.c_str());
    // After the window, as the game opens it.
    const SDL_AudioDeviceID sound = status == 0 ? OpenSound() : 0;
    if (status == 0 && sound == 0) std::fprintf(stderr, "qx_bare_window: no sound: %s\n", SDL_GetError());
    const std::int64_t start = MonotonicNanoseconds();
    for (std::int64_t frame = 0; status == 0; ++frame) {
      SDL_Event event;
      bool quit = false;
      while (SDL_PollEvent(&event) != 0) quit = quit || event.type == SDL_QUIT;
      if (quit) break;
      ToggleBar(state, frame);
      video.Show(state);
      ToggleBar(state, frame);
      const std::int64_t cycles = (frame + 1) * kFrameCycles;
      SleepUntil(start + cycles / kTimerHz * kNanosecondsPerSecond + cycles % kTimerHz * kNanosecondsPerSecond / kTimerHz);
    }
    if (sound != 0) SDL_CloseAudioDevice(sound);
  }
  SDL_Quit();
  return status;
}
