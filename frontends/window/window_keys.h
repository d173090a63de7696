// SDL's key events as places on the keyboard (frontends/common/
// key_positions.h), which turns them into the PC's keystrokes. A scan code
// is already a place; this is only for the desktop's layout, which may move
// a key without a character.
#pragma once

#include <SDL.h>

#include <string>

#include "frontends/common/keys/key_positions.h"

// The place of the key a keycode names when it is a key without a
// character: SDL names those by the scan code of their usual place, and
// Return, Escape, Backspace, Tab and Delete by their control codes. 0 for
// the others.
int KeycodePosition(SDL_Keycode key);

// The place whose keystroke the key types: the key the layout makes it
// when that one has no character (Escape moved onto Caps Lock, Colemak's
// Backspace there), its own place otherwise.
int KeystrokePosition(const SDL_Keysym& key);

// SDL's modifier state (SDL_Keysym.mod) as KeystrokesForKey takes it.
KeyModifiers KeyModifiersOf(Uint16 mod);
