#include "frontends/web/web_keys.h"

#include <cstdint>
#include <utility>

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

// The keypad with Num Lock off: the browser names the cursor key it is.
constexpr std::pair<std::string_view, PcKey> kKeypadKeys[] = {
    {"Home", PcKey::Home}, {"ArrowUp", PcKey::Up},       {"PageUp", PcKey::PageUp}, {"ArrowLeft", PcKey::Left},
    {"ArrowRight", PcKey::Right}, {"End", PcKey::End},   {"ArrowDown", PcKey::Down}, {"PageDown", PcKey::PageDown},
    {"Insert", PcKey::Insert},    {"Delete", PcKey::Delete},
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

// What the key at `code` types on a US layout, or 0.
char UsCharacter(std::string_view code, bool shift) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return shift ? code[3] : static_cast<char>(code[3] - 'A' + 'a');
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    static constexpr char kShifted[] = ")!@#$%^&*(";
    return shift ? kShifted[code[5] - '0'] : code[5];
  }
  struct Punctuation {
    std::string_view code;
    char plain, shifted;
  };
  static constexpr Punctuation kPunctuation[] = {
      {"Minus", '-', '_'},     {"Equal", '=', '+'},      {"BracketLeft", '[', '{'}, {"BracketRight", ']', '}'},
      {"Backslash", '\\', '|'}, {"Semicolon", ';', ':'}, {"Quote", '\'', '"'},      {"Backquote", '`', '~'},
      {"Comma", ',', '<'},     {"Period", '.', '>'},     {"Slash", '/', '?'},       {"Space", ' ', ' '},
  };
  for (const Punctuation& p : kPunctuation) {
    if (p.code == code) return shift ? p.shifted : p.plain;
  }
  return 0;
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

std::vector<std::string> KeystrokesForKeyDown(std::string_view code, std::string_view key, bool shift) {
  PcKey named{};
  if (code.substr(0, 6) == "Numpad") {
    for (const auto& [name, pcKey] : kKeypadKeys) {
      if (key == name) return {PcKeystroke(pcKey)};
    }
  }
  if (Named(code, named)) return {PcKeystroke(named)};
  if (!IsOneCharacter(key)) return {};
  std::size_t pos = 0;
  std::string keystroke;
  if (CharacterKeystroke(key, pos, keystroke)) return {keystroke};
  // A layout whose letters code page 437 lacks types what the same key
  // types on a US keyboard, so that the game's keys still steer.
  if (char us = UsCharacter(code, shift); us != 0) return {std::string(1, us)};
  return {};
}

int KeyNumber(std::string_view code) {
  // FNV-1a, kept non-negative.
  std::uint32_t hash = 2166136261u;
  for (char c : code) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<int>(hash & 0x7FFFFFFF);
}

