// The executable's command line: which front end runs, and its options.
#pragma once

#include <string>
#include <vector>

#include "frontends/common/run/run.h"
#include "frontends/common/run/verify.h"
#include "frontends/window/window_options.h"

inline constexpr const char* kVersionText = "quandelmorix 0.1.0";

struct CommandLine {
  enum class Action { Help, Version, Headless, Window, Verify, Refused };
  Action action = Action::Window;
  RunOptions headless;
  WindowOptions window;
  VerifyOptions verify;
  std::string error;  // Refused: the one line saying why, with the hint
};

// The arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();
