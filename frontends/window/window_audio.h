// The speaker through SDL audio: the speaker player's items, given in
// platform time, placed on the output's sample timeline and rendered by
// SpeakerSound on SDL's audio thread.
#pragma once

#include <SDL.h>

#include <memory>

#include "frontends/common/speaker_sound.h"
#include "frontends/common/speaker_timeline.h"
#include "platform/host.h"

class WindowAudio {
 public:
  WindowAudio() = default;
  WindowAudio(const WindowAudio&) = delete;
  WindowAudio& operator=(const WindowAudio&) = delete;
  ~WindowAudio();

  // Opens the default output. False (with the reason) when there is none;
  // the game then runs silently with unchanged timing.
  bool Open(bool rawSpeaker, int volume, Ticks now, std::string& error);
  void Queued(Ticks now, Ticks start, const SpeakerItem& item);
  void Stopped(Ticks moment);

 private:
  static void Callback(void* self, Uint8* stream, int length);

  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<SpeakerSound> sound_;
  std::int64_t leadSamples_ = 0;
  // Anchored afresh whenever the speaker has been silent, so that a sound
  // card whose clock runs a little off never shifts one tone against the
  // next, and can never make a sound start late.
  SpeakerTimeline timeline_;
  std::int64_t soundingUntil_ = 0;  // the end sample of the last tone queued
};
