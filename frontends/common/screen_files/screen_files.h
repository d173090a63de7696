// The screen written to files the player names: as an indexed PNG and as
// UTF-8 text, for the end of a run and for a script's shots. The one part
// of the shared front-end code that needs libpng (through png/).
#pragma once

#include <string>

#include "platform/screen_image.h"

// An indexed image as a PNG file of the player's, written as
// WriteOutputFile writes: what stood at `path` is never lost to a failure.
// False with the reason in `error`.
bool WriteIndexedPng(const std::string& path, const IndexedImage& image, std::string& error);

// The screen as it stands, as an indexed PNG or as its 25 text rows in
// UTF-8. False with "cannot write PATH: why" in `error`.
bool WriteScreenShot(const std::string& path, std::string& error);
bool WriteScreenText(const std::string& path, std::string& error);

// The files a run writes at its end: empty paths are none.
struct EndFiles {
  std::string shot;
  std::string text;
};
// Writes them; each failure is said on standard error ("--end-shot: ...").
bool WriteEndFiles(const EndFiles& files);
