#include "frontends/web/web_verify.h"

#include "frontends/common/run/verify.h"

std::string LinkResultLine(const std::string& text, const std::string& picture, const std::string& directory) {
  VerifyResult result;
  std::string error;
  // As the page's replay of the link finds its files.
  const ReplaySources sources{directory, picture, true};
  if (VerifyRecording(text, "the link's recording", sources, result, error) != VerifyStatus::Verified) return {};
  return ResultLine(result);
}
