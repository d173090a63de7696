// What stands at a path the program is to write, found the way the output
// files are written: entry by entry, each directory held open as it is
// reached and each link followed by the program itself, only where nobody
// but the user or root could have made it. The writing and the checks
// before a run (output_file.cpp) act on what this finds.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace output_place {

// A disk: whatever is written there overwrites what it holds.
inline constexpr const char* kBlockDevice = "it is a block device";
// Its writer waits for a reader, for ever when none comes.
inline constexpr const char* kNamedPipe = "it is a named pipe";

inline std::string Reason(int error) { return std::strerror(error); }

// A descriptor closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(-1); }
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

enum class Outcome { Written, Failed, Changed };

// What stands at a path, through its links, and how it is written.
struct Place {
  // NoDirectory: a directory on the way is missing; Directory: the path
  // looked at as a directory names one.
  enum class Kind { New, Regular, InPlace, NoDirectory, Directory } kind = Kind::New;
  Descriptor directory;      // the directory the entry stands in, held open
  std::string name;          // the entry there
  std::string target;        // its path, links followed, for messages
  bool throughProc = false;  // InPlace: a link in /proc, followed by the system
  struct stat old {};        // Regular: what stands there
};

// One look at the path, entry by entry from the directory it starts in:
// each directory is held open once reached, and each link is followed by
// the program, where Planted allows, so that nothing the system resolves
// afterwards can lead elsewhere; what is written is written from the
// directory held. Failed with the reason for what cannot be written,
// Changed when something changed while it was looked at. As a `directory`
// the path names a directory to be entered, its own links followed too.
Outcome Look(const std::string& path, Place& place, std::string& error, bool directory = false);

}  // namespace output_place
