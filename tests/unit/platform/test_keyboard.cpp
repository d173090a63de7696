// The keyboard's type-ahead and the line input.
#include <string>

#include "platform/display.h"
#include "platform/keyboard.h"
#include "tests/support/test_host.h"

namespace {

using KeyboardTest = PlatformTest;

TEST_F(KeyboardTest, ReadKeyGivesKeysInOrderAndEmptyWhenNone) {
  EXPECT_EQ(ReadKey(), "");
  // A ReadKey that finds nothing still moves the host's clock on, so a loop polling for a key does
  // not stand still in simulated time.
  EXPECT_EQ(host.now, kTicksPerTenMicroseconds);
  PushKey("a");
  // The length is given because the key starts with a zero byte, which would end a plain literal
  // at once; K is 75.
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
  // Both keys fall due at the same tick, so a WaitKey that emptied the type-ahead would lose the
  // y.
  host.KeyAt(5 * kTicksPerSecond, "y");
  WaitKey();
  EXPECT_EQ(host.now, 5 * kTicksPerSecond);
  EXPECT_EQ(ReadKey(), "y");
}

TEST_F(KeyboardTest, TypeAheadHoldsFifteenKeystrokes) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(PushKey(std::string(1, static_cast<char>('a' + i))));
  // The limit counts keystrokes, not bytes: one-byte and two-byte keys are both refused at
  // fifteen, and one read makes room for one more.
  EXPECT_FALSE(PushKey("z"));
  EXPECT_FALSE(PushKey(std::string("\0H", 2)));
  EXPECT_EQ(TypeAheadCount(), 15);
  EXPECT_EQ(ReadKey(), "a");
  EXPECT_TRUE(PushKey("z"));
}

TEST_F(KeyboardTest, InputLineTakesOneField) {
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
  // The comma starts a second field, so the whole first line is refused. In the second line the
  // backspace takes back the y, leaving xz.
  for (const char* key : {"a", ",", "b", "\r", "x", "y", "\b", "z", "\r"}) host.Key(key);
  EXPECT_EQ(InputLine("efx file"), "xz");
  EXPECT_EQ(ScreenRow(1), "efx file? a,b");
  EXPECT_EQ(ScreenRow(2), "Redo from start");
  EXPECT_EQ(ScreenRow(3), "efx file? xz");
  EXPECT_EQ(CursorRow(), 4);
}

}  // namespace
