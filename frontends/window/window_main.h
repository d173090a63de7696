// The window's run: its settings, its display and its end.
#pragma once

#include <string>

#include "frontends/window/window_options.h"

// Runs the program in the window; returns the exit status. `executable` is
// argv[0], for finding the installed title picture.
int RunWindow(const WindowOptions& options, const std::string& executable);
