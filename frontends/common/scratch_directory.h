// A replay's own game directory: made afresh under $TMPDIR (or /tmp), given
// the files the recorded run started with, and removed at the end, with no
// more than the program put there. A replay so never reads or writes the
// player's own best score, and a friend's recording replays alike in every
// player's hands.
#pragma once

#include <string>

#include "frontends/common/recording.h"

class ScratchDirectory {
 public:
  ScratchDirectory() = default;
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() { Remove(); }

  // Makes a new, private directory; false with the one line in `error`.
  bool Make(std::string& error);
  const std::string& Path() const { return path_; }
  bool Made() const { return !path_.empty(); }

  // Puts the best-score file's bytes there, or makes sure there is none.
  bool PutBestScore(const std::optional<std::string>& bytes, std::string& error);
  // Copies a title picture there (a regular file, read as it is).
  bool PutPicture(const std::string& from, std::string& error);

  // Removes the game's two files, what their writers left, and the
  // directory once it is empty; anything else found there is left, and
  // with it the directory.
  void Remove();

 private:
  std::string path_;
};

// Where a replay takes its title picture from, of the pictures at hand
// (`candidates`, in order of preference: the player's, the installed one;
// empty paths are none): the first one that is the recorded one, or else
// the first there is. `differs` is the one line for the player when the
// picture shown is not the recorded one (empty when it is, or when the
// recording has no picture). Empty: no picture.
std::string ChoosePicture(const StartingFiles& recorded, const std::string candidates[], int count,
                          const std::string& recordingName, std::string& differs);
