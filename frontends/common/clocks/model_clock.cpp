#include "frontends/common/clocks/model_clock.h"

#include <algorithm>

Ticks ModelClock::Now(Ticks real) {
  Ticks now = real;
  if (real >= SilentFrom()) {
    behind_ = 0;
  } else {
    now = real - behind_;
    if (MayHold() && now >= soundUntil_) {
      now = soundUntil_ - 1;
      // Held up a frame or more: the rest is lost.
      if (real - now >= limit_) {
        behind_ = limit_ - 1;
        now = real - behind_;
      }
    }
  }
  last_ = std::max(last_, now);
  return last_;
}

bool ModelClock::Reached(Ticks deadline, Ticks real) {
  if (deadline <= last_) return true;
  if (real < deadline) return false;
  behind_ = std::min(real - deadline, limit_ - 1);
  last_ = real - behind_;
  return true;
}

Ticks ModelClock::RealAt(Ticks moment) const {
  // Past the end of the sound the program's time runs again once it is as
  // far behind real time as it may be, or when the silence has lasted.
  Ticks at = MayHold() && moment >= soundUntil_ ? moment + limit_ - 1 : moment + behind_;
  return std::max(moment, std::min(at, SilentFrom()));
}
