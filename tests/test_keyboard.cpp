// Keyboard, clock, random numbers, line input and the fatal error report.
#include <cmath>
#include <string>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/random.h"
#include "platform/screen_image.h"
#include "test_host.h"

namespace {

class KeyboardTest : public PlatformTest {
 protected:
  // Row `row` (1-based) of the screen as text, trailing blanks removed.
  static std::string Row(int row) {
    std::string text = ScreenText(display);
    std::size_t start = 0;
    for (int r = 1; r < row; ++r) start = text.find('\n', start) + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
};

TEST_F(KeyboardTest, ReadKeyGivesKeysInOrderAndEmptyWhenNone) {
  EXPECT_EQ(ReadKey(), "");
  // An empty read moves the host's clock on, so a loop polling for a key still lets time pass.
  EXPECT_EQ(host.now, kTicksPerTenMicroseconds);
  PushKey("a");
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  PushKey(std::string("\0K", 2));
  EXPECT_EQ(ReadKey(), "a");
  std::string left = ReadKey();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], '\0');
  EXPECT_EQ(left[1], 75);
  EXPECT_EQ(ReadKey(), "");
}

TEST_F(KeyboardTest, WaitKeyConsumesExactlyOneKeystroke) {
  host.KeyAt(5 * kTicksPerSecond, "x");
  // Both keys fall due at the same tick, so a wait that took one too many would leave nothing to
  // read.
  host.KeyAt(5 * kTicksPerSecond, "y");
  WaitKey();
  EXPECT_EQ(host.now, 5 * kTicksPerSecond);
  EXPECT_EQ(ReadKey(), "y");
}

TEST_F(KeyboardTest, TypeAheadHoldsFifteenKeystrokes) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(PushKey(std::string(1, static_cast<char>('a' + i))));
  EXPECT_FALSE(PushKey("z"));
  EXPECT_FALSE(PushKey(std::string("\0H", 2)));
  // Refused keys displace nothing: the oldest still comes out first, and reading it frees one
  // place.
  EXPECT_EQ(TypeAheadCount(), 15);
  EXPECT_EQ(ReadKey(), "a");
  EXPECT_TRUE(PushKey("z"));
}

TEST_F(KeyboardTest, ClockGivesSecondsSinceMidnight) {
  host.now = 50 * kTicksPerHundredth;
  EXPECT_EQ(Clock(), 43200.5f);
  host.now = 50 * kTicksPerHundredth - 1;  // hundredths are whole, rounded down
  EXPECT_EQ(Clock(), 43200.49f);
  host.SetStartHundredths(kHundredthsPerDay - 1);  // 23:59:59.99
  host.now = kTicksPerHundredth;
  EXPECT_EQ(Clock(), 0.0f);
}

TEST_F(KeyboardTest, RandomWithoutSeedRepeatsTheKnownSequence) {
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

TEST_F(KeyboardTest, SeedRandomTakesTheDoublesHighWords) {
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

TEST_F(KeyboardTest, InputLineTakesOneField) {
  // Outer blanks are dropped, quotes protect a comma, and a missing closing quote is accepted.
  struct Case {
    std::string typed, result;
  } cases[] = {
      {"  Tazels.efx  ", "Tazels.efx"},
      {"\"a, b\"", "a, b"},
      {"\"open", "open"},
      {"", ""},
  };
  for (const Case& c : cases) {
    for (char ch : c.typed) host.Key(std::string(1, ch));
    host.Key("\r");
    EXPECT_EQ(InputLine("efx file"), c.result) << c.typed;
  }
}

TEST_F(KeyboardTest, InputLineEchoesAndAsksAgainAfterASecondField) {
  SetScreenMode(13);
  for (const char* key : {"a", ",", "b", "\r", "x", "y", "\b", "z", "\r"}) host.Key(key);
  EXPECT_EQ(InputLine("efx file"), "xz");
  EXPECT_EQ(Row(1), "efx file? a,b");
  EXPECT_EQ(Row(2), "Redo from start");
  EXPECT_EQ(Row(3), "efx file? xz");
  EXPECT_EQ(CursorRow(), 4);
}

TEST_F(KeyboardTest, FatalErrorReportShowsWhereAndWaitsForAFreshKey) {
  SetScreenMode(13);
  PrintLine("before");
  PushKey("k");  // typed before the failure: discarded, not taken as the answer
  host.answerFatalReport = false;
  host.KeyAt(10 * kTicksPerSecond, " ");
  EXPECT_EQ(FatalMessageOf([] { Locate(26, 1); }), "Illegal function call");
  EXPECT_EQ(host.now, 10 * kTicksPerSecond);
  EXPECT_EQ(Row(1), "before");
  EXPECT_EQ(Row(2), "");
  // The report's line is longer than the 40 columns and wraps.
  EXPECT_EQ(Row(3), "Illegal function call in module QUANDEL");
  EXPECT_EQ(Row(4), "at address 0000:0040");
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), "Hit any key to return to system");
}

TEST_F(KeyboardTest, EndProgramExitsWithStatusZero) {
  EXPECT_PROGRAM_EXIT(EndProgram(), 0);
  EXPECT_FALSE(FatalErrorShown());
}

}  // namespace
