// The keyboard as the PC's BIOS delivered it, from SDL's key events: the
// keys without a character mapped onto the PC's. Characters come through
// SDL's text input, as KeystrokesForText takes them; the typematic repeat
// is common's, keyed by SDL's scan codes.
#pragma once

#include <SDL.h>

#include <string>

// The keystroke of a key that gives no text: Enter 13, Backspace 8, Escape
// 27, Tab 9, or 0 and the PC scan code for the cursor and function keys.
// Empty for keys whose character comes through text input, or none at all.
std::string KeystrokeForKey(SDL_Keycode key);
