// The line that refuses a second copy of the game on a game directory,
// as the lock says it and the program prints it.
#pragma once

#include <string>

inline std::string InUse(const std::string& directory) {
  std::string line = "the game directory ";
  line += directory;
  line += " is in use by another copy of the game";
  return line;
}
