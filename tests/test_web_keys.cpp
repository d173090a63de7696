// The page's key events become the keystrokes the window gives for the same
// keys: extended keys by position, characters in code page 437, the keypad
// without Num Lock as cursor keys, and the US character of a key whose own
// character code page 437 lacks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frontends/common/key_positions.h"
#include "frontends/common/keys.h"
#include "frontends/web/web_keys.h"

namespace {

std::string Named(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : " ") + KeyName(k);
  return out;
}

TEST(WebKeys, EventsTypeWhatTheWindowTypes) {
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
    EXPECT_EQ(Named(KeystrokesForKeyDown(c.code, c.key, c.shift, false)), c.typed);
  }
}

TEST(WebKeys, PlacesAreTheUsbKeyboardsOnes) {
  struct Case {
    const char* code;
    const char* name;  // as the settings name the place
  } cases[] = {
      {"KeyA", "A"}, {"KeyZ", "Z"}, {"Digit1", "1"}, {"Digit0", "0"}, {"ArrowLeft", "Left"}, {"F12", "F12"},
      {"F1", "F1"}, {"F10", "F10"}, {"PrintScreen", "PrintScreen"}, {"Numpad4", "Keypad4"}, {"Numpad0", "Keypad0"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyPositionName(KeyPositionOfCode(c.code)), c.name) << c.code;
  EXPECT_TRUE(IsModifierCode("ShiftRight"));
  EXPECT_TRUE(IsModifierCode("MetaLeft"));
  EXPECT_FALSE(IsModifierCode("KeyA"));
  EXPECT_EQ(KeyPositionOfCode("NoSuchKey"), 0);
}

TEST(WebKeys, EachPositionHasANumberOfItsOwn) {
  const char* codes[] = {"KeyA", "KeyD", "Digit1", "Digit2", "Enter", "NumpadEnter", "ArrowLeft", "Numpad4", "", "F12"};
  std::set<int> numbers;
  for (const char* code : codes) {
    const int n = KeyNumber(code);
    EXPECT_NE(n, Typematic::kNoKey);
    EXPECT_GE(n, 0);
    EXPECT_EQ(n, KeyNumber(code));
    numbers.insert(n);
  }
  EXPECT_EQ(numbers.size(), std::size(codes));
}

}  // namespace
