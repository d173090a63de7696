// The player's settings for the window: a file of "name = value" lines
// that the window reads at its start and where it keeps, when it closes,
// the size and the fullscreen the player gave it in play. Nothing in it
// reaches the game; it only sets up the window.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "frontends/window/window_options.h"

// The most a settings file may hold: a few lines are all it needs.
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
// Warnings about single lines beyond these are counted in one more line.
inline constexpr int kMaxSettingsWarnings = 10;
// The sizes a window may be kept at: from half the screen each way, the
// least the window lets itself be made, up to more than any screen has.
inline constexpr int kLeastWindowWidth = 160, kLeastWindowHeight = 100, kMostWindowSide = 16384;

// $XDG_CONFIG_HOME/quandelmorix/settings when XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/quandelmorix/settings; empty when
// neither is.
std::string SettingsPath();

// The settings at `path` taken into `options`, but for those the command
// line gave (options.given); a missing file holds none. A UTF-8
// byte-order mark before the first line is passed over. Each line that
// cannot be taken is skipped with one warning, "PATH:LINE: why (the
// default is ...)", in `warnings`. False, with its one line in `warnings`,
// when the file as a whole is refused (too large, not a regular file,
// unreadable): it is then not written back either.
bool ReadSettings(const std::string& path, WindowOptions& options, std::vector<std::string>& warnings);

// The settings file's text with each (name, value) put in: in place of the
// last line that sets it ("size" also takes the place of "scale", the
// other way of giving the window's size), its comment kept, or else added
// at the end. Every other line stays as it is, and a byte-order mark before
// the first.
std::string SettingsWithValues(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values);

// Writes the values into the settings file at `path` as SettingsWithValues
// does, reading it afresh (the player may have edited it meanwhile): the
// new text goes into a file beside it that is renamed over it, so the file
// is always the old one or the new one; its directory is made if missing.
// A link is kept and its target written. Temporaries that an earlier write,
// killed on its way, left beside the file are removed first. Left alone,
// with one line in `error` and false: a file that cannot be read back
// whole; one in which no line names a setting, which neither the program
// made nor the player began (a link to a system's file); one made
// read-only; one that would grow past kMaxSettingsBytes. A value the
// reader would refuse is not written either.
bool WriteSettings(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values,
                   std::string& error);
