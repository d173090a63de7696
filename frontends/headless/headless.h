// The headless runner: the program on virtual time, driven by a script or
// by a recording.
#pragma once

#include "frontends/common/command_line.h"

// Checks the options and the script, runs the program on virtual time and
// writes the end files; returns the exit status (2 when refused before the
// program starts). Messages go to standard error.
int RunHeadless(const RunOptions& options);
