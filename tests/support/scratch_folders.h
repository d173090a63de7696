// Replays' own directories under a TMPDIR, as the tests of their making
// and of their clean-up look at them: the names the program gives them,
// and a folder's entries and files.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "tests/support/binary_run.h"

namespace scratch_folders {

inline constexpr const char* kPrefix = "quandelmorix-scratch-";

// The names in `folder`; none when it is not there.
inline std::set<std::string> Entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Every file of a folder with its bytes.
inline std::map<std::string, std::string> Contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : Entries(folder)) files[name] = binary_run::ReadWhole(folder / name);
  return files;
}

}  // namespace scratch_folders
