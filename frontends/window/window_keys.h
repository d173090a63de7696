// The keyboard as the PC's BIOS delivered it, made from SDL's key and text
// events: the keystrokes the program reads, and the typematic repeat.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "platform/host.h"

// The keystroke of a key that gives no text: Enter 13, Backspace 8, Escape
// 27, Tab 9, or 0 and the PC scan code for the cursor and function keys.
// Empty for keys whose character comes through text input, or none at all.
std::string KeystrokeForKey(SDL_Keycode key);

// Text input as keystrokes: each character in code page 437 as its code;
// characters outside it, and control characters, are dropped.
std::vector<std::string> KeystrokesForText(const char* utf8);

// The typematic repeat of the PC keyboard, made by us from key-down and
// key-up so that it is the same on every desktop: the key pressed last
// repeats, first after `delay`, then every `interval`.
class Typematic {
 public:
  Typematic(Ticks delay, Ticks interval) : delay_(delay), interval_(interval) {}
  // A key went down at `now`; `keystrokes` are what it typed (a text key's
  // may come a moment later, through Typed).
  void Press(SDL_Scancode scancode, Ticks now, std::vector<std::string> keystrokes);
  // The text a freshly pressed key typed, to be repeated with it.
  void Typed(const std::vector<std::string>& keystrokes);
  void Release(SDL_Scancode scancode);
  void ReleaseAll() { held_ = SDL_SCANCODE_UNKNOWN; }
  // Appends the repeats due by `now`, in order.
  void Due(Ticks now, std::vector<std::string>& out);
  // The moment of the next repeat, or -1 when no key repeats.
  Ticks NextRepeat() const;

 private:
  Ticks delay_, interval_;
  SDL_Scancode held_ = SDL_SCANCODE_UNKNOWN;
  std::vector<std::string> keystrokes_;
  bool awaitingText_ = false;
  Ticks next_ = 0;
};
