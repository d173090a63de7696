#include "frontends/window/window_keys.h"

#include "frontends/common/key_positions.h"

int KeycodePosition(SDL_Keycode key) {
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
  return KeystrokeOfPosition(named).empty() ? static_cast<int>(key.scancode) : named;
}

std::string KeystrokeForKey(SDL_Keycode key) { return KeystrokeOfPosition(KeycodePosition(key)); }
