// The speaker through SDL audio: the speaker player's items placed on the
// output's sample timeline (SpeakerOutput) and rendered on SDL's audio
// thread.
#pragma once

#include <SDL.h>

#include <memory>

#include "frontends/common/sound/speaker_output.h"
#include "platform/host.h"

class WindowAudio {
 public:
  WindowAudio() = default;
  WindowAudio(const WindowAudio&) = delete;
  WindowAudio& operator=(const WindowAudio&) = delete;
  ~WindowAudio();

  // Opens the default output. False (with the reason) when there is none;
  // the game then runs silently with unchanged timing.
  bool Open(bool rawSpeaker, int volume, std::string& error);
  void Queued(Ticks now, Ticks start, const SpeakerItem& item);
  void Stopped(Ticks moment);

 private:
  static void Callback(void* self, Uint8* stream, int length);

  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<SpeakerOutput> output_;
};
