#include "frontends/window/window_keys.h"

#include "frontends/common/keys.h"

std::string KeystrokeForKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return PcKeystroke(PcKey::Enter);
    case SDLK_BACKSPACE: return PcKeystroke(PcKey::Backspace);
    case SDLK_ESCAPE: return PcKeystroke(PcKey::Escape);
    case SDLK_TAB: return PcKeystroke(PcKey::Tab);
    case SDLK_UP: return PcKeystroke(PcKey::Up);
    case SDLK_LEFT: return PcKeystroke(PcKey::Left);
    case SDLK_RIGHT: return PcKeystroke(PcKey::Right);
    case SDLK_DOWN: return PcKeystroke(PcKey::Down);
    case SDLK_HOME: return PcKeystroke(PcKey::Home);
    case SDLK_END: return PcKeystroke(PcKey::End);
    case SDLK_PAGEUP: return PcKeystroke(PcKey::PageUp);
    case SDLK_PAGEDOWN: return PcKeystroke(PcKey::PageDown);
    case SDLK_INSERT: return PcKeystroke(PcKey::Insert);
    case SDLK_DELETE: return PcKeystroke(PcKey::Delete);
    case SDLK_F11: return PcKeystroke(PcKey::F11);
    case SDLK_F12: return PcKeystroke(PcKey::F12);
    default:
      if (key >= SDLK_F1 && key <= SDLK_F10) {
        return PcKeystroke(static_cast<PcKey>(static_cast<int>(PcKey::F1) + (key - SDLK_F1)));
      }
      return "";
  }
}
