// Keys by their places: the US layout's character of a key that typed a
// letter of another alphabet, the keypad without Num Lock, and the key map
// and key lists of the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/common/key_positions.h"

namespace {

namespace kp = key_position;
using Keys = std::vector<std::string>;

std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

TEST(KeyPositions, ALetterOfAnotherAlphabetTypesTheUsKeysCharacter) {
  const struct {
    const char* what;
    const char* text;
    int position;
    bool shift, caps;
    Keys keys;
  } cases[] = {
      // Russian: the keys where a and d are type ф and в.
      {"Russian a", "\xD1\x84", kp::kA, false, false, {"a"}},
      {"Russian d", "\xD0\xB2", kp::kD, false, false, {"d"}},
      {"Russian A with Shift", "\xD0\xA4", kp::kA, true, false, {"A"}},
      {"Russian A with Caps Lock", "\xD0\xA4", kp::kA, false, true, {"A"}},
      {"Russian a with both", "\xD1\x84", kp::kA, true, true, {"a"}},
      {"Russian full stop key", "\xD1\x8E", 0x37, false, false, {"."}},
      // Greek: α and δ are in code page 437, but as symbols; the keys steer.
      {"Greek a", "\xCE\xB1", kp::kA, false, false, {"a"}},
      {"Greek d", "\xCE\xB4", kp::kD, false, false, {"d"}},
      {"Greek on the digits' row", "\xCE\xB1", 0x20, true, false, {"#"}},
      // Latin layouts stay as they are: é, ü and ß as code page 437 has them,
      // § and € (which it lacks) as nothing, ASCII as itself.
      {"French é on the 2 key", "\xC3\xA9", 0x1F, false, false, {"\x82"}},
      {"German ü on the [ key", "\xC3\xBC", 0x2F, false, false, {"\x81"}},
      {"German ß on the - key", "\xC3\x9F", 0x2D, false, false, {"\xE1"}},
      {"German § on Shift 3", "\xC2\xA7", 0x20, true, false, {}},
      {"the euro sign", "\xE2\x82\xAC", 0x08, false, false, {}},
      {"German z on the y key", "z", 0x1C, false, false, {"z"}},
      // A key without a US character, or text of many characters, as it came.
      {"a Cyrillic letter from a key without one", "\xD1\x84", kp::kLeft, false, false, {}},
      {"a composed word", "\xD1\x84\xD1\x84", kp::kA, false, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeystrokesForKeyText(c.text, c.position, c.shift, c.caps), c.keys) << c.what;
  }
}

TEST(KeyPositions, TheKeypadWithoutNumLockIsThePcsCursorKeys) {
  const std::pair<int, std::string> table[] = {
      {0x5F, Scan(71)}, {0x60, Scan(72)}, {0x61, Scan(73)}, {0x5C, Scan(75)}, {0x5D, ""},
      {0x5E, Scan(77)}, {0x59, Scan(79)}, {0x5A, Scan(80)}, {0x5B, Scan(81)}, {0x62, Scan(82)},
      {0x63, Scan(83)}, {0x58, ""},       {0x57, ""},       {kp::kLeft, ""},  {kp::kA, ""},
  };
  for (const auto& [position, keystroke] : table) {
    EXPECT_EQ(KeypadCursorKeystroke(position), keystroke) << KeyPositionName(position);
  }
}

TEST(KeyPositions, NamesReadBackAndTheMapTakesPairs) {
  for (int position = 0; position < 256; ++position) {
    const std::string name = KeyPositionName(position);
    if (name.empty()) continue;
    int back = -1;
    EXPECT_TRUE(ParseKeyPosition(name, back) && back == position) << name;
  }
  int position = 0;
  EXPECT_TRUE(ParseKeyPosition("printscreen", position));
  EXPECT_EQ(position, kp::kPrintScreen);
  EXPECT_FALSE(ParseKeyPosition("Print Screen", position));

  KeyMap map;
  std::string error;
  ASSERT_TRUE(ParseKeyMap("  Left:a\tRight:d Keypad5:space F1:scan:75 ", map, error)) << error;
  EXPECT_EQ(map, (KeyMap{{kp::kLeft, "a"}, {kp::kRight, "d"}, {0x5D, " "}, {0x3A, Scan(75)}}));
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"Left", "\"Left\" is not KEY:KEYSTROKE (for example Left:a)"},
      {":a", "\":a\" is not KEY:KEYSTROKE (for example Left:a)"},
      {"Leftish:a", "no key is called \"Leftish\""},
      {"LeftShift:a", "LeftShift is a modifier and cannot be mapped"},
      {"Left:ab", "\"ab\" is no keystroke (a character, space, enter, left, f1, scan:N ...)"},
  };
  for (const auto& r : refused) {
    KeyMap kept = map;
    EXPECT_FALSE(ParseKeyMap(std::string("Up:w ") + r.text, kept, error)) << r.text;
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(kept, map) << "a refused map changes nothing";
  }

  std::vector<int> keys;
  ASSERT_TRUE(ParseKeyPositions("PrintScreen f12", keys, error)) << error;
  EXPECT_EQ(keys, (std::vector<int>{kp::kPrintScreen, kp::kF12}));
  EXPECT_FALSE(ParseKeyPositions("A B C D E F G H I", keys, error));
  EXPECT_EQ(error, "at most 8 keys");
}

}  // namespace
