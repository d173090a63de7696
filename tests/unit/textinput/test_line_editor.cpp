// The line editor: what it keeps of the keys typed, what the field shows
// meanwhile and after, and the 80-column check.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "game/game_state.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/screen_image.h"
#include "tests/support/test_host.h"
#include "textinput/dinput.h"

namespace {

constexpr int kRow = 3;
constexpr int kColumn = 5;
constexpr float kTextColour = 14;
constexpr float kCursorColour = 12;
constexpr Ticks kKeyGap = kTicksPerSecond / 1000;  // 100 empty reads
const std::string kEnter = "\r";
const std::string kBackspace = "\b";

std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

// Text mode, 80 columns: one cell is a character and an attribute.
char CharAt(int row, int column) {
  return static_cast<char>(display.textCells[static_cast<std::size_t>(((row - 1) * kMaxColumns + column - 1) * 2)]);
}
int ColourAt(int row, int column) {
  return display.textCells[static_cast<std::size_t>(((row - 1) * kMaxColumns + column - 1) * 2 + 1)] & 0x0F;
}

class LineEditorTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ResetGameState();
  }
  // Starts DInput at (row, column) with `keys` typed one by one (more than
  // the type-ahead holds may come). Without Enter among them the edit never
  // ends: the host gives up waiting (std::runtime_error) and the field is
  // left as the editor showed it while waiting for the next key.
  void Edit(float maxLength, const std::vector<std::string>& keys, int row = kRow, int column = kColumn) {
    ClearScreen();
    ClearTypeAhead();
    Ticks at = host.now;
    for (const std::string& key : keys) host.KeyAt(at += kKeyGap, key);
    host.emptyReadLimit = host.emptyReads + 100 * static_cast<long>(keys.size() + 2);
    Locate(static_cast<float>(row), static_cast<float>(column));
    DInput(maxLength, kTextColour, kCursorColour);
  }
};

TEST_F(LineEditorTest, KeepsPrintableKeysUpToTheLimitAndEditsWithBackspace) {
  struct Case {
    const char* what;
    float maxLength;
    std::vector<std::string> keys;  // Enter follows
    std::string typed;
  } cases[] = {
      {"a name with a slip", 15, {"B", "o", "b", "x", kBackspace}, "Bob"},
      {"Enter at once", 15, {}, ""},
      {"no room", 0, {"a", "b"}, ""},
      {"more than the limit", 3, {"a", "b", "c", "d", "e"}, "abc"},
      {"backspace at the start", 15, {kBackspace, kBackspace, "a"}, "a"},
      {"backspace past the start", 15, {"a", "b", kBackspace, kBackspace, kBackspace, "c"}, "c"},
      {"the ends of the printable range", 15, {" ", "~", "\x1f", "\x7f", "\x80", "\xff"}, " ~"},
      {"keys without a printable character", 15,
       {"\x1b", "\t", "\n", Scan(72), Scan(75), Scan(77), Scan(59), Scan(133), "x"}, "x"},
      {"a full field", 15, std::vector<std::string>(20, "z"), std::string(15, 'z')},
  };
  const auto expectField = [](const Case& c, char cursor, const char* when) {
    const int n = static_cast<int>(c.typed.size());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(CharAt(kRow, kColumn + i), c.typed[static_cast<std::size_t>(i)]) << c.what << when;
      EXPECT_EQ(ColourAt(kRow, kColumn + i), kTextColour) << c.what << when;
    }
    EXPECT_EQ(CharAt(kRow, kColumn + n), cursor) << c.what << when;
    if (cursor == '_') {
      EXPECT_EQ(ColourAt(kRow, kColumn + n), kCursorColour) << c.what;
    }
    for (int column = kColumn + n + 1; column <= kMaxColumns; ++column) {
      EXPECT_EQ(CharAt(kRow, column), ' ') << c.what << when << ", column " << column;
    }
  };
  for (const Case& c : cases) {
    EXPECT_THROW(Edit(c.maxLength, c.keys), std::runtime_error) << c.what;
    expectField(c, '_', " while editing");

    std::vector<std::string> keys = c.keys;
    keys.push_back(kEnter);
    Edit(c.maxLength, keys);
    EXPECT_EQ(typedText, c.typed) << c.what;
    expectField(c, ' ', " after Enter");
    EXPECT_EQ(display.foreground, kTextColour) << c.what;
    EXPECT_EQ(CursorRow(), kRow + 1) << c.what;
    EXPECT_EQ(CursorColumn(), 1) << c.what;
  }
}

TEST_F(LineEditorTest, AFieldPastColumn80IsRefusedWithoutReadingAKey) {
  struct Case {
    int column;
    float maxLength;
    bool accepted;
  } cases[] = {{1, 79, true}, {2, 79, false}, {65, 15, true}, {66, 15, false}, {80, 0, true}, {80, 1, false}};
  for (const Case& c : cases) {
    const std::string label = "column " + std::to_string(c.column) + ", " + std::to_string(c.maxLength);
    typedText = "old";
    if (c.accepted) {
      // One key more than fits: the field reaches column 80 and no further.
      std::vector<std::string> keys(static_cast<std::size_t>(c.maxLength) + 1, "x");
      keys.push_back(kEnter);
      Edit(c.maxLength, keys, kRow, c.column);
      EXPECT_EQ(typedText, std::string(static_cast<std::size_t>(c.maxLength), 'x')) << label;
      EXPECT_EQ(ScreenText(display).find(kFieldTooLongMessage), std::string::npos) << label;
    } else {
      ClearScreen();
      ClearTypeAhead();
      PushKey("a");
      PushKey(kEnter);
      SetColour(7);
      Locate(kRow, static_cast<float>(c.column));
      DInput(c.maxLength, kTextColour, kCursorColour);
      EXPECT_EQ(typedText, "") << label;
      EXPECT_EQ(TypeAheadCount(), 2) << label;
      EXPECT_NE(ScreenText(display).find(kFieldTooLongMessage), std::string::npos) << label;
      EXPECT_EQ(display.foreground, kTextColour) << label;
    }
  }
}

}  // namespace
