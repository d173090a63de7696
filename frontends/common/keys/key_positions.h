// Keys by their place on the keyboard rather than by what the layout makes
// them type: for the key map and the screenshot keys of the settings, for
// the keys without a character, and for the keys whose character the game
// cannot read. Places are numbered as USB keyboards number them (the HID
// usages of page 7), as SDL's scan codes are; a browser names them by
// KeyboardEvent.code. One table holds each place's number, name, browser
// code, US characters and PC key, so a front end only turns its own event
// into a place, the character it typed and its modifiers. No SDL or
// browser here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/keys/keys.h"

namespace key_position {
inline constexpr int kA = 0x04;
inline constexpr int kD = 0x07;
inline constexpr int kEnter = 0x28;
inline constexpr int kF12 = 0x45;
inline constexpr int kPrintScreen = 0x46;
inline constexpr int kRight = 0x4F;
inline constexpr int kLeft = 0x50;
inline constexpr int kDown = 0x51;
inline constexpr int kUp = 0x52;
inline constexpr int kKeypad1 = 0x59;
inline constexpr int kKeypad5 = 0x5D;
inline constexpr int kKeypad0 = 0x62;
inline constexpr int kKeypadPeriod = 0x63;
inline constexpr int kLeftControl = 0xE0;
inline constexpr int kRightGui = 0xE7;
}  // namespace key_position

// The name a setting gives the key at `position` ("A", "7", "Left",
// "PrintScreen", "Keypad4", ...), the US keyboard's key cap; empty for a
// place without one.
std::string KeyPositionName(int position);
// The reverse, in any case; false for a name no key has.
bool ParseKeyPosition(std::string_view name, int& position);

// The KeyboardEvent.code of the key at `position` ("KeyA", "Digit7",
// "ArrowLeft", "Numpad4", ...); empty for a place without one.
std::string KeyPositionCode(int position);
// The place of the key a KeyboardEvent.code names; 0 for none.
int KeyPositionOfCode(std::string_view code);

// What the key at `position` types on a US layout: with Shift held or not,
// Caps Lock (which only changes letters) on or not. 0 for keys without a
// character there (the cursor keys, the keypad, F1, ...).
char UsCharacter(int position, bool shift, bool capsLock);

// The keystrokes of the text one key typed, as KeystrokesForText takes
// them; but a single letter of an alphabet other than the Latin one
// (Greek, Cyrillic and the rest from U+0370 to U+1FFF), which no key of the
// game is, counts as the character the same key types on a US layout: a
// Russian or Greek keyboard steers the ball with the keys where a and d
// are. Code page 437 holds a few Greek letters (α, δ, π), but as the
// symbols of mathematics, not a Greek player's keys. Latin letters, and
// anything a US key would not type, are left as they are.
std::vector<std::string> KeystrokesForKeyText(std::string_view utf8, int position, bool shift, bool capsLock);

// The PC's keystroke of a keypad key with Num Lock off, where it is a
// cursor key (Keypad7 Home, Keypad8 Up, ..., Keypad0 Insert, KeypadPeriod
// Delete: 0 and scan codes 71 to 83); empty for the keypad's 5 and every
// other key.
std::string KeypadCursorKeystroke(int position);

// The keystroke of the key at `position` when it is one of the PC's keys
// without a character, whatever the layout: Enter (the keypad's too),
// Escape, Backspace, Tab, the cursor keys, Insert, Delete, F1 to F12 (as
// PcKeystroke gives them). Empty for every other key.
std::string KeystrokeOfPosition(int position);

// The state of the keyboard as a key goes down.
struct KeyModifiers {
  bool shift = false;
  bool capsLock = false;
  bool numLock = true;
  // Ctrl, Alt, AltGr or the logo key held: the text is what the
  // combination typed, never a stand-in for the key's own character.
  bool chord = false;
};

// The keystrokes of the key at `position` going down, having typed `text`
// (UTF-8; empty when it typed none, or none yet): the keypad's cursor key
// with Num Lock off, the key's own keystroke (KeystrokeOfPosition), else
// the text's, as KeystrokesForKeyText makes them (KeystrokesForText with a
// chord). Empty for a key that types nothing.
std::vector<std::string> KeystrokesForKey(int position, std::string_view text, const KeyModifiers& modifiers);

// A browser's key going down as KeystrokesForKey takes it: the place from
// KeyboardEvent.code, the text from .key when it is one character (not a
// key's name: "Enter", "Shift", "Dead"), and Num Lock from whether a keypad
// key named a digit. `shift` and `capsLock` are those keys' states then.
std::vector<std::string> KeystrokesForDomKey(std::string_view code, std::string_view key, bool shift, bool capsLock);

// Whether the key at `position` is Shift, Ctrl, Alt or the logo key.
bool IsModifierPosition(int position);

// The settings' key map: a key at its place types the keystroke given for
// it instead of its own.
using KeyMap = std::map<int, std::string>;
// "Left:a Right:d": pairs of a key's place (as ParseKeyPosition takes it)
// and the keystroke it then types (as ParseKeyName takes it: a character,
// "space", "enter", "scan:75", ...), separated by blanks. False with one
// line in `error` naming the first pair that cannot be taken; the map is
// then left as it was. Modifier keys cannot be mapped.
bool ParseKeyMap(std::string_view text, KeyMap& map, std::string& error);

// A list of keys by their places ("PrintScreen F12"), at most 8; false with
// one line in `error` naming the name that cannot be taken.
bool ParseKeyPositions(std::string_view text, std::vector<int>& positions, std::string& error);
