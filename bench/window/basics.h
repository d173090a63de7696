// What every part of the window benchmark uses: the frame's length, the
// monotonic clock, sleeps, whole files, and the way a measurement fails.
#pragma once

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace window_bench {

namespace fs = std::filesystem;

// One frame of play: 16 periods of 2048 cycles of the 1,193,182 Hz timer.
inline constexpr double kFrameMs = 16.0 * 2048.0 * 1000.0 / 1193182.0;

inline std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline void SleepFor(double seconds) {
  timespec rest{static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// A measurement that cannot be made; main reports it after the programs
// under measurement have been ended on the way out.
struct Failure {
  std::string why;
};
[[noreturn]] inline void Fail(const std::string& why) { throw Failure{why}; }

inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace window_bench
