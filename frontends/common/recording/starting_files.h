// The starting files: what a run reads at its start that changes the game
// (the best-score file's bytes, the title picture's size and SHA-256), as a
// recording keeps them in its first lines and a replay puts them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The first line of a recording, and of one of the first version: the
// starting files follow it.
inline constexpr const char* kRecordingHeader = "quandelmorix recording 2";
inline constexpr const char* kRecordingHeaderVersion1 = "quandelmorix recording 1";

// The game's best-score file is 25 bytes (a few more where a player's copy
// carries bytes of their own); a recording keeps at most this many of it.
inline constexpr std::size_t kMaxStartingBestScoreBytes = 4096;

// What a run reads at its start that changes the game.
struct StartingFiles {
  bool recorded = false;                    // false: a version-1 recording (none in the file)
  std::optional<std::string> bestScore;     // the best-score file's bytes; nullopt: there was none
  std::optional<std::int64_t> pictureSize;  // nullopt: there was no title picture
  std::string pictureSha256;                // lowercase hex, when pictureSize
};

// What a run starting in `directory` (empty: the current one) reads: the
// best-score file and the title picture, found as the program finds them
// (the exact name, or else the one name that differs only in letter case).
// An empty file counts as none (the program makes a missing one empty).
// Only regular files are read; a best-score file longer than
// kMaxStartingBestScoreBytes keeps its first bytes only. `recorded` is
// true.
StartingFiles ReadStartingFiles(const std::string& directory);
// The size and SHA-256 of the regular file at `path`; false for anything
// else (nothing there, a directory, a pipe).
bool HashRegularFile(const std::string& path, std::int64_t& size, std::string& sha256);
// The path of the program's file `name` in `directory` as the program
// finds it; empty when there is none.
std::string FindProgramFile(const std::string& directory, const std::string& name);
