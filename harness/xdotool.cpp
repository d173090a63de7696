/*
 * Hands command lines to the shell through popen, xdotool's own bounded by timeout, and reduces
 * exit statuses to a bool.
 */
#include "harness/xdotool.h"

#include <sys/wait.h>

#include <cstdio>

namespace xdotool {

bool Shell(const std::string& command, std::string* out) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // Output is drained first, since a child blocked on a full pipe would never exit.
  int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Run(const std::string& arguments, int seconds) {
  return Shell("timeout " + std::to_string(seconds) + " xdotool " + arguments + " 2>&1");
}

bool FindWindow(const std::string& pattern, int seconds, std::string& window) {
  std::string out;
  const bool found = Shell("timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --name '" +
                               pattern + "' 2>/dev/null",
                           &out);
  // With no newline, find gives npos and substr keeps everything, so empty output empties window.
  window = out.substr(0, out.find('\n'));
  return found;
}

}  // namespace xdotool
