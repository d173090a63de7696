/*
 * Turns a URL path into an open descriptor for a static file below a folder that is already open.
 * The path is split and filtered first, then walked one component at a time with openat, and what
 * is found must be a regular file within the size limit. The content type comes from the name
 * actually opened, so a folder's page is typed as index.html. The caller's root descriptor stays
 * open throughout.
 */
#include "board/server/site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

// The components of a path, or false when one of them may not be shown.
bool Components(std::string_view path, std::vector<std::string>& parts, bool& endsInSlash) {
  parts.clear();
  if (path.empty() || path[0] != '/') return false;
  endsInSlash = path.back() == '/';
  std::size_t at = 1;
  // Empty parts and "." are dropped: "/a//./b/" gives a and b with endsInSlash set, and "/" gives
  // no parts at all.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part[0] == '.') return false;  // "..", and hidden files and folders
    for (const char c : part) {
      // The cast keeps the bytes of UTF-8 names, which are negative where char is signed, from
      // counting as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
    }
    parts.emplace_back(part);
  }
  return true;
}

}  // namespace

std::string SiteContentType(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ending, type] : kTypes) {
    const std::string_view e(ending);
    // The name must be longer than the ending, so a file called just ".js" does not match. Case
    // counts: "A.PNG" falls through to the default.
    if (name.size() > e.size() && name.substr(name.size() - e.size()) == e) return type;
  }
  return "application/octet-stream";
}

SiteStatus OpenSiteFile(int rootFd, std::string_view urlPath, SiteFile& file) {
  std::vector<std::string> parts;
  bool endsInSlash = false;
  if (!Components(urlPath, parts, endsInSlash)) return SiteStatus::NotFound;
  // A copy, because the walk closes each folder as it leaves it and the root has to survive for
  // the next request.
  int dir = dup(rootFd);
  if (dir < 0) return SiteStatus::NotFound;
  std::size_t i = 0;
  // Stops short of the last component, which may be a file or a folder: "/a/b/c.js" opens a and b
  // here.
  for (; i + 1 < parts.size(); ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return SiteStatus::NotFound;
    dir = next;
  }
  std::string name = parts.empty() ? "index.html" : parts.back();
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  // If fstat fails, info stays zeroed and the regular-file check below refuses the file.
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && !parts.empty()) {
    if (!endsInSlash) {
      close(fd);
      close(dir);
      // With the slash added, the browser resolves the page's relative links inside the folder and
      // not beside it.
      file.location = std::string(urlPath) + "/";
      return SiteStatus::Redirect;
    }
    const int index = openat(fd, "index.html", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    close(fd);
    fd = index;
    name = "index.html";
    // info still describes the folder when this fstat fails, so it is cleared for the check below.
    if (fd >= 0 && fstat(fd, &info) != 0) info = {};
  }
  close(dir);
  if (fd < 0) return SiteStatus::NotFound;
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return SiteStatus::NotFound;
  }
  if (info.st_size > kMostSiteFileBytes) {
    close(fd);
    return SiteStatus::TooLarge;
  }
  // Reads of a regular file never block; the flag only kept a FIFO's open
  // from hanging.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
  file.size = info.st_size;
  file.contentType = SiteContentType(name);
  return SiteStatus::Ok;
}
