/*
 * Translates between key positions, the names settings give them, and the keystrokes they produce.
 * Letters and digits are computed from two consecutive runs of positions and the other keys come
 * from kPlaces, so the name and character lookups try the runs before the table. The two settings
 * parsers split their text into words, resolve each key through ParseKeyPosition and hand over a
 * result only once the whole text has passed. Text in another alphabet is turned back into what
 * the same key types on a US layout.
 */
#include "frontends/common/key_positions.h"

#include <cctype>

#include "frontends/common/text.h"

namespace {

// One row for a key that is neither a letter nor a digit; the name is given back as spelled here
// but matched without regard to case.
struct Place {
  int position;
  const char* name;
  char plain, shifted;  // on a US layout; 0 for none
};

// The keys of a US PC keyboard that have a name here, in the order of
// their numbers. Letters and digits are made below.
constexpr Place kPlaces[] = {
    {0x28, "Enter", 0, 0},
    {0x29, "Escape", 0, 0},
    {0x2A, "Backspace", 0, 0},
    {0x2B, "Tab", 0, 0},
    {0x2C, "Space", ' ', ' '},
    {0x2D, "Minus", '-', '_'},
    {0x2E, "Equals", '=', '+'},
    {0x2F, "LeftBracket", '[', '{'},
    {0x30, "RightBracket", ']', '}'},
    {0x31, "Backslash", '\\', '|'},
    {0x33, "Semicolon", ';', ':'},
    {0x34, "Apostrophe", '\'', '"'},
    {0x35, "Grave", '`', '~'},
    {0x36, "Comma", ',', '<'},
    {0x37, "Period", '.', '>'},
    {0x38, "Slash", '/', '?'},
    {0x39, "CapsLock", 0, 0},
    {0x3A, "F1", 0, 0},
    {0x3B, "F2", 0, 0},
    {0x3C, "F3", 0, 0},
    {0x3D, "F4", 0, 0},
    {0x3E, "F5", 0, 0},
    {0x3F, "F6", 0, 0},
    {0x40, "F7", 0, 0},
    {0x41, "F8", 0, 0},
    {0x42, "F9", 0, 0},
    {0x43, "F10", 0, 0},
    {0x44, "F11", 0, 0},
    {0x45, "F12", 0, 0},
    {0x46, "PrintScreen", 0, 0},
    {0x47, "ScrollLock", 0, 0},
    {0x48, "Pause", 0, 0},
    {0x49, "Insert", 0, 0},
    {0x4A, "Home", 0, 0},
    {0x4B, "PageUp", 0, 0},
    {0x4C, "Delete", 0, 0},
    {0x4D, "End", 0, 0},
    {0x4E, "PageDown", 0, 0},
    {0x4F, "Right", 0, 0},
    {0x50, "Left", 0, 0},
    {0x51, "Down", 0, 0},
    {0x52, "Up", 0, 0},
    {0x53, "NumLock", 0, 0},
    {0x54, "KeypadSlash", 0, 0},
    {0x55, "KeypadStar", 0, 0},
    {0x56, "KeypadMinus", 0, 0},
    {0x57, "KeypadPlus", 0, 0},
    {0x58, "KeypadEnter", 0, 0},
    {0x59, "Keypad1", 0, 0},
    {0x5A, "Keypad2", 0, 0},
    {0x5B, "Keypad3", 0, 0},
    {0x5C, "Keypad4", 0, 0},
    {0x5D, "Keypad5", 0, 0},
    {0x5E, "Keypad6", 0, 0},
    {0x5F, "Keypad7", 0, 0},
    {0x60, "Keypad8", 0, 0},
    {0x61, "Keypad9", 0, 0},
    {0x62, "Keypad0", 0, 0},
    {0x63, "KeypadPeriod", 0, 0},
    {0x65, "Menu", 0, 0},
    {0xE0, "LeftCtrl", 0, 0},
    {0xE1, "LeftShift", 0, 0},
    {0xE2, "LeftAlt", 0, 0},
    {0xE3, "LeftGui", 0, 0},
    {0xE4, "RightCtrl", 0, 0},
    {0xE5, "RightShift", 0, 0},
    {0xE6, "RightAlt", 0, 0},
    {0xE7, "RightGui", 0, 0},
};

// The digits' row: 1 to 9, then 0, with what Shift makes of each.
constexpr char kDigits[] = "1234567890";
// Paired with kDigits by index: position 0x1F is index 1, so it gives '2' plain and '@' shifted.
constexpr char kShiftedDigits[] = "!@#$%^&*()";

// Null for letters and digits too, since they have no row; callers test those ranges first. The
// pointer leads into the constant table and stays valid.
const Place* Find(int position) {
  for (const Place& place : kPlaces) {
    if (place.position == position) return &place;
  }
  return nullptr;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes above 0x7F from reaching tolower as negative values, for which it is
    // undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A plain range test on the code point: Cyrillic U+0444 is inside, while an accented Latin letter
// such as U+00E9 is below it and keeps its own text.
bool OtherAlphabet(char32_t code) { return code >= 0x370 && code <= 0x1FFF; }

// The blank-separated words of `text`.
std::vector<std::string_view> Words(std::string_view text) {
  // The words are views into `text`, so they last only as long as its characters do.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // Reached after skipping blanks, so trailing blanks add no empty word and blank text gives an
    // empty list.
    if (pos == text.size()) return words;
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
}

}  // namespace

// Gives an empty string for a position without a name; what it does return, ParseKeyPosition reads
// back to the same position.
std::string KeyPositionName(int position) {
  if (position >= key_position::kA && position < key_position::kA + 26) {
    return std::string(1, static_cast<char>('A' + position - key_position::kA));
  }
  if (position >= 0x1E && position <= 0x27) return std::string(1, kDigits[position - 0x1E]);
  const Place* place = Find(position);
  return place != nullptr ? place->name : "";
}

// A single character can only be a letter or a digit, and longer names are looked up in kPlaces.
// `position` is left alone on failure.
bool ParseKeyPosition(std::string_view name, int& position) {
  if (name.size() == 1) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (c >= 'A' && c <= 'Z') {
      position = key_position::kA + (c - 'A');
      return true;
    }
    // Zero ends the row, not begins it: '1' gives 0x1E and '0' gives 0x1E + 9 = 0x27.
    for (int i = 0; i < 10; ++i) {
      if (kDigits[i] == c) {
        position = 0x1E + i;
        return true;
      }
    }
    return false;
  }
  for (const Place& place : kPlaces) {
    if (SameName(name, place.name)) {
      position = place.position;
      return true;
    }
  }
  return false;
}

char UsCharacter(int position, bool shift, bool capsLock) {
  if (position >= key_position::kA && position < key_position::kA + 26) {
    const char lower = static_cast<char>('a' + position - key_position::kA);
    // Shift and Caps Lock cancel each other: either alone gives 'A', both together give 'a'.
    // Digits and symbols below look at Shift only.
    return shift != capsLock ? static_cast<char>(lower - 'a' + 'A') : lower;
  }
  if (position >= 0x1E && position <= 0x27) return (shift ? kShiftedDigits : kDigits)[position - 0x1E];
  const Place* place = Find(position);
  if (place == nullptr) return 0;
  return shift ? place->shifted : place->plain;
}

// A Cyrillic U+0444 typed on the A key comes out as "a", or "A" with Shift. The replacement needs
// the text to be exactly one character; anything longer, or a key with no US character, goes on as
// the text itself.
std::vector<std::string> KeystrokesForKeyText(std::string_view utf8, int position, bool shift, bool capsLock) {
  char32_t code = 0;
  const std::size_t length = Utf8Length(utf8, 0, code);
  if (length != 0 && length == utf8.size() && OtherAlphabet(code)) {
    const char us = UsCharacter(position, shift, capsLock);
    if (us != 0) return {std::string(1, us)};
  }
  return KeystrokesForText(utf8);
}

// An empty string tells the caller that the position has no cursor meaning, so any position may be
// passed.
std::string KeypadCursorKeystroke(int position) {
  // As the PC's keypad had them without Num Lock; its 5 had none.
  switch (position) {
    case key_position::kKeypad1: return PcKeystroke(PcKey::End);
    case key_position::kKeypad1 + 1: return PcKeystroke(PcKey::Down);
    case key_position::kKeypad1 + 2: return PcKeystroke(PcKey::PageDown);
    case key_position::kKeypad1 + 3: return PcKeystroke(PcKey::Left);
    case key_position::kKeypad1 + 5: return PcKeystroke(PcKey::Right);
    case key_position::kKeypad1 + 6: return PcKeystroke(PcKey::Home);
    case key_position::kKeypad1 + 7: return PcKeystroke(PcKey::Up);
    case key_position::kKeypad1 + 8: return PcKeystroke(PcKey::PageUp);
    case key_position::kKeypad0: return PcKeystroke(PcKey::Insert);
    case key_position::kKeypadPeriod: return PcKeystroke(PcKey::Delete);
    default: return "";
  }
}

// Relies on the eight modifiers being numbered without a gap, as their rows 0xE0 to 0xE7 are.
bool IsModifierPosition(int position) {
  return position >= key_position::kLeftControl && position <= key_position::kRightGui;
}

bool ParseKeyMap(std::string_view text, KeyMap& map, std::string& error) {
  // Works on a copy that starts from the present map: keys not mentioned keep their mapping, and
  // an error in a later pair leaves `map` as it was.
  KeyMap parsed = map;
  for (std::string_view pair : Words(text)) {
    // Searching from the second character means the key part is never empty, so ":a" is reported
    // as malformed. The first colon found splits the pair, so "Left::" maps Left to a colon.
    const std::size_t colon = pair.find(':', 1);
    int position = 0;
    std::string keystroke;
    if (colon == std::string_view::npos) {
      error = Quoted(pair) + " is not KEY:KEYSTROKE (for example Left:a)";
      return false;
    }
    const std::string_view place = pair.substr(0, colon), typed = pair.substr(colon + 1);
    if (!ParseKeyPosition(place, position)) {
      error = "no key is called " + Quoted(place);
      return false;
    }
    if (IsModifierPosition(position)) {
      error = std::string(place) + " is a modifier and cannot be mapped";
      return false;
    }
    if (!ParseKeyName(typed, keystroke)) {
      error = Quoted(typed) + " is no keystroke (a character, space, enter, left, f1, scan:N ...)";
      return false;
    }
    // When a key is named twice, the later pair wins.
    parsed[position] = keystroke;
  }
  map = std::move(parsed);
  return true;
}

// Replaces the list as a whole, unlike ParseKeyMap, which adds to what is there. Empty text
// succeeds with no keys, and a repeated name is kept and counted again.
bool ParseKeyPositions(std::string_view text, std::vector<int>& positions, std::string& error) {
  constexpr std::size_t kMostKeys = 8;
  std::vector<int> parsed;
  for (std::string_view name : Words(text)) {
    int position = 0;
    if (!ParseKeyPosition(name, position)) {
      error = "no key is called " + Quoted(name);
      return false;
    }
    // Tested before adding, so eight names pass and a ninth fails; the message spells out the
    // number and must change with kMostKeys.
    if (parsed.size() == kMostKeys) {
      error = "at most 8 keys";
      return false;
    }
    parsed.push_back(position);
  }
  positions = std::move(parsed);
  return true;
}
