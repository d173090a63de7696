// A host for running the title picture reader on its own (the icon maker,
// its benchmark and its fuzz target): virtual time that moves only when the
// program waits, and no screen, sound or keyboard to speak of. What an
// empty keyboard read and the end of the program mean is each user's own.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/host.h"

class PictureHost : public Host {
 public:
  Ticks now = 0;
  Ticks Now() override { return now; }
  std::int64_t TimeOfDay(Ticks moment) override { return moment / kTicksPerHundredth % kHundredthsPerDay; }
  void WaitUntil(Ticks moment) override { now = std::max(now, moment); }
  void PollKeyboard() override {}
  void Present() override {}
  void SpeakerQueued(Ticks, const SpeakerItem&) override {}
  void SpeakerStopped(Ticks) override {}
};
