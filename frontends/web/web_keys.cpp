/*
 * Passes each question about a page key straight to the key-position functions, keeping no table
 * or state here.
 */
#include "frontends/web/web_keys.h"

std::vector<std::string> KeystrokesForKeyDown(std::string_view code, std::string_view key, bool shift, bool capsLock) {
  return KeystrokesForDomKey(code, key, shift, capsLock);
}

bool IsModifierCode(std::string_view code) { return IsModifierPosition(KeyPositionOfCode(code)); }

int KeyNumber(std::string_view code) { return KeyPositionOfCode(code); }
