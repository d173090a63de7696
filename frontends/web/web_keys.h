// The page's key events as the PC's BIOS keystrokes, the same as the
// window's: keys without a character by their position (KeyboardEvent.code),
// characters from what the key typed (KeyboardEvent.key) in code page 437,
// with the window's rules for other alphabets and the keypad. Plain C++,
// so that it is tested natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The place of the key KeyboardEvent.code names, numbered as USB keyboards
// number them (as frontends/common/key_positions.h does); 0 for none.
int KeyPositionOfCode(std::string_view code);

// The keystrokes a key going down types (none for a modifier, a dead key or
// a character code page 437 lacks). `shift` and `capsLock` are those keys'
// states then.
std::vector<std::string> KeystrokesForKeyDown(std::string_view code, std::string_view key, bool shift, bool capsLock);

// Whether the key is Shift, Ctrl, Alt or the logo key: pressed, it ends the
// repeat of the key held, and types nothing.
bool IsModifierCode(std::string_view code);

// A key's number for the typematic repeat: the same for the same position,
// never Typematic::kNoKey.
int KeyNumber(std::string_view code);
