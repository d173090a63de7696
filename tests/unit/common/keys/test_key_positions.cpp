// Keys by their places: the one table of places (names, browser codes,
// keystrokes), a key going down as its keystrokes in the window and the
// page alike, the US layout's character of a key that typed a letter of
// another alphabet, the keypad without Num Lock, and the key map and key
// lists of the settings.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontends/common/keys/key_positions.h"
#include "frontends/common/keys/keys.h"

namespace {

namespace kp = key_position;
using Keys = std::vector<std::string>;

std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

std::string Named(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : " ") + KeyName(k);
  return out;
}

// Every place, by each of its three handles: the number, the settings'
// name and the browser's code lead to one another, and no two places share
// any of them.
TEST(KeyPositionsTest, EachPlacesNumberNameAndCodeLeadToOneAnother) {
  std::map<std::string, int> names, codes;
  for (int position = 0; position < 256; ++position) {
    const std::string name = KeyPositionName(position), code = KeyPositionCode(position);
    EXPECT_EQ(name.empty(), code.empty()) << position << ": a place needs both a name and a code";
    if (name.empty()) continue;
    int back = -1;
    EXPECT_TRUE(ParseKeyPosition(name, back) && back == position) << name;
    EXPECT_EQ(KeyPositionOfCode(code), position) << code;
    EXPECT_TRUE(names.emplace(name, position).second) << name << " names " << names[name] << " too";
    EXPECT_TRUE(codes.emplace(code, position).second) << code << " names " << codes[code] << " too";
  }
  for (const char* unknown : {"", "NoSuchKey", "Key", "KeyAA", "Keya", "Digit", "DigitX", "Numpad", "F13", "Enter "}) {
    EXPECT_EQ(KeyPositionOfCode(unknown), 0) << unknown;
  }
}

// The keys without a character type the PC's keystroke by their place,
// whatever the layout; every other key has none of its own.
TEST(KeyPositionsTest, KeysWithoutACharacterHaveTheirPcKeystroke) {
  std::map<int, std::string> own = {
      {kp::kEnter, "enter"}, {0x29, "esc"},  {0x2A, "backspace"}, {0x2B, "tab"},  {0x58, "enter"},
      {0x49, "ins"},         {0x4A, "home"}, {0x4B, "pgup"},      {0x4C, "del"},  {0x4D, "end"},
      {0x4E, "pgdn"},        {kp::kRight, "right"}, {kp::kLeft, "left"}, {kp::kDown, "down"}, {kp::kUp, "up"},
  };
  for (int f = 0; f < 12; ++f) own[0x3A + f] = "f" + std::to_string(f + 1);
  for (int position = 0; position < 256; ++position) {
    const std::string keystroke = KeystrokeOfPosition(position);
    EXPECT_EQ(own.count(position) != 0 ? own[position] : "", keystroke.empty() ? "" : KeyName(keystroke))
        << KeyPositionName(position);
    if (!keystroke.empty()) {
      EXPECT_EQ(UsCharacter(position, false, false), 0) << KeyPositionName(position);
    }
  }
}

// A key going down, as a front end hands it over: its place, the text it
// typed (if any yet) and the modifiers.
TEST(KeyPositionsTest, AKeyTypesItsOwnKeystrokeOrItsText) {
  KeyModifiers plain, shifted, numLockOff, chord;
  shifted.shift = true;
  numLockOff.numLock = false;
  chord.chord = true;
  const struct {
    const char* what;
    int position;
    const char* text;
    KeyModifiers modifiers;
    const char* typed;
  } cases[] = {
      {"a letter", kp::kA, "a", plain, "a"},
      {"a letter whose text is yet to come", kp::kA, "", plain, ""},
      {"Enter, before any text", kp::kEnter, "", plain, "enter"},
      {"Enter, its text ignored", kp::kEnter, "\r", plain, "enter"},
      {"keypad Enter without Num Lock", 0x58, "", numLockOff, "enter"},
      {"the keypad's 4 with Num Lock", 0x5C, "4", plain, "4"},
      {"the keypad's 4 without", 0x5C, "", numLockOff, "left"},
      {"the keypad's 5 without", kp::kKeypad5, "", numLockOff, ""},
      {"a cursor key with Num Lock off", kp::kUp, "", numLockOff, "up"},
      {"a Russian letter", kp::kD, "\xD0\xB2", plain, "d"},
      {"a Russian letter with Shift", kp::kD, "\xD0\x92", shifted, "D"},
      {"a Greek letter with AltGr", kp::kA, "\xCE\xB1", chord, "\xCE\xB1"},
      {"a Cyrillic letter with Ctrl", kp::kD, "\xD0\xB2", chord, ""},
      {"a Latin letter with AltGr", 0x08, "\xC3\xA9", chord, "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Named(KeystrokesForKey(c.position, c.text, c.modifiers)), c.typed) << c.what;
}

// The page's key events become the keystrokes the window gives for the
// same keys: extended keys by position, characters in code page 437, the
// keypad without Num Lock as cursor keys, and the US character of a key
// whose own character code page 437 lacks.
TEST(KeyPositionsTest, BrowserKeysTypeWhatTheWindowTypes) {
  struct Case {
    const char* code;
    const char* key;
    bool shift;
    const char* typed;  // key names, as a recording writes them
  } cases[] = {
      {"KeyA", "a", false, "a"},
      {"KeyD", "D", true, "D"},
      {"Digit3", "3", false, "3"},
      {"Space", " ", false, "space"},
      {"Enter", "Enter", false, "enter"},
      {"NumpadEnter", "Enter", false, "enter"},
      {"Backspace", "Backspace", false, "backspace"},
      {"Escape", "Escape", false, "esc"},
      {"Tab", "Tab", false, "tab"},
      {"ArrowLeft", "ArrowLeft", false, "left"},
      {"ArrowUp", "ArrowUp", false, "up"},
      {"PageDown", "PageDown", false, "pgdn"},
      {"F1", "F1", false, "f1"},
      {"F12", "F12", false, "f12"},
      // Extended keys by position, whatever the layout calls them.
      {"Home", "Pos1", false, "home"},
      // Latin characters arrive as code page 437's bytes.
      {"Semicolon", "\xC3\xB6", false, "\xC3\xB6"},        // German ö
      {"Digit2", "\xC3\xA9", false, "\xC3\xA9"},           // French é
      {"BracketLeft", "\xC3\xBC", false, "\xC3\xBC"},      // ü
      // A layout whose letters code page 437 lacks: the US key's character.
      {"KeyF", "\xD0\xB0", false, "f"},                    // Russian а on F
      {"KeyA", "\xD1\x84", false, "a"},                    // Russian ф on A
      {"KeyD", "\xD0\x92", true, "D"},                     // Russian В on D, with Shift
      {"KeyL", "\xCE\xBB", false, "l"},                    // Greek λ on L
      {"KeyA", "\xCE\xB1", false, "a"},                    // α too, though code page 437 has it
      {"Digit3", "\xC2\xA7", true, ""},                    // German § is no #
      {"Digit7", "?", true, "?"},
      // The keypad: digits with Num Lock, cursor keys without.
      {"Numpad4", "4", false, "4"},
      {"Numpad4", "ArrowLeft", false, "left"},
      {"Numpad7", "Home", false, "home"},
      {"Numpad1", "End", false, "end"},
      {"Numpad3", "PageDown", false, "pgdn"},
      {"Numpad0", "Insert", false, "ins"},
      {"NumpadDecimal", "Delete", false, "del"},
      // Nothing for modifiers, dead keys and what no key can type.
      {"ShiftLeft", "Shift", true, ""},
      {"ControlLeft", "Control", false, ""},
      {"Numpad5", "Clear", false, ""},
      {"BracketRight", "Dead", false, ""},
      {"", "\xE2\x82\xAC", false, ""},                     // the euro sign, from a virtual keyboard
      {"KeyE", "\xE2\x82\xAC", false, ""},                 // AltGr+E: not in code page 437
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " / " + c.key);
    EXPECT_EQ(Named(KeystrokesForDomKey(c.code, c.key, c.shift, false)), c.typed);
  }
}

TEST(KeyPositionsTest, BrowserCodesAreTheUsbKeyboardsPlaces) {
  struct Case {
    const char* code;
    const char* name;  // as the settings name the place
  } cases[] = {
      {"KeyA", "A"}, {"KeyZ", "Z"}, {"Digit1", "1"}, {"Digit0", "0"}, {"ArrowLeft", "Left"}, {"F12", "F12"},
      {"F1", "F1"}, {"F10", "F10"}, {"PrintScreen", "PrintScreen"}, {"Numpad4", "Keypad4"}, {"Numpad0", "Keypad0"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyPositionName(KeyPositionOfCode(c.code)), c.name) << c.code;
  EXPECT_TRUE(IsModifierPosition(KeyPositionOfCode("ShiftRight")));
  EXPECT_TRUE(IsModifierPosition(KeyPositionOfCode("MetaLeft")));
  EXPECT_FALSE(IsModifierPosition(KeyPositionOfCode("KeyA")));
  EXPECT_EQ(KeyPositionOfCode("NoSuchKey"), 0);
}

// The page keys its typematic repeat by a key's place: each its own, never
// Typematic::kNoKey.
TEST(KeyPositionsTest, EachBrowserCodeHasAPlaceOfItsOwn) {
  const char* codes[] = {"KeyA", "KeyD", "Digit1", "Digit2", "Enter", "NumpadEnter", "ArrowLeft", "Numpad4", "", "F12"};
  std::set<int> numbers;
  for (const char* code : codes) {
    const int n = KeyPositionOfCode(code);
    EXPECT_NE(n, Typematic::kNoKey);
    EXPECT_GE(n, 0);
    EXPECT_EQ(n, KeyPositionOfCode(code));
    numbers.insert(n);
  }
  EXPECT_EQ(numbers.size(), std::size(codes));
}

TEST(KeyPositionsTest, ALetterOfAnotherAlphabetTypesTheUsKeysCharacter) {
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

TEST(KeyPositionsTest, TheKeypadWithoutNumLockIsThePcsCursorKeys) {
  const std::pair<int, std::string> table[] = {
      {0x5F, Scan(71)}, {0x60, Scan(72)}, {0x61, Scan(73)}, {0x5C, Scan(75)}, {0x5D, ""},
      {0x5E, Scan(77)}, {0x59, Scan(79)}, {0x5A, Scan(80)}, {0x5B, Scan(81)}, {0x62, Scan(82)},
      {0x63, Scan(83)}, {0x58, ""},       {0x57, ""},       {kp::kLeft, ""},  {kp::kA, ""},
  };
  for (const auto& [position, keystroke] : table) {
    EXPECT_EQ(KeypadCursorKeystroke(position), keystroke) << KeyPositionName(position);
  }
}

TEST(KeyPositionsTest, NamesReadBackAndTheMapTakesPairs) {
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
