// A directory as it stands, entry by entry, for tests that show a failure
// left what stood at a path as it was.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/binary_run.h"

namespace directory_snapshot {

namespace fs = std::filesystem;

// Every entry of `directory` as it stands: its kind, and its bytes, link
// target or device number, and its permissions.
inline std::map<std::string, std::string> Snapshot(const fs::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat about {};
    std::string& seen = entries[entry.path().filename().string()];
    if (::lstat(entry.path().c_str(), &about) != 0) {
      seen = "gone";
    } else if (S_ISLNK(about.st_mode)) {
      seen = "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISCHR(about.st_mode)) {
      seen = "character device " + std::to_string(major(about.st_rdev)) + "," + std::to_string(minor(about.st_rdev));
    } else if (S_ISREG(about.st_mode)) {
      // The bytes of the small files (the player's); of the others, enough to tell them apart.
      std::string bytes = binary_run::ReadWhole(entry.path());
      seen = "file " + std::to_string(about.st_mode & 07777) + ": ";
      seen += bytes.size() <= 100 ? bytes : std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
    } else {
      seen = "other";
    }
  }
  return entries;
}

}  // namespace directory_snapshot
