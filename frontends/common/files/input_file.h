// Files the program is given to read (a script, a recording, the window's
// settings), bounded whatever kind of file they are.
#pragma once

#include <cstddef>
#include <string>

// The most the runner reads of a script or a recording. A whole game is a
// few kilobytes of either; an endless file (a device, a pipe) is refused
// once it has given this much.
inline constexpr std::size_t kMaxInputBytes = 64 * 1024 * 1024;
inline constexpr const char* kMaxInputText = "64 MB";

// What became of reading a whole file.
enum class WholeRead {
  Read,
  Missing,     // there is no such file (ENOENT)
  Directory,   // a directory, of which there is nothing to read
  NotRegular,  // a device, a pipe or a directory, where only a file is taken
  TooLarge,    // it holds, or gave, more than the bound
  Failed,      // the system refused to open or read it
};

// Reads the whole file at `path` into `text`, but never more than `most`
// bytes of it: a file that says it is larger is refused before anything is
// read, and one that gives more as it is read (a device, a pipe, a file
// growing meanwhile) once it has. With `regularOnly`, anything but a file is
// refused before anything is read from it, and opening it never waits (a
// pipe's writer); without, a device or a pipe is read as it comes. `text` is
// empty unless the file was read, and `error` holds the errno of Missing
// and Failed.
WholeRead ReadWholeFile(const std::string& path, std::size_t most, bool regularOnly, std::string& text, int& error);

// Reads a whole file the runner was given, of any kind (a file, a device, a
// pipe), but no more than kMaxInputBytes of it; false with one line naming
// it and `what` it should be ("script", "recording") in `error`.
bool ReadInputFile(const std::string& path, const std::string& what, std::string& text, std::string& error);
