#include "frontends/common/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

WholeRead ReadWholeFile(const std::string& path, std::size_t most, bool regularOnly, std::string& text, int& error) {
  text.clear();
  error = 0;
  struct stat about {};
  if (!regularOnly && ::stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) return WholeRead::Directory;
  const int flags = regularOnly ? O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY : O_RDONLY | O_CLOEXEC;
  const int file = ::open(path.c_str(), flags);
  if (file < 0) {
    error = errno;
    return error == ENOENT ? WholeRead::Missing : WholeRead::Failed;
  }
  auto fail = [&](WholeRead outcome, int why) {
    ::close(file);
    text.clear();
    text.shrink_to_fit();
    error = why;
    return outcome;
  };
  // Read until the end or one byte past the bound, whatever the file says
  // its size is: a device or a pipe may never end.
  char buffer[64 * 1024];
  // Room at once, so that the text is not copied as it grows: as much as a
  // file says it holds (a hint only), or the bound for a device or a pipe,
  // of which only what is read is ever touched.
  struct stat status {};
  if (::fstat(file, &status) != 0) return fail(WholeRead::Failed, errno);
  if (S_ISREG(status.st_mode)) {
    if (static_cast<std::uint64_t>(status.st_size) > most) return fail(WholeRead::TooLarge, 0);
    if (status.st_size > 0) text.reserve(static_cast<std::size_t>(status.st_size));
  } else if (regularOnly) {
    return fail(WholeRead::NotRegular, 0);
  } else {
    text.reserve(most + sizeof buffer);
  }
  for (;;) {
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(WholeRead::Failed, errno);
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > most) return fail(WholeRead::TooLarge, 0);
  }
  ::close(file);
  return WholeRead::Read;
}

bool ReadInputFile(const std::string& path, const std::string& what, std::string& text, std::string& error) {
  int failure = 0;
  switch (ReadWholeFile(path, kMaxInputBytes, false, text, failure)) {
    case WholeRead::Read:
      return true;
    case WholeRead::Directory:
      error = path + ": is a directory, not a " + what;
      return false;
    case WholeRead::NotRegular:  // every kind of file is read here
      error = path + ": is not a " + what;
      return false;
    case WholeRead::TooLarge:
      error = path + ": larger than " + std::string(kMaxInputText) + ", the most a " + what + " may be";
      return false;
    case WholeRead::Missing:
    case WholeRead::Failed:
      break;
  }
  error = path + ": cannot read the " + what + ": " + std::strerror(failure);
  return false;
}
