// The game's window driven from outside, as a player would: keys and the
// focus given with xdotool on the X server the window is on.
#pragma once

#include <string>

namespace xdotool {

// The window's title while the game runs, as a pattern of xdotool's --name.
inline constexpr const char* kGameWindow = "^Quandelmorix!$";

// Runs a shell command; its standard output in `out`, and false if it
// failed.
bool Shell(const std::string& command, std::string* out = nullptr);

// Runs `xdotool ARGUMENTS` (words for the shell), for `seconds` at most,
// so that a lost window hangs nobody; what it prints is dropped. True when
// it ended with status 0.
bool Run(const std::string& arguments, int seconds);

// Waits up to `seconds` for a visible window whose name matches `pattern`
// (kGameWindow, say) and gives the first one's id in `window`. False when
// none came.
bool FindWindow(const std::string& pattern, int seconds, std::string& window);

}  // namespace xdotool
