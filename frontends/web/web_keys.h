// The page's key events as the PC's BIOS keystrokes, the same as the
// window's: keys without a character by their position (KeyboardEvent.code),
// characters from what the key typed (KeyboardEvent.key) in code page 437.
// Plain C++, so that it is tested natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The keystrokes a key going down types (none for a modifier, a dead key
// or a character code page 437 lacks on a layout that is not Latin and a
// key with no US character either). `shift` is the Shift key's state, for
// the US-layout character a key types when its own character is not in
// code page 437.
std::vector<std::string> KeystrokesForKeyDown(std::string_view code, std::string_view key, bool shift);

// A key's number for the typematic repeat: the same for the same position,
// never Typematic::kNoKey.
int KeyNumber(std::string_view code);

