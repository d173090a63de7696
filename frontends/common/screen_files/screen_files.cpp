/*
 * Renders the global `display` as an image or as text and passes the bytes to WriteOutputFile.
 * Errors gain context on the way up: the bare reason, then the path, then the option's name when
 * WriteEndFiles reports it.
 */
#include "frontends/common/screen_files/screen_files.h"

#include "frontends/common/files/output_file.h"
#include "frontends/common/messages/say.h"
#include "png/png_writer.h"
#include "platform/display.h"
#include "platform/screen_image.h"

bool WriteIndexedPng(const std::string& path, const IndexedImage& image, std::string& error) {
  std::string png;
  // If encoding fails, WriteOutputFile is not called and `path` is left untouched.
  return EncodeIndexedPng(image, png, error) && WriteOutputFile(path, png, error);
}

bool WriteScreenShot(const std::string& path, std::string& error) {
  std::string reason;
  if (WriteIndexedPng(path, RenderScreen(display), reason)) return true;
  error = "cannot write " + path + ": " + reason;
  return false;
}

bool WriteScreenText(const std::string& path, std::string& error) {
  std::string reason;
  if (WriteOutputFile(path, ScreenText(display), reason)) return true;
  error = "cannot write " + path + ": " + reason;
  return false;
}

bool WriteEndFiles(const EndFiles& files) {
  bool ok = true;
  std::string error;
  if (!files.shot.empty() && !WriteScreenShot(files.shot, error)) {
    Say("--end-shot: " + error);
    ok = false;
  }
  // Tried even when the shot failed, so one bad path does not cost the other file.
  if (!files.text.empty() && !WriteScreenText(files.text, error)) {
    Say("--end-text: " + error);
    ok = false;
  }
  return ok;
}
