// The time of day as the program reads it.
#include "platform/clock.h"
#include "tests/support/test_host.h"

namespace {

using ClockTest = PlatformTest;

TEST_F(ClockTest, GivesSecondsSinceMidnight) {
  host.now = 50 * kTicksPerHundredth;
  EXPECT_EQ(Clock(), 43200.5f);
  host.now = 50 * kTicksPerHundredth - 1;  // hundredths are whole, rounded down
  EXPECT_EQ(Clock(), 43200.49f);
  host.SetStartHundredths(kHundredthsPerDay - 1);  // 23:59:59.99
  host.now = kTicksPerHundredth;
  EXPECT_EQ(Clock(), 0.0f);
}

}  // namespace
