// The title picture: reads a picture file in the GIF layout (the subset the
// game accepts) and shows it full-screen in the 320x200, 256-colour mode.
#pragma once

#include <string>

// `name` is completed in place (a typed name when empty, ".efx" added when it
// has no dot) and then reused as the read buffer, so on return it holds file
// bytes. The file is read as file number 1. Refused files end the program
// with a one-line message; image data that runs out before its end ends it
// with the fatal error report.
void ShowEfxImage(std::string& name);
