// The screen written to files the player names: as an indexed PNG and as
// UTF-8 text, for the end of a run and for a script's shots. The one part
// of the shared front-end code that needs libpng.
#pragma once

#include <string>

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
