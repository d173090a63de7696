#include "frontends/common/model_clock.h"

#include <algorithm>

Ticks ModelClock::Now(Ticks real) {
  Ticks now = real - behind_;
  if (MayHold() && now >= queuedUntil_) {
    now = queuedUntil_ - 1;
    // Held up a frame or more: the rest is lost.
    if (real - now >= limit_) {
      behind_ = limit_ - 1;
      now = real - behind_;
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
  // Past the end of the queue the program's time runs again once it is as
  // far behind real time as it may be.
  if (MayHold() && moment >= queuedUntil_) return moment + limit_ - 1;
  return moment + behind_;
}
