/*
 * Reduces SDL's key symbols and modifier bits to the positions and flags the keystroke lookup
 * takes, preferring the layout's key over the one struck.
 */
#include "frontends/window/window_keys.h"

int KeycodePosition(SDL_Keycode key) {
  // Clearing the mask bit leaves the scan code: SDLK_F1, 0x4000003A, gives 58.
  if ((key & SDLK_SCANCODE_MASK) != 0) return static_cast<int>(key & ~SDLK_SCANCODE_MASK);
  switch (key) {
    case SDLK_RETURN: return SDL_SCANCODE_RETURN;
    case SDLK_ESCAPE: return SDL_SCANCODE_ESCAPE;
    case SDLK_BACKSPACE: return SDL_SCANCODE_BACKSPACE;
    case SDLK_TAB: return SDL_SCANCODE_TAB;
    case SDLK_DELETE: return SDL_SCANCODE_DELETE;
    default: return 0;
  }
}

int KeystrokePosition(const SDL_Keysym& key) {
  const int named = KeycodePosition(key.sym);
  // A named place without a keystroke falls back to the physical scan code.
  return KeystrokeOfPosition(named).empty() ? static_cast<int>(key.scancode) : named;
}

KeyModifiers KeyModifiersOf(Uint16 mod) {
  KeyModifiers modifiers;
  modifiers.shift = (mod & KMOD_SHIFT) != 0;
  modifiers.capsLock = (mod & KMOD_CAPS) != 0;
  modifiers.numLock = (mod & KMOD_NUM) != 0;
  // Any one of these, left or right, sets it.
  modifiers.chord = (mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI | KMOD_MODE)) != 0;
  return modifiers;
}
