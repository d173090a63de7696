// The window or the page on made-up real time, for the tests of steered
// replays: the real-time host they share, whose sleep returns at its
// moment and whose events are the test's.
#pragma once

#include <algorithm>
#include <functional>

#include "frontends/common/real_time/real_time_host.h"
#include "platform/host.h"

namespace steered_host {

// The window or the page, on made-up real time. `onLook` runs at every
// look at the events, with the host to steer.
class Steered : public RealTimeHost {
 public:
  Steered() : RealTimeHost(RealTimeSettings{}, 0) {}
  std::function<void(Steered&)> onLook;
  int framesShown = 0;
  int tonesHeard = 0;
  Ticks real = 0;

 protected:
  Ticks RealTime() const override { return real; }
  void SleepUntil(Ticks moment, bool) override { real = std::max(real, moment); }
  void PumpEvents() override {
    if (onLook) onLook(*this);
  }
  void ShowFrame() override { ++framesShown; }
  void SoundQueued(Ticks, Ticks, const SpeakerItem& item) override {
    if (item.divisor > 0) ++tonesHeard;
  }
};

}  // namespace steered_host
