#include "frontends/window/window_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

WindowAudio::~WindowAudio() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

namespace {

// Sound libraries that find no device write pages of complaints to standard
// error; the player is told in one line instead, from SDL's own message.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

bool WindowAudio::Open(bool rawSpeaker, int volume, std::string& error) {
  QuietStandardError quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  // 20 ms buffers: short enough for a small lead (two buffers), and a whole
  // number of milliseconds for drivers that pace themselves by the
  // millisecond. SDL's audio thread wakes once a buffer, silence or not, and
  // in play, which is silent, those wake-ups were most of what the sound
  // cost: 10 ms buffers doubled it for 20 ms less delay.
  want.samples = 960;
  want.callback = &WindowAudio::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The rate may differ; SDL converts format and channels for us.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    error = SDL_GetError();
    return false;
  }
  // Sound is scheduled this far ahead of the callback's position, so that an
  // item queued now is never already rendered: two buffers.
  output_ = std::make_unique<SpeakerOutput>(SpeakerSoundSettings{have.freq, rawSpeaker, volume},
                                            2 * static_cast<std::int64_t>(have.samples), 0);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void WindowAudio::Callback(void* self, Uint8* stream, int length) {
  auto* audio = static_cast<WindowAudio*>(self);
  audio->output_->Sound().Render(reinterpret_cast<float*>(stream), length / static_cast<int>(sizeof(float)));
}

void WindowAudio::Queued(Ticks now, Ticks start, const SpeakerItem& item) {
  if (device_ == 0) return;
  SDL_LockAudioDevice(device_);
  const std::int64_t heard = output_->Sound().Position();
  SDL_UnlockAudioDevice(device_);
  output_->Queued(now, start, item, heard);
}

void WindowAudio::Stopped(Ticks moment) {
  if (device_ != 0) output_->Stopped(moment);
}
