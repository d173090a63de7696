// A replay's own game directory: made afresh under $TMPDIR (or /tmp), given
// the files the recorded run started with, and removed at the end, with no
// more than the program put there. A replay so never reads or writes the
// player's own best score, and a friend's recording replays alike in every
// player's hands. It is locked (flock) for as long as its replay lives, so
// that the one a killed replay left can be told from a live one's and is
// removed when the next one is made.
#pragma once

#include <string>
#include <string_view>

#include "frontends/common/recording/recording.h"

class ScratchDirectory {
 public:
  ScratchDirectory() = default;
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() { Remove(); }

  // Makes a new, private directory, locked, and removes the ones that
  // replays ended by a kill or a crash left beside it (see
  // RemoveLeftoverScratch); false with the one line in `error`.
  bool Make(std::string& error);
  const std::string& Path() const { return path_; }
  bool Made() const { return !path_.empty(); }

  // Puts the best-score file's bytes there, or makes sure there is none.
  bool PutBestScore(const std::optional<std::string>& bytes, std::string& error);
  // Copies a title picture there (a regular file, read as it is).
  bool PutPicture(const std::string& from, std::string& error);

  // Removes the game's two files, what their writers left, and the
  // directory once it is empty; anything else found there is left, and
  // with it the directory. Its lock goes last.
  void Remove();

 private:
  std::string path_;
  int lock_ = -1;  // the directory opened and locked; -1 where it cannot be
};

// Removes from `parent` the scratch directories of replays that ended
// without removing theirs (a kill -9, a crash): those named as Make names
// them, directories (not links) of the user's own that no live replay
// holds locked, and only when all they hold is the program's own (the two
// game files and their writers' temporaries); a directory holding anything
// else is left as it is. Bounded: no more than kMostEntriesRead entries of
// `parent` are read, nor more than kMostLeftoversLookedAt such directories
// looked into (others go at a later replay's). `own` (a name) is passed
// over. The number removed. Where the file system lives in memory (the
// page) there are none, and nothing is looked at.
inline constexpr int kMostEntriesRead = 10'000;
inline constexpr int kMostLeftoversLookedAt = 16;
int RemoveLeftoverScratch(const std::string& parent, const std::string& own = {});

// Whether `name` is one Make gives: "quandelmorix-scratch-" and the six
// letters or digits mkdtemp put in place of its XXXXXX.
bool ScratchName(std::string_view name);

// Where a replay takes its title picture from, of the pictures at hand
// (`candidates`, in order of preference: the player's, the installed one;
// empty paths are none): the first one that is the recorded one, or else
// the first there is. `differs` is the one line for the player when the
// picture shown is not the recorded one (empty when it is, or when the
// recording has no picture). Empty: no picture.
std::string ChoosePicture(const StartingFiles& recorded, const std::string candidates[], int count,
                          const std::string& recordingName, std::string& differs);
