// A new file written beside the one it is to replace and renamed over it
// once whole, so that the name holds either the old file or all of the new
// one: the best-score file, a screenshot, a recording and the window's
// settings are all replaced this way.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// A temporary's name is "." and the file's name, a dash and six letters:
// three at random and three that follow from them and the name, so that a
// file the player named alike (".settings-backup") is never taken for a
// leftover of ours. Whether `entry` is named as a temporary for the file
// `name`.
bool TemporaryFor(std::string_view entry, const std::string& name);

// The directory a path's last entry is in ("." for a bare name, "/" for
// one at the root), and that entry.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);

// Removes the temporaries for the file `target` that a writer ended before
// it was done (a kill -9) left beside it: the files named as its
// temporaries, regular, the user's own and not held by a writer still at
// work. Nothing else is touched. The number removed.
int RemoveTemporariesFor(const std::string& target);

class TemporaryFile {
 public:
  // Makes a new file beside `target` (a path taken from the directory `at`,
  // a descriptor or AT_FDCWD), named as a temporary for it and not yet
  // anyone's: created with `mode` so that the umask and the directory's
  // default access list apply as to any new file, opened to write (and to
  // read when `readable`). It is locked (flock) for as long as it is open,
  // which tells it from a leftover of a writer that was killed. Handle() is
  // -1 and Error() says why when none could be made.
  TemporaryFile(int at, const std::string& target, mode_t mode, bool readable);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Unless it was renamed, it is removed: no failure leaves it behind.
  ~TemporaryFile();

  int Handle() const { return handle_; }
  int Error() const { return error_; }

  // Gives it `old`'s owner and group where they differ; false when the
  // system does not let the program give them (it is not root).
  bool TakeOwner(const struct stat& old);
  // Gives it `old`'s permission bits, after the owner (a change of owner
  // clears set-id bits): 0 or the failure's errno.
  int TakeMode(const struct stat& old);
  // Closes the handle, the lock kept until it is renamed or removed: 0, or
  // the errno of close's report that a write did not reach the file.
  int Close();
  // Renames it to `target`: over whatever stands there when `replace`, else
  // only while nothing does (EEXIST when something has appeared; a file
  // system that cannot refuse to replace replaces). 0 or the failure's
  // errno; once renamed it is the file and is no longer removed.
  int Rename(bool replace);
  // Its handle, the caller's from now on (once renamed); its lock ends.
  int Release();

 private:
  int at_;
  std::string target_, path_;
  int handle_ = -1;
  int lock_ = -1;  // the lock's own descriptor: it outlasts Close
  int error_ = 0;
  bool made_ = false, renamed_ = false;
};
