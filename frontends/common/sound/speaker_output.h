// The speaker player's items on a sound output, for every front end that
// sounds: where on the output's sample timeline each item falls, and
// whether anything is still to be heard. The front end only moves the
// samples (SDL's audio thread pulls them, the page pushes them to Web
// Audio) and says which sample is being heard now.
#pragma once

#include <cstdint>

#include "frontends/common/sound/speaker_sound.h"
#include "frontends/common/sound/speaker_timeline.h"
#include "platform/host.h"

class SpeakerOutput {
 public:
  // Items are placed `leadSamples` after the sample being heard when they
  // are queued, so that an item is never already rendered; after a tone the
  // speaker's filter rings on for `tailSamples`.
  SpeakerOutput(const SpeakerSoundSettings& settings, std::int64_t leadSamples, std::int64_t tailSamples);

  // The program, at its time `now`, queued `item` to start at `start`;
  // `heard` is the sample the output plays now.
  void Queued(Ticks now, Ticks start, const SpeakerItem& item, std::int64_t heard);
  // Everything from `moment` on falls silent.
  void Stopped(Ticks moment);
  // Whether a tone, or the ring of the filter after it, is still to be
  // rendered.
  bool Sounding() const;

  // The rendering, for the front end's thread that moves the samples.
  SpeakerSound& Sound() { return sound_; }
  std::int64_t LeadSamples() const { return lead_; }

 private:
  SpeakerSound sound_;
  std::int64_t lead_;
  std::int64_t tail_;
  // Anchored afresh whenever the speaker has been silent, so that a sound
  // card whose clock runs a little off never shifts one tone against the
  // next, and can never make a sound start late.
  SpeakerTimeline timeline_;
  bool anchored_ = false;
  std::int64_t soundingUntil_ = 0;  // the end sample of the last tone queued
};
