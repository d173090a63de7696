#include "frontends/web/web_keys.h"

#include <cstdint>
#include <utility>

#include "frontends/common/key_positions.h"
#include "frontends/common/keys.h"

namespace {

struct NamedKey {
  std::string_view code;
  PcKey key;
};

// Keys without a character, by their place on the keyboard.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", PcKey::Enter},         {"NumpadEnter", PcKey::Enter},   {"Escape", PcKey::Escape},
    {"Backspace", PcKey::Backspace}, {"Tab", PcKey::Tab},             {"ArrowUp", PcKey::Up},
    {"ArrowLeft", PcKey::Left},      {"ArrowRight", PcKey::Right},    {"ArrowDown", PcKey::Down},
    {"Home", PcKey::Home},           {"End", PcKey::End},             {"PageUp", PcKey::PageUp},
    {"PageDown", PcKey::PageDown},   {"Insert", PcKey::Insert},       {"Delete", PcKey::Delete},
    {"F1", PcKey::F1},               {"F2", PcKey::F2},               {"F3", PcKey::F3},
    {"F4", PcKey::F4},               {"F5", PcKey::F5},               {"F6", PcKey::F6},
    {"F7", PcKey::F7},               {"F8", PcKey::F8},               {"F9", PcKey::F9},
    {"F10", PcKey::F10},             {"F11", PcKey::F11},             {"F12", PcKey::F12},
};

// KeyboardEvent.code's names of the places that are not letters or digits,
// with their USB numbers.
constexpr std::pair<std::string_view, int> kPlaces[] = {
    {"Enter", 0x28},          {"Escape", 0x29},        {"Backspace", 0x2A},      {"Tab", 0x2B},
    {"Space", 0x2C},          {"Minus", 0x2D},         {"Equal", 0x2E},          {"BracketLeft", 0x2F},
    {"BracketRight", 0x30},   {"Backslash", 0x31},     {"Semicolon", 0x33},      {"Quote", 0x34},
    {"Backquote", 0x35},      {"Comma", 0x36},         {"Period", 0x37},         {"Slash", 0x38},
    {"CapsLock", 0x39},       {"PrintScreen", 0x46},   {"ScrollLock", 0x47},     {"Pause", 0x48},
    {"Insert", 0x49},         {"Home", 0x4A},          {"PageUp", 0x4B},         {"Delete", 0x4C},
    {"End", 0x4D},            {"PageDown", 0x4E},      {"ArrowRight", 0x4F},     {"ArrowLeft", 0x50},
    {"ArrowDown", 0x51},      {"ArrowUp", 0x52},       {"NumLock", 0x53},        {"NumpadDivide", 0x54},
    {"NumpadMultiply", 0x55}, {"NumpadSubtract", 0x56}, {"NumpadAdd", 0x57},     {"NumpadEnter", 0x58},
    {"Numpad0", 0x62},        {"NumpadDecimal", 0x63}, {"IntlBackslash", 0x64},  {"ControlLeft", 0xE0},
    {"ShiftLeft", 0xE1},      {"AltLeft", 0xE2},       {"MetaLeft", 0xE3},       {"ControlRight", 0xE4},
    {"ShiftRight", 0xE5},     {"AltRight", 0xE6},      {"MetaRight", 0xE7},
};

bool Named(std::string_view code, PcKey& key) {
  for (const NamedKey& named : kNamedKeys) {
    if (named.code == code) {
      key = named.key;
      return true;
    }
  }
  return false;
}

// Whether `key` names one character (one UTF-8 sequence) rather than a key
// ("Shift", "Dead", "Unidentified").
bool IsOneCharacter(std::string_view key) {
  if (key.empty()) return false;
  const auto lead = static_cast<unsigned char>(key[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return key.size() == length;
}

}  // namespace

int KeyPositionOfCode(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return key_position::kA + (code[3] - 'A');
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    return code[5] == '0' ? 0x27 : 0x1E + (code[5] - '1');
  }
  if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '1' && code[6] <= '9') {
    return key_position::kKeypad1 + (code[6] - '1');
  }
  if (code.size() == 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') return 0x3A + (code[1] - '1');
  if (code.size() == 3 && code[0] == 'F' && code[1] == '1' && code[2] >= '0' && code[2] <= '2') {
    return 0x43 + (code[2] - '0');
  }
  for (const auto& [name, position] : kPlaces) {
    if (name == code) return position;
  }
  return 0;
}

std::vector<std::string> KeystrokesForKeyDown(std::string_view code, std::string_view key, bool shift, bool capsLock) {
  const int position = KeyPositionOfCode(code);
  // The keypad with Num Lock off names the cursor key it is.
  if (!IsOneCharacter(key)) {
    if (std::string cursor = KeypadCursorKeystroke(position); !cursor.empty()) return {cursor};
  }
  PcKey named{};
  if (Named(code, named)) return {PcKeystroke(named)};
  if (!IsOneCharacter(key)) return {};
  return KeystrokesForKeyText(key, position, shift, capsLock);
}

bool IsModifierCode(std::string_view code) { return IsModifierPosition(KeyPositionOfCode(code)); }

int KeyNumber(std::string_view code) {
  // FNV-1a, kept non-negative.
  std::uint32_t hash = 2166136261u;
  for (char c : code) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<int>(hash & 0x7FFFFFFF);
}
