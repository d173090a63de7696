#include "frontends/window/window_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "platform/keyboard.h"
#include "platform/screen_image.h"

namespace {

std::string Extended(int scanCode) { return std::string(1, '\0') + static_cast<char>(scanCode); }

// Unicode code points of code page 437's characters 128-255.
const std::map<char32_t, std::uint8_t>& UpperHalf() {
  static const std::map<char32_t, std::uint8_t> table = [] {
    std::map<char32_t, std::uint8_t> t;
    for (int code = 128; code < 256; ++code) {
      std::string utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(code));
      // Decode the one character (two or three bytes in this range).
      auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
      char32_t cp = 0;
      if (utf8.size() == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      if (utf8.size() == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      if (cp != 0) t.emplace(cp, static_cast<std::uint8_t>(code));
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string KeystrokeForKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return "\r";
    case SDLK_BACKSPACE: return "\b";
    case SDLK_ESCAPE: return "\x1b";
    case SDLK_TAB: return "\t";
    case SDLK_UP: return Extended(72);
    case SDLK_LEFT: return Extended(75);
    case SDLK_RIGHT: return Extended(77);
    case SDLK_DOWN: return Extended(80);
    case SDLK_HOME: return Extended(71);
    case SDLK_END: return Extended(79);
    case SDLK_PAGEUP: return Extended(73);
    case SDLK_PAGEDOWN: return Extended(81);
    case SDLK_INSERT: return Extended(82);
    case SDLK_DELETE: return Extended(83);
    case SDLK_F11: return Extended(133);
    case SDLK_F12: return Extended(134);
    default:
      if (key >= SDLK_F1 && key <= SDLK_F10) return Extended(59 + (key - SDLK_F1));
      return "";
  }
}

std::vector<std::string> KeystrokesForText(const char* utf8) {
  std::vector<std::string> keys;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p != 0) {
    char32_t cp = 0;
    int extra = 0;
    if (*p < 0x80) {
      cp = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F, extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F, extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07, extra = 3;
    } else {
      ++p;  // a stray continuation byte
      continue;
    }
    ++p;
    bool whole = true;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) {
        whole = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (!whole) continue;
    if (cp >= 32 && cp < 127) {
      keys.emplace_back(1, static_cast<char>(cp));
    } else if (auto it = UpperHalf().find(cp); it != UpperHalf().end()) {
      keys.emplace_back(1, static_cast<char>(it->second));
    }
  }
  return keys;
}

void Typematic::Press(SDL_Scancode scancode, Ticks now, std::vector<std::string> keystrokes) {
  held_ = scancode;
  keystrokes_ = std::move(keystrokes);
  awaitingText_ = keystrokes_.empty();
  next_ = now + delay_;
}

void Typematic::Typed(const std::vector<std::string>& keystrokes) {
  if (!awaitingText_ || held_ == SDL_SCANCODE_UNKNOWN) return;
  keystrokes_ = keystrokes;
  awaitingText_ = false;
}

void Typematic::Release(SDL_Scancode scancode) {
  if (scancode == held_) held_ = SDL_SCANCODE_UNKNOWN;
}

void Typematic::Due(Ticks now, std::vector<std::string>& out) {
  if (held_ == SDL_SCANCODE_UNKNOWN || keystrokes_.empty() || now < next_) return;
  // After a stall (a suspended machine) the repeats it missed could not all
  // fit the type-ahead anyway: at most a bufferful comes, and the repeat
  // keeps its rhythm from then on.
  Ticks due = (now - next_) / interval_ + 1;
  for (Ticks i = 0; i < std::min<Ticks>(due, kTypeAheadSize); ++i) {
    out.insert(out.end(), keystrokes_.begin(), keystrokes_.end());
  }
  next_ += due * interval_;
}

Ticks Typematic::NextRepeat() const {
  return held_ == SDL_SCANCODE_UNKNOWN || keystrokes_.empty() ? -1 : next_;
}
