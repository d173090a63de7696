// A recording's text written to a file of a test's own and loaded, as a
// replay loads one: for the tests of what a recording may hold.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "frontends/common/recording/recording.h"
#include "tests/support/binary_run.h"

namespace recording_text {

// Writes `text` as a recording and loads it.
inline bool LoadText(const binary_run::TempDir& dir, const std::string& text, Replay& replay, std::string& error) {
  const std::filesystem::path path = dir.run() / "r";
  binary_run::WriteWhole(path, text);
  bool loaded = replay.Load(path.string(), error);
  if (!loaded && error.rfind(path.string(), 0) == 0) {
    std::string shown(1, 'r');  // the name, not the scratch directory
    shown.append(error, path.string().size());
    error = std::move(shown);
  }
  return loaded;
}

}  // namespace recording_text
