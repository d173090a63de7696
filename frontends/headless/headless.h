// The headless runner: the program on virtual time, driven by a script or
// by a recording.
#pragma once

#include <string>

#include "frontends/common/run/run_options.h"
#include "frontends/common/run/verify.h"

// Checks the options and the script, runs the program on virtual time and
// writes the end files; returns the exit status (2 when refused before the
// program starts). Messages go to standard error.
int RunHeadless(const RunOptions& options);

// --verify: replays the recording in a scratch directory and prints what it
// proves (as JSON with --json) on standard output; 2 when it does not fit,
// 1 when the directory named cannot be read. `executable` finds the
// installed title picture.
int RunVerify(const VerifyOptions& options, const std::string& executable);
