// Files the program is given to read (a script, a recording), bounded
// whatever kind of file they are.
#pragma once

#include <cstddef>
#include <string>

// The most the runner reads of a script or a recording. A whole game is a
// few kilobytes of either; an endless file (a device, a pipe) is refused
// once it has given this much.
inline constexpr std::size_t kMaxInputBytes = 64 * 1024 * 1024;
inline constexpr const char* kMaxInputText = "64 MB";

// Reads a whole file the runner was given, of any kind (a file, a device, a
// pipe), but no more than kMaxInputBytes of it; false with one line naming
// it and `what` it should be ("script", "recording") in `error`.
bool ReadInputFile(const std::string& path, const std::string& what, std::string& text, std::string& error);
