// The site's static files (--site DIR: the game's page): only regular
// files inside DIR, reached without following any link, no hidden file or
// folder, no way up; index.html for a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::int64_t kMostSiteFileBytes = 64ll << 20;

enum class SiteStatus {
  Ok,         // `fd` is open on the file (the caller closes it), `size` and `contentType` set
  NotFound,   // nothing there it may show
  Redirect,   // a folder named without its "/": `location` is the path with it
  TooLarge,   // a file beyond kMostSiteFileBytes
};

struct SiteFile {
  int fd = -1;
  std::int64_t size = 0;
  std::string contentType;
  std::string location;
};

// Opens the file `urlPath` (as decoded, starting with "/") names under the
// folder open as `rootFd`: each component opened from the one before with
// O_NOFOLLOW, so that no link leads out.
SiteStatus OpenSiteFile(int rootFd, std::string_view urlPath, SiteFile& file);

// The Content-Type of a file by its name's ending (application/octet-stream
// for those not in the table).
std::string SiteContentType(std::string_view name);
