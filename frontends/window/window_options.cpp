/*
 * Turns the text of a window option into a checked value in WindowOptions. SetWindowValue picks a
 * branch by name and parses into locals through WholeNumber or PositiveDecimal. The fields are
 * written only once the whole text has passed, so a refused value leaves the options as they were
 * and only fills `why`.
 */
#include "frontends/window/window_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

bool WholeNumber(const std::string& text, long low, long high, long& value) {
  // Nine digits stay below the limit of a 32-bit long, so strtol cannot overflow here. A sign or a
  // space fails the digit check below.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

bool PositiveDecimal(const std::string& text, double high, double& value) {
  if (text.empty() || text.size() > 12) return false;
  bool dot = false;
  for (char c : text) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  // A lone dot gets through the loop though it holds no digit; "5." and ".5" go on to strtod.
  if (text == ".") return false;
  errno = 0;
  value = std::strtod(text.c_str(), nullptr);
  return errno == 0 && value > 0 && value <= high;
}

}  // namespace

bool WindowOptions::Given(const std::string& name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

bool SetWindowValue(const std::string& name, const std::string& value, WindowOptions& options, std::string& why) {
  long number = 0;
  if (name == "scale") {
    if (!WholeNumber(value, 1, 16, number)) {
      why = "scale needs a whole number from 1 to 16";
      return false;
    }
    options.scale = static_cast<int>(number);
    // A scale displaces any width and height set before it.
    options.width = options.height = 0;
    return true;
  }
  if (name == "volume") {
    if (!WholeNumber(value, 0, 100, number)) {
      why = "volume needs a whole number from 0 to 100";
      return false;
    }
    options.volume = static_cast<int>(number);
    return true;
  }
  if (name == "repeat") {
    // Only the first comma splits the text: a second one lands in the rate, where PositiveDecimal
    // refuses it.
    std::size_t comma = value.find(',');
    double rate = 0;
    // The ranges of keyboards people use; beyond them a key would repeat
    // before it could be let go, or hardly at all.
    if (comma == std::string::npos || !WholeNumber(value.substr(0, comma), kMinRepeatDelayMs, kMaxRepeatDelayMs, number) ||
        !PositiveDecimal(value.substr(comma + 1), kMaxRepeatPerSecond, rate) || rate < kMinRepeatPerSecond) {
      why = "repeat needs DELAY_MS,PER_SECOND, a delay of 100 to 2000 ms and 1 to 50 repeats a second,"
            " for example 500,10.9";
      return false;
    }
    options.repeatDelayMs = static_cast<int>(number);
    options.repeatPerSecond = rate;
    return true;
  }
  why = "no option " + name;
  return false;
}
