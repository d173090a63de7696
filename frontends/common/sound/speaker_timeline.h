// Where the speaker player's moments fall among a sound output's samples:
// a moment of the program's time and the sample it sounds at are tied
// together (the anchor), and every other moment is placed from there at
// the output's rate, to the nearest sample. A front end sets the anchor
// afresh whenever the sound has been silent, so that the output's own
// clock and the program's may drift apart without a tone ever being late.
#pragma once

#include <cstdint>

#include "platform/host.h"

class SpeakerTimeline {
 public:
  void SetRate(int samplesPerSecond) { rate_ = samplesPerSecond; }
  // `moment` of the program's time sounds at `sample`.
  void Anchor(Ticks moment, std::int64_t sample) {
    anchorTicks_ = moment;
    anchorSample_ = sample;
  }
  std::int64_t SampleAt(Ticks moment) const {
    // Exact rounding on 128 bits: hours of ticks times the rate overflow 64.
    const __int128 delta = static_cast<__int128>(moment - anchorTicks_) * rate_;
    const __int128 half = kTicksPerSecond / 2;
    const __int128 samples = delta >= 0 ? (delta + half) / kTicksPerSecond : -((-delta + half) / kTicksPerSecond);
    return anchorSample_ + static_cast<std::int64_t>(samples);
  }

 private:
  int rate_ = 48000;
  Ticks anchorTicks_ = 0;
  std::int64_t anchorSample_ = 0;
};
