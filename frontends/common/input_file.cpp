#include "frontends/common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

bool ReadInputFile(const std::string& path, const std::string& what, std::string& text, std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = path + ": " + reason;
    return false;
  };
  struct stat about {};
  if (::stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) return fail("is a directory, not a " + what);
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return fail("cannot read the " + what + ": " + std::strerror(errno));
  // Read until the end or one byte past the bound, whatever the file says
  // its size is: a device or a pipe may never end.
  text.clear();
  char buffer[64 * 1024];
  // Room at once, so that the text is not copied as it grows: as much as a
  // file says it holds (a hint only), or the bound for a device or a pipe,
  // of which only what is read is ever touched.
  struct stat status {};
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
    if (status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) <= kMaxInputBytes) {
      text.reserve(static_cast<std::size_t>(status.st_size));
    }
  } else {
    text.reserve(kMaxInputBytes + sizeof buffer);
  }
  for (;;) {
    ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int saved = errno;
      ::close(file);
      text.clear();
      return fail("cannot read the " + what + ": " + std::strerror(saved));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxInputBytes) {
      ::close(file);
      text.clear();
      text.shrink_to_fit();
      return fail("larger than " + std::string(kMaxInputText) + ", the most a " + what + " may be");
    }
  }
  ::close(file);
  return true;
}
