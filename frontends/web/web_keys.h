// The page's key events, by what frontends/common/key_positions.h makes of
// them; these names stay only until the host calls that directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/key_positions.h"

// KeystrokesForDomKey.
std::vector<std::string> KeystrokesForKeyDown(std::string_view code, std::string_view key, bool shift, bool capsLock);

// Whether the key is Shift, Ctrl, Alt or the logo key.
bool IsModifierCode(std::string_view code);

// A key's number for the typematic repeat: its place (KeyPositionOfCode).
int KeyNumber(std::string_view code);
