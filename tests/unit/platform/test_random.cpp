// The program's random numbers.
#include "platform/random.h"
#include "tests/support/test_host.h"

namespace {

using RandomTest = PlatformTest;

TEST_F(RandomTest, WithoutSeedRepeatsTheKnownSequence) {
  EXPECT_NEAR(Random(), 0.7055475, 5e-8);
  EXPECT_NEAR(Random(), 0.533424, 5e-8);
  EXPECT_NEAR(Random(), 0.5795186, 5e-8);
  ResetRandom();
  float first = Random();
  long period = 1;
  for (; Random() != first || period < 2; ++period) {
  }
  EXPECT_EQ(period, 1L << 24);
}

TEST_F(RandomTest, SeedRandomTakesTheDoublesHighWords) {
  // 43200.5 is 40E5 1810 0000 0000: bits 8-23 become 40E5 xor 1810 = 58F5,
  // the low byte of the start seed (327680 = 050000h) stays 00.
  SeedRandom(43200.5);
  EXPECT_EQ(Random(), 13418435.0f / 16777216.0f);
  EXPECT_EQ(Random(), 273274.0f / 16777216.0f);
  // The low byte carries over: 273274 ends in 7Ah, so seeding again (with a
  // single, widened exactly) gives 58F57Ah.
  SeedRandom(static_cast<double>(43200.5f));
  EXPECT_EQ(Random(), 8332885.0f / 16777216.0f);
}

}  // namespace
