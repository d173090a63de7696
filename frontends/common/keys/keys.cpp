/*
 * Turns typed text, key names and PC keys into keystrokes, and keystrokes back into names. A
 * keystroke is one code page 437 byte, or a zero byte followed by a scan code. Text is read one
 * UTF-8 character at a time by CharacterKeystroke; a name is tried against the named keys, then as
 * a numeric code, then by that same character path. The lookup tables are built on first use and
 * stay unchanged. KeyList packs keystrokes into byte pairs, while Typematic remembers one held key
 * and yields its repeats when asked with the current time.
 */
#include "frontends/common/keys/keys.h"

#include <algorithm>
#include <map>
#include <utility>

#include "frontends/common/messages/text.h"
#include "platform/keyboard.h"
#include "platform/screen_image.h"

namespace {

struct NamedKey {
  const char* name;
  PcKey key;
};
// The keys a script names, in the order of PcKey.
constexpr NamedKey kNamedKeys[] = {
    {"enter", PcKey::Enter}, {"esc", PcKey::Escape},  {"backspace", PcKey::Backspace}, {"tab", PcKey::Tab},
    {"up", PcKey::Up},       {"left", PcKey::Left},   {"right", PcKey::Right},         {"down", PcKey::Down},
    {"home", PcKey::Home},   {"end", PcKey::End},     {"pgup", PcKey::PageUp},         {"pgdn", PcKey::PageDown},
    {"ins", PcKey::Insert},  {"del", PcKey::Delete},  {"f1", PcKey::F1},               {"f2", PcKey::F2},
    {"f3", PcKey::F3},       {"f4", PcKey::F4},       {"f5", PcKey::F5},               {"f6", PcKey::F6},
    {"f7", PcKey::F7},       {"f8", PcKey::F8},       {"f9", PcKey::F9},               {"f10", PcKey::F10},
    {"f11", PcKey::F11},     {"f12", PcKey::F12},
};

// Every name ParseKeyName knows besides single characters, and its keystroke.
const std::map<std::string, std::string>& NamedKeystrokes() {
  static const std::map<std::string, std::string> keys = [] {
    std::map<std::string, std::string> k;
    for (const NamedKey& named : kNamedKeys) k.emplace(named.name, PcKeystroke(named.key));
    // Needs a name because ParseKeyName refuses a bare blank.
    k.emplace("space", " ");
    return k;
  }();
  return keys;
}

// Code page 437's upper half by the Unicode character each code shows.
const std::map<char32_t, std::uint8_t>& UpperHalf() {
  static const std::map<char32_t, std::uint8_t> table = [] {
    std::map<char32_t, std::uint8_t> t;
    for (int code = 128; code < 256; ++code) {
      const std::string utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(code));
      char32_t shown = 0;
      if (!utf8.empty() && Utf8Length(utf8, 0, shown) == utf8.size() && shown >= 0x80) {
        // Should two codes show the same character, the lower one is kept; KeyName compares codes
        // to allow for that.
        t.emplace(shown, static_cast<std::uint8_t>(code));
      }
    }
    return t;
  }();
  return table;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string ScanKeystroke(int scanCode) {
  // Built by length, since a zero byte would end a C string.
  std::string key(2, '\0');
  key[1] = static_cast<char>(scanCode);
  return key;
}

std::string PcKeystroke(PcKey key) {
  switch (key) {
    case PcKey::Enter: return "\r";
    case PcKey::Escape: return "\x1b";
    case PcKey::Backspace: return "\b";
    case PcKey::Tab: return "\t";
    case PcKey::Up: return ScanKeystroke(72);
    case PcKey::Left: return ScanKeystroke(75);
    case PcKey::Right: return ScanKeystroke(77);
    case PcKey::Down: return ScanKeystroke(80);
    case PcKey::Home: return ScanKeystroke(71);
    case PcKey::End: return ScanKeystroke(79);
    case PcKey::PageUp: return ScanKeystroke(73);
    case PcKey::PageDown: return ScanKeystroke(81);
    case PcKey::Insert: return ScanKeystroke(82);
    case PcKey::Delete: return ScanKeystroke(83);
    case PcKey::F11: return ScanKeystroke(133);
    case PcKey::F12: return ScanKeystroke(134);
    // Relies on F1 to F10 being consecutive in PcKey: F3 gives 59 + 2 = 61. F11 and F12 need their
    // own cases because 133 and 134 do not follow on from 68.
    default:
      // F1 to F10 are scan codes 59 to 68.
      return ScanKeystroke(59 + (static_cast<int>(key) - static_cast<int>(PcKey::F1)));
  }
}

// `pos` must lie inside `text`. It moves on by at least one byte even on failure, which is what
// ends the loop in KeystrokesForText; `key` is written only on success.
bool CharacterKeystroke(std::string_view text, std::size_t& pos, std::string& key) {
  char32_t code = 0;
  const std::size_t length = Utf8Length(text, pos, code);
  pos += length == 0 ? 1 : length;
  if (length == 0) return false;
  if (code >= 0x20 && code <= 0x7E) {
    key.assign(1, static_cast<char>(code));
    return true;
  }
  auto upper = UpperHalf().find(code);
  if (upper == UpperHalf().end()) return false;
  key.assign(1, static_cast<char>(upper->second));
  return true;
}

std::vector<std::string> KeystrokesForText(std::string_view utf8) {
  std::vector<std::string> keys;
  std::string key;
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (CharacterKeystroke(utf8, pos, key)) keys.push_back(key);
  }
  return keys;
}

bool ParseKeyName(std::string_view name, std::string& key) {
  if (name.empty()) return false;
  // Names are matched in any case, but a single byte skips this, so "K" and "k" stay different
  // keys.
  if (name.size() > 1) {
    const std::string lower = Lower(name);
    auto found = NamedKeystrokes().find(lower);
    if (found != NamedKeystrokes().end()) {
      key = found->second;
      return true;
    }
    // Any keystroke by its code, for those without a name or a character.
    for (const char* prefix : {"code:", "scan:"}) {
      // Both prefixes are five bytes and lowering keeps the length, so the digits can be cut from
      // `name` itself: "SCAN:75" leaves "75".
      std::string_view digits = std::string_view(lower).substr(0, 5) == prefix ? name.substr(5) : "";
      // Three digits at most keep std::stoi in range. "code:1000" falls through to the character
      // path and is refused there, while "code:300" fails the check against 255.
      if (digits.empty() || digits.size() > 3 || !AllDigits(digits)) continue;
      const int code = std::stoi(std::string(digits));
      if (code > 255) return false;
      key = prefix[0] == 'c' ? std::string(1, static_cast<char>(code)) : ScanKeystroke(code);
      return true;
    }
  }
  // One printable character (a blank is "space").
  if (name[0] == ' ') return false;
  std::size_t pos = 0;
  // The whole name must be one character: "ab" stops at 1 of 2 bytes and is refused. `key` already
  // holds "a" by then, so it counts only when the result is true.
  return CharacterKeystroke(name, pos, key) && pos == name.size();
}

std::string KeyName(const std::string& key) {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> n;
    for (const auto& [name, named] : NamedKeystrokes()) n.emplace(named, name);
    return n;
  }();
  if (key.empty() || key.size() > 2 || (key.size() == 2 && key[0] != '\0')) return "";
  // Named keys come first, so character 13 becomes "enter" rather than "code:13".
  auto found = names.find(key);
  if (found != names.end()) return found->second;
  const auto code = static_cast<unsigned char>(key.back());
  if (key.size() == 2) return "scan:" + std::to_string(code);
  if (code > 0x20 && code < 0x7f) return key;
  if (code >= 0x80) {
    // The upper half as the character it shows, but for the no-break space,
    // which nobody could tell from a blank.
    const std::string utf8 = Cp437ToUtf8(code);
    char32_t shown = 0;
    if (Utf8Length(utf8, 0, shown) == utf8.size() && shown != 0xA0) {
      // The character serves as a name only if it reads back as this very code.
      auto upper = UpperHalf().find(shown);
      if (upper != UpperHalf().end() && upper->second == code) return utf8;
    }
  }
  return "code:" + std::to_string(code);
}

// --- Lists of keystrokes ---------------------------------------------------------

void KeyList::push_back(const std::string& key) {
  // The first byte tells the kinds apart: "K" is stored as 0, 75 and Left as 1, 75.
  if (key.size() == 2) {
    packed_ += '\1';
    packed_ += key[1];
  } else {
    packed_ += '\0';
    packed_ += key.empty() ? '\0' : key[0];
  }
}

std::string KeyList::operator[](std::size_t index) const {
  const char code = packed_[index * 2 + 1];
  if (packed_[index * 2] == '\1') return ScanKeystroke(static_cast<unsigned char>(code));
  return std::string(1, code);
}

bool KeyList::operator==(const std::vector<std::string>& keys) const {
  if (keys.size() != size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != (*this)[i]) return false;
  }
  return true;
}

// --- The typematic repeat ----------------------------------------------------------

void Typematic::Press(int key, Ticks now, std::vector<std::string> keystrokes) {
  held_ = key;
  keystrokes_ = std::move(keystrokes);
  next_ = now + delay_;
}

void Typematic::Release(int key) {
  // Letting go of another key leaves the repeat running.
  if (key == held_) held_ = kNoKey;
}

void Typematic::Due(Ticks now, std::vector<std::string>& out) {
  if (held_ == kNoKey || keystrokes_.empty() || now < next_) return;
  // The repeats a stall missed could not all fit the type-ahead anyway.
  const Ticks due = (now - next_) / interval_ + 1;
  // The cap counts repeats, and each one adds the key's whole list of keystrokes.
  for (Ticks i = 0; i < std::min<Ticks>(due, kTypeAheadSize); ++i) {
    out.insert(out.end(), keystrokes_.begin(), keystrokes_.end());
  }
  // Skips the dropped repeats too. With next_ 100, an interval of 10 and now 125, three are due
  // (100, 110, 120) and next_ becomes 130.
  next_ += due * interval_;
}

Ticks Typematic::NextRepeat() const { return held_ == kNoKey || keystrokes_.empty() ? -1 : next_; }
