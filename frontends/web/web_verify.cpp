/*
 * Runs the recording through VerifyRecording and words the result with ResultLine; a failure's
 * error text is dropped.
 */
#include "frontends/web/web_verify.h"

#include "frontends/common/verify.h"

std::string LinkResultLine(const std::string& text, const std::string& picture, const std::string& directory) {
  VerifyResult result;
  std::string error;
  if (!VerifyRecording(text, "the link's recording", picture, result, error, directory)) return {};
  return ResultLine(result);
}
