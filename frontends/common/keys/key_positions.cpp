/*
 * Turns a key press, given as a position or as a browser's code and key strings, into the
 * keystrokes the game reads, and converts positions to and from settings names and browser codes.
 * Browser events are reduced to a position, text and modifiers, then join the common path in
 * KeystrokesForKey, which tries the keypad's cursor meaning, then the key's own keystroke, then
 * its text. Letters and digits are computed from their runs of positions, and kPlaces holds the
 * rest. The settings parsers at the end change their output only when all of the text is valid.
 */
#include "frontends/common/keys/key_positions.h"

#include <cctype>
#include <optional>

#include "frontends/common/messages/text.h"

namespace {

// Ties together the two spellings of a key, which often differ: "Left" in settings is "ArrowLeft"
// in a browser. Letters and digits have no row, so code reading the table alone does not see them.
struct Place {
  int position;
  const char* name;  // as the settings name it
  const char* code;  // KeyboardEvent.code
  char plain, shifted;  // on a US layout; 0 for none
  std::optional<PcKey> key;  // what it types when it types no character
};

// Marks rows whose key has no fixed keystroke: those that type a character, the modifiers and
// locks, and the keypad keys, whose meaning hangs on Num Lock.
constexpr std::optional<PcKey> kNone;

// The keys of a PC keyboard that have a name here, in the order of their
// numbers. Letters and digits are made below.
constexpr Place kPlaces[] = {
    {0x28, "Enter", "Enter", 0, 0, PcKey::Enter},
    {0x29, "Escape", "Escape", 0, 0, PcKey::Escape},
    {0x2A, "Backspace", "Backspace", 0, 0, PcKey::Backspace},
    {0x2B, "Tab", "Tab", 0, 0, PcKey::Tab},
    {0x2C, "Space", "Space", ' ', ' ', kNone},
    {0x2D, "Minus", "Minus", '-', '_', kNone},
    {0x2E, "Equals", "Equal", '=', '+', kNone},
    {0x2F, "LeftBracket", "BracketLeft", '[', '{', kNone},
    {0x30, "RightBracket", "BracketRight", ']', '}', kNone},
    {0x31, "Backslash", "Backslash", '\\', '|', kNone},
    {0x33, "Semicolon", "Semicolon", ';', ':', kNone},
    {0x34, "Apostrophe", "Quote", '\'', '"', kNone},
    {0x35, "Grave", "Backquote", '`', '~', kNone},
    {0x36, "Comma", "Comma", ',', '<', kNone},
    {0x37, "Period", "Period", '.', '>', kNone},
    {0x38, "Slash", "Slash", '/', '?', kNone},
    {0x39, "CapsLock", "CapsLock", 0, 0, kNone},
    {0x3A, "F1", "F1", 0, 0, PcKey::F1},
    {0x3B, "F2", "F2", 0, 0, PcKey::F2},
    {0x3C, "F3", "F3", 0, 0, PcKey::F3},
    {0x3D, "F4", "F4", 0, 0, PcKey::F4},
    {0x3E, "F5", "F5", 0, 0, PcKey::F5},
    {0x3F, "F6", "F6", 0, 0, PcKey::F6},
    {0x40, "F7", "F7", 0, 0, PcKey::F7},
    {0x41, "F8", "F8", 0, 0, PcKey::F8},
    {0x42, "F9", "F9", 0, 0, PcKey::F9},
    {0x43, "F10", "F10", 0, 0, PcKey::F10},
    {0x44, "F11", "F11", 0, 0, PcKey::F11},
    {0x45, "F12", "F12", 0, 0, PcKey::F12},
    {0x46, "PrintScreen", "PrintScreen", 0, 0, kNone},
    {0x47, "ScrollLock", "ScrollLock", 0, 0, kNone},
    {0x48, "Pause", "Pause", 0, 0, kNone},
    {0x49, "Insert", "Insert", 0, 0, PcKey::Insert},
    {0x4A, "Home", "Home", 0, 0, PcKey::Home},
    {0x4B, "PageUp", "PageUp", 0, 0, PcKey::PageUp},
    {0x4C, "Delete", "Delete", 0, 0, PcKey::Delete},
    {0x4D, "End", "End", 0, 0, PcKey::End},
    {0x4E, "PageDown", "PageDown", 0, 0, PcKey::PageDown},
    {0x4F, "Right", "ArrowRight", 0, 0, PcKey::Right},
    {0x50, "Left", "ArrowLeft", 0, 0, PcKey::Left},
    {0x51, "Down", "ArrowDown", 0, 0, PcKey::Down},
    {0x52, "Up", "ArrowUp", 0, 0, PcKey::Up},
    {0x53, "NumLock", "NumLock", 0, 0, kNone},
    {0x54, "KeypadSlash", "NumpadDivide", 0, 0, kNone},
    {0x55, "KeypadStar", "NumpadMultiply", 0, 0, kNone},
    {0x56, "KeypadMinus", "NumpadSubtract", 0, 0, kNone},
    {0x57, "KeypadPlus", "NumpadAdd", 0, 0, kNone},
    {0x58, "KeypadEnter", "NumpadEnter", 0, 0, PcKey::Enter},
    {0x59, "Keypad1", "Numpad1", 0, 0, kNone},
    {0x5A, "Keypad2", "Numpad2", 0, 0, kNone},
    {0x5B, "Keypad3", "Numpad3", 0, 0, kNone},
    {0x5C, "Keypad4", "Numpad4", 0, 0, kNone},
    {0x5D, "Keypad5", "Numpad5", 0, 0, kNone},
    {0x5E, "Keypad6", "Numpad6", 0, 0, kNone},
    {0x5F, "Keypad7", "Numpad7", 0, 0, kNone},
    {0x60, "Keypad8", "Numpad8", 0, 0, kNone},
    {0x61, "Keypad9", "Numpad9", 0, 0, kNone},
    {0x62, "Keypad0", "Numpad0", 0, 0, kNone},
    {0x63, "KeypadPeriod", "NumpadDecimal", 0, 0, kNone},
    // The key beside the left Shift of keyboards other than the US one.
    {0x64, "IntlBackslash", "IntlBackslash", 0, 0, kNone},
    {0x65, "Menu", "ContextMenu", 0, 0, kNone},
    {0xE0, "LeftCtrl", "ControlLeft", 0, 0, kNone},
    {0xE1, "LeftShift", "ShiftLeft", 0, 0, kNone},
    {0xE2, "LeftAlt", "AltLeft", 0, 0, kNone},
    {0xE3, "LeftGui", "MetaLeft", 0, 0, kNone},
    {0xE4, "RightCtrl", "ControlRight", 0, 0, kNone},
    {0xE5, "RightShift", "ShiftRight", 0, 0, kNone},
    {0xE6, "RightAlt", "AltRight", 0, 0, kNone},
    {0xE7, "RightGui", "MetaRight", 0, 0, kNone},
};

// The digits' row: 1 to 9, then 0, with what Shift makes of each.
constexpr char kDigits[] = "1234567890";
// Must stay in step with kDigits, as one index serves both: position 0x27 is index 9, '0' plain
// and ')' shifted.
constexpr char kShiftedDigits[] = "!@#$%^&*()";

// A null result means "no row", which covers letters and digits as well as unknown positions.
const Place* Find(int position) {
  for (const Place& place : kPlaces) {
    if (place.position == position) return &place;
  }
  return nullptr;
}

// Used for settings names only, so "pageup" finds PageUp; browser codes are compared exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The lower bound leaves Latin letters with accents, such as U+00E9, to be handled as text; Greek
// and Cyrillic letters, such as U+03B1 and U+0444, fall inside.
bool OtherAlphabet(char32_t code) { return code >= 0x370 && code <= 0x1FFF; }

// The blank-separated words of `text`.
std::vector<std::string_view> Words(std::string_view text) {
  // Holds views, not copies: the text passed in must outlive the list.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == text.size()) return words;
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    // `end` is past at least one character here, because blanks were skipped first, so no word is
    // empty and the loop moves forward each time.
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
}

}  // namespace

// An unnamed position gives an empty string, not an error.
std::string KeyPositionName(int position) {
  if (position >= key_position::kA && position < key_position::kA + 26) {
    return std::string(1, static_cast<char>('A' + position - key_position::kA));
  }
  if (position >= 0x1E && position <= 0x27) return std::string(1, kDigits[position - 0x1E]);
  const Place* place = Find(position);
  return place != nullptr ? place->name : "";
}

// Accepts either case, and writes `position` only when it returns true.
bool ParseKeyPosition(std::string_view name, int& position) {
  if (name.size() == 1) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (c >= 'A' && c <= 'Z') {
      position = key_position::kA + (c - 'A');
      return true;
    }
    for (int i = 0; i < 10; ++i) {
      if (kDigits[i] == c) {
        position = 0x1E + i;
        return true;
      }
    }
    // One-character names end here; no name in kPlaces is that short, so searching it would find
    // nothing.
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

// The browser's counterpart of KeyPositionName: position 0x1E gives "Digit1", and 0x50 gives
// "ArrowLeft". Empty when the position has no code.
std::string KeyPositionCode(int position) {
  if (position >= key_position::kA && position < key_position::kA + 26) {
    return "Key" + std::string(1, static_cast<char>('A' + position - key_position::kA));
  }
  if (position >= 0x1E && position <= 0x27) return "Digit" + std::string(1, kDigits[position - 0x1E]);
  const Place* place = Find(position);
  return place != nullptr ? place->code : "";
}

// Reverses KeyPositionCode, with 0 for a code it does not know; no row in kPlaces has that number.
// Case matters here: "KeyA" is found, "keya" is not.
int KeyPositionOfCode(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return key_position::kA + (code[3] - 'A');
  }
  // Six characters starting with "Digit" are settled here, so "Digit0" gives 0x1E + 9 = 0x27 and
  // "DigitX" gives 0.
  if (code.size() == 6 && code.substr(0, 5) == "Digit") {
    for (int i = 0; i < 10; ++i) {
      if (kDigits[i] == code[5]) return 0x1E + i;
    }
    return 0;
  }
  for (const Place& place : kPlaces) {
    // Compares characters, not pointers, because one side is a string_view.
    if (place.code == code) return place.position;
  }
  return 0;
}

// Zero means the key types no character, either because it has no row or because its row says so.
char UsCharacter(int position, bool shift, bool capsLock) {
  if (position >= key_position::kA && position < key_position::kA + 26) {
    const char lower = static_cast<char>('a' + position - key_position::kA);
    // True when exactly one of the two is on, as Caps Lock with Shift gives a small letter again.
    return shift != capsLock ? static_cast<char>(lower - 'a' + 'A') : lower;
  }
  if (position >= 0x1E && position <= 0x27) return (shift ? kShiftedDigits : kDigits)[position - 0x1E];
  const Place* place = Find(position);
  if (place == nullptr) return 0;
  return shift ? place->shifted : place->plain;
}

// Lets a player with another alphabet's layout active still use letter commands: a Greek alpha,
// U+03B1, on the A key becomes "a". Only a text of exactly one such character is replaced, and
// only where the position has a US character; otherwise the text goes through unchanged.
std::vector<std::string> KeystrokesForKeyText(std::string_view utf8, int position, bool shift, bool capsLock) {
  char32_t code = 0;
  const std::size_t length = Utf8Length(utf8, 0, code);
  if (length != 0 && length == utf8.size() && OtherAlphabet(code)) {
    const char us = UsCharacter(position, shift, capsLock);
    if (us != 0) return {std::string(1, us)};
  }
  return KeystrokesForText(utf8);
}

// Returns an empty string for keypad 5 and for every position off the keypad's digits and period,
// which lets KeystrokesForKey call it without checking the position first.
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

// Covers keys whose keystroke does not depend on the layout, such as Escape or F1; keypad Enter
// gives the same one as the main Enter. Letters, digits and symbol keys give an empty string, so
// their text decides.
std::string KeystrokeOfPosition(int position) {
  const Place* place = Find(position);
  return place != nullptr && place->key ? PcKeystroke(*place->key) : "";
}

// The order of the steps matters. The keypad's cursor meaning comes first, so with Num Lock off
// keypad 7 is Home whatever text came with it. The key's own keystroke comes next, so text sent
// along with Enter or Tab is not typed as well. Only then does the text count, and a key with
// neither, such as Shift alone, gives an empty list.
std::vector<std::string> KeystrokesForKey(int position, std::string_view text, const KeyModifiers& modifiers) {
  if (!modifiers.numLock) {
    if (std::string cursor = KeypadCursorKeystroke(position); !cursor.empty()) return {cursor};
  }
  if (std::string own = KeystrokeOfPosition(position); !own.empty()) return {own};
  if (text.empty()) return {};
  // Only what the key itself types stands in for a letter the game cannot
  // read; with AltGr, Ctrl or Alt the player meant another character.
  if (modifiers.chord) return KeystrokesForText(text);
  // Only this last case needs the position, to find the US character of the key.
  return KeystrokesForKeyText(text, position, modifiers.shift, modifiers.capsLock);
}

// For code "Numpad7", a key of "7" types the digit, while a key of "Home" gives the cursor
// keystroke. An unknown code becomes position 0, and a single character in `key` still counts as
// text.
std::vector<std::string> KeystrokesForDomKey(std::string_view code, std::string_view key, bool shift, bool capsLock) {
  // .key names one character (one UTF-8 sequence), or a key ("Enter",
  // "Shift", "Dead", "Unidentified"); on the keypad it is a digit when Num
  // Lock made one, the cursor key's name when not.
  std::size_t length = 0;
  if (!key.empty()) {
    const auto lead = static_cast<unsigned char>(key[0]);
    // The first byte of a UTF-8 sequence tells its length: 0xC3 starts one of two bytes, so
    // U+00E9, two bytes long, counts as one character. "Enter" starts with a one-byte character
    // but has five bytes, so it is taken as a key's name.
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  const bool oneCharacter = length != 0 && key.size() == length;
  KeyModifiers modifiers;
  modifiers.shift = shift;
  modifiers.capsLock = capsLock;
  // Num Lock is inferred from the key string, not read from the event. Off the keypad the guess
  // has no effect, since no cursor keystroke is found there.
  modifiers.numLock = oneCharacter;
  // A key's name is passed on as empty text, so that "Shift" or "Dead" is not typed out letter by
  // letter.
  return KeystrokesForKey(KeyPositionOfCode(code), oneCharacter ? key : std::string_view(), modifiers);
}

bool IsModifierPosition(int position) {
  return position >= key_position::kLeftControl && position <= key_position::kRightGui;
}

bool ParseKeyMap(std::string_view text, KeyMap& map, std::string& error) {
  // Edits are made to a copy of the existing map, so mappings add up over calls, and a failure
  // halfway changes nothing for the caller.
  KeyMap parsed = map;
  for (std::string_view pair : Words(text)) {
    // The search skips the first character, so a pair starting with its only colon is refused as
    // malformed. Later colons belong to the keystroke: "F1:scan:59" splits into "F1" and
    // "scan:59".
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
    // Checked by position after parsing, so every accepted spelling of a modifier's name is
    // caught.
    if (IsModifierPosition(position)) {
      error = std::string(place) + " is a modifier and cannot be mapped";
      return false;
    }
    if (!ParseKeyName(typed, keystroke)) {
      error = Quoted(typed) + " is no keystroke (a character, space, enter, left, f1, scan:N ...)";
      return false;
    }
    // Overwrites an earlier mapping of the same key, whether from this text or from the map passed
    // in.
    parsed[position] = keystroke;
  }
  map = std::move(parsed);
  return true;
}

// The new list takes the place of the old one, in the order written and with repeats kept. Blank
// text gives an empty list and succeeds.
bool ParseKeyPositions(std::string_view text, std::vector<int>& positions, std::string& error) {
  constexpr std::size_t kMostKeys = 8;
  std::vector<int> parsed;
  for (std::string_view name : Words(text)) {
    int position = 0;
    if (!ParseKeyPosition(name, position)) {
      error = "no key is called " + Quoted(name);
      return false;
    }
    // Comes after the name check, so an unknown ninth name is reported as unknown, not as one too
    // many.
    if (parsed.size() == kMostKeys) {
      error = "at most 8 keys";
      return false;
    }
    parsed.push_back(position);
  }
  positions = std::move(parsed);
  return true;
}
