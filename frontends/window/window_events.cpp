// The window's events in play: keys as the PC's BIOS delivered them, the
// window's own keys, the pointer, a closed window, screenshots.
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "frontends/common/keys/key_positions.h"
#include "frontends/common/screen_files/screen_files.h"
#include "frontends/common/messages/say.h"
#include "frontends/common/clocks/stop_signals.h"
#include "frontends/window/window_host.h"
#include "frontends/window/window_keys.h"
#include "platform/display.h"
#include "platform/screen_image.h"

namespace {

bool IsModifier(const SDL_Keysym& key) {
  switch (key.sym) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT: case SDLK_RALT:
    case SDLK_LGUI: case SDLK_RGUI: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
    case SDLK_MODE:
      return true;
    default:
      return IsModifierPosition(static_cast<int>(key.scancode));
  }
}

// The pointer hides after resting this long over the window.
constexpr Ticks kPointerRest = 2 * kTicksPerSecond;

}  // namespace

void WindowHost::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) HandleEvent(event);
  // SIGTERM, SIGINT or SIGHUP: the window's close.
  if (StopSignalCaught() != 0) StopRequested();
  // A replay that plays on through a busy poll (the title, the menu) shows
  // no new screen, and the strip's position would stand still.
  const ReplayDeck* deck = Deck();
  if (deck != nullptr && !deck->Live() && !deck->Unseen() && StripStale()) PresentIfChanged();
  HidePointerAtRest();
}

bool WindowHost::WindowsOwnEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) AllKeysReleased();
      windowDirty_ = true;
      return true;
    case SDL_MOUSEMOTION:
      PointerMoved();
      return true;
    default:
      return false;
  }
}

void WindowHost::HandleEvent(const SDL_Event& event) {
  if (WindowsOwnEvent(event)) return;
  switch (event.type) {
    case SDL_QUIT:
      StopRequested();
      break;
    case SDL_KEYDOWN:
      KeyDown(event.key);
      break;
    case SDL_KEYUP: {
      const int position = static_cast<int>(event.key.keysym.scancode);
      if (textKey_.state == TextKey::State::Awaiting && textKey_.position == position) textKey_.released = true;
      KeyReleased(position);
      break;
    }
    case SDL_TEXTINPUT:
      TextInput(event.text.text);
      break;
    default:
      break;
  }
}

bool WindowHost::WindowsOwnKey(const SDL_Keysym& key) {
  if (IsModifier(key)) return true;
  if ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT) != 0) {
    video_.ToggleFullscreen();
    windowDirty_ = true;
    return true;
  }
  for (int position : options_.screenshotKeys) {
    if (position == static_cast<int>(key.scancode)) {
      SaveScreenshot();
      return true;
    }
  }
  if (options_.rewindKey != 0 && options_.rewindKey == static_cast<int>(key.scancode)) {
    RewindRequested();
    return true;
  }
  return false;
}

void WindowHost::KeyDown(const SDL_KeyboardEvent& event) {
  const SDL_Keysym& key = event.keysym;
  if (key.sym == SDLK_c && (key.mod & KMOD_CTRL) != 0) {
    StopRequested();
    return;
  }
  // The desktop's own repeat is ignored, and its text with it: ours is the
  // PC's. So is the text of a key that has typed already.
  textKey_ = TextKey{};
  textKey_.state = TextKey::State::Swallow;
  if (event.repeat != 0) return;
  const int position = static_cast<int>(key.scancode);
  if (WindowsOwnKey(key)) {
    // As on the PC, a key pressed while another repeats ends that repeat;
    // these type nothing.
    AllKeysReleased();
    return;
  }
  const KeyModifiers modifiers = KeyModifiersOf(key.mod);
  std::vector<std::string> keys;
  const auto mapped = options_.keys.find(position);
  if (mapped != options_.keys.end()) {
    keys = {mapped->second};
  } else {
    keys = KeystrokesForKey(KeystrokePosition(key), "", modifiers);
  }
  if (!keys.empty()) {
    KeyPressed(position, keys);
    return;
  }
  // Its character comes in the text input event that follows.
  textKey_ = TextKey{TextKey::State::Awaiting, position, modifiers, false};
  AllKeysReleased();
}

void WindowHost::TextInput(const char* text) {
  const TextKey key = textKey_;
  textKey_ = TextKey{};
  if (key.state == TextKey::State::Swallow) return;
  if (key.state == TextKey::State::None) {
    // Text no key announced (an input method's): typed, not repeated.
    KeyPressed(0, KeystrokesForText(text));
    AllKeysReleased();
    return;
  }
  // Only what the key itself types, not with AltGr, Ctrl or Alt, stands in
  // for a letter the game cannot read.
  const std::vector<std::string> keys = KeystrokesForKey(key.position, text, key.modifiers);
  KeyPressed(key.position, keys);
  if (key.released) KeyReleased(key.position);
}

void WindowHost::PointerMoved() {
  pointerMovedAt_ = RealTime();
  if (pointerShown_) return;
  pointerShown_ = true;
  video_.ShowPointer(true);
}

void WindowHost::HidePointerAtRest() {
  if (!pointerShown_ || RealTime() - pointerMovedAt_ < kPointerRest) return;
  pointerShown_ = false;
  video_.ShowPointer(false);
}

void WindowHost::HoldEndScreen() {
  video_.SetTitle("Quandelmorix! - the game has ended (press a key or close the window)");
  AllKeysReleased();
  windowDirty_ = true;
  for (;;) {
    PresentIfChanged();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      if (WindowsOwnEvent(event)) continue;
      if (event.type == SDL_QUIT) return;
      if (event.type == SDL_KEYDOWN && event.key.repeat == 0 && !WindowsOwnKey(event.key.keysym)) return;
    }
    if (StopSignalCaught() != 0) return;
    HidePointerAtRest();
    // Nothing to do until the player answers: sleep in the system.
    if (!windowDirty_) WaitForEvents(100);
  }
}

void WindowHost::SaveScreenshot() {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(gameDirectory_) / "screenshots";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    Say("cannot save a screenshot in " + folder.string() + ": " + ec.message());
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // Numbered within the second from 01, so that the names sort in the
  // order they were taken.
  fs::path path;
  for (int n = 1;; ++n) {
    if (n > 99) {
      Say("no screenshot saved: 99 were saved in " + folder.string() + " this second already");
      return;
    }
    char number[8];
    std::snprintf(number, sizeof number, "-%02d.png", n);
    path = folder / (std::string("quandelmorix-") + stamp + number);
    if (!fs::exists(path, ec) && !fs::is_symlink(path, ec)) break;
  }
  std::string error;
  if (WriteIndexedPng(path.string(), RenderScreen(display), error)) {
    std::printf("Screenshot saved: %s\n", path.c_str());
    std::fflush(stdout);
  } else {
    Say("cannot save a screenshot as " + path.string() + ": " + error);
  }
}
