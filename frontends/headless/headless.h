// The headless scripted runner and the executable's command line.
#pragma once

#include <string>
#include <vector>

struct HeadlessOptions {
  std::string script;
  std::string endShot;  // empty: none
  std::string endText;  // empty: none
  std::string directory;  // the program's files; empty: the current directory
};

struct CommandLine {
  enum class Action { Help, Version, Headless, Window, Refused };
  Action action = Action::Window;
  HeadlessOptions headless;
  std::string error;  // Refused: the one line saying why
};

// The arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();
inline constexpr const char* kVersionText = "quandelmorix 0.1.0";

// Checks the options and the script, runs the program on virtual time and
// writes the end files; returns the exit status (2 when refused before the
// program starts). Messages go to standard error.
int RunHeadless(const HeadlessOptions& options);
