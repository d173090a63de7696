// The PC's time of day: read once at the program's start (or given by a
// script), then run on by the program's own clock, as DOS ran it on by the
// timer's ticks.
#pragma once

#include <cstdint>

#include "platform/host.h"

// The time of day, in hundredths since midnight, `moment` after a start
// `startOfDay` ticks after midnight.
inline std::int64_t TimeOfDayAt(Ticks startOfDay, Ticks moment) {
  return ((startOfDay + moment) / kTicksPerHundredth) % kHundredthsPerDay;
}
