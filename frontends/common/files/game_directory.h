// The files: the game's home (here), the files the program is given to read
// (input_file.h), and the files the player names written without losing
// what stood there (output_file.h, through output_place.h's look at the
// path).
//
// The game's home: the directory its files live in when it runs in a window
// (the best score "TazelDat.tzl" and the title picture "Tazels.efx"), and
// the installed title picture a new home starts with.
//
// Every error is one line naming the path, without the program's name in
// front; the caller prints it and ends with status 1 before a window opens.
#pragma once

#include <string>

inline constexpr const char* kTitlePictureName = "Tazels.efx";
inline constexpr const char* kBestScoreFileName = "TazelDat.tzl";

// $XDG_DATA_HOME/quandelmorix when XDG_DATA_HOME is set to an absolute path,
// else $HOME/.local/share/quandelmorix (a relative XDG_DATA_HOME is ignored,
// as the freedesktop base directory rules say). Empty, with the reason in
// `error`, when neither gives an absolute path.
std::string DefaultGameDirectory(std::string& error);

// The running executable's own path: /proc/self/exe, or else `argv0` made
// absolute (looked up in PATH when it has no slash). Empty if neither works.
std::string ExecutablePath(const char* argv0);

// The installed title picture: "Tazels.efx" beside the executable (where the
// build tree puts it) or in <executable's directory>/../share/quandelmorix.
// Returns its path, or empty; `lookedIn` always names the directories
// looked in, for the one line that says where it was not found.
std::string FindInstalledPicture(const std::string& executablePath, std::string& lookedIn);

// Makes `directory` a place the game's files can live: created with its
// parents when missing, refused when something else is in its place or it
// cannot be written. Both front ends take --dir (and --end-files) this
// way; `what` names it in the messages.
bool MakeGameDirectory(const std::string& directory, std::string& error, const std::string& what = "the game directory");

// Makes `directory` ready: created with its parents when missing, refused
// when something else is in its place or it cannot be written, and given a
// copy of `installedPicture` when it holds no "Tazels.efx" or an empty one
// (which a run without the picture leaves). A picture already there (the
// player's own) is never replaced, and a half copy is never left.
// `lookedIn` (from FindInstalledPicture) goes into the message when the
// picture is needed and `installedPicture` is empty.
bool PrepareGameDirectory(const std::string& directory, const std::string& installedPicture, std::string& error,
                          const std::string& lookedIn = {});

// This program's hold on a game directory: while it lives, no other copy of
// the game can take the same directory (each reads the best score at one
// moment and writes it at another, so two would lose a score). The system
// lets go when the program ends, however it ends; nothing is left on disk.
class GameDirectoryLock {
 public:
  GameDirectoryLock() = default;
  GameDirectoryLock(GameDirectoryLock&& other) noexcept;
  GameDirectoryLock& operator=(GameDirectoryLock&& other) noexcept;
  GameDirectoryLock(const GameDirectoryLock&) = delete;
  GameDirectoryLock& operator=(const GameDirectoryLock&) = delete;
  ~GameDirectoryLock();

  bool Held() const { return fd_ >= 0; }

 private:
  friend GameDirectoryLock LockGameDirectory(const std::string& directory, std::string& error);
  void Release();
  int fd_ = -1;
};

// Takes `directory` (empty: the current one) for this program. Not held,
// with the one line in `error`, when another copy of the game holds it or it
// cannot be opened; the message names the directory (the current one by its
// absolute path).
GameDirectoryLock LockGameDirectory(const std::string& directory, std::string& error);
