#include "frontends/web/web_verify.h"

// The replay that proves a result is common to every front end; a build
// of the page without it shows no result line and replays all the same.
#if __has_include("frontends/common/verify.h")
#include "frontends/common/verify.h"

std::string LinkResultLine(const std::string& text, const std::string& picture, const std::string& directory) {
  VerifyResult result;
  std::string error;
  if (!VerifyRecording(text, "the link's recording", picture, result, error, directory)) return {};
  return ResultLine(result);
}

bool TellsLinkResults() { return true; }
#else
std::string LinkResultLine(const std::string&, const std::string&, const std::string&) { return {}; }

bool TellsLinkResults() { return false; }
#endif
