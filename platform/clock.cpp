/*
 * Divides the host's hundredths in extended precision, then narrows once to single.
 */
#include "platform/clock.h"

#include <cstdint>

#include "platform/host.h"

float Clock() {
  Host& host = CurrentHost();
  std::int64_t hundredths = host.TimeOfDay(host.Now());
  return static_cast<float>(static_cast<long double>(hundredths) / 100.0L);
}
