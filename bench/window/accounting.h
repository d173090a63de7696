// What the programs under measurement cost the machine: the CPU time of
// each of their threads and of the X server over a stretch of play, their
// memory, and the machine's load meanwhile.
#pragma once

#include <sys/types.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace window_bench {

// The program's threads by what they do: its main thread, SDL's sound
// thread, and the threads of Mesa's rasteriser (what a GPU would do, here
// on the CPU, with the OpenGL renderer on a virtual server).
struct ThreadCpu {
  double main = 0, sound = 0, rasteriser = 0;
};

// Whether the kernel keeps the scheduler's own count of each thread's time
// (schedstat, to the nanosecond). The ticks of /proc/PID/stat only sample
// which thread a tick found running; a thread that runs a millisecond a
// frame is found by a few per cent of them, and the count is off by some
// per cent over a play window, which is more than a 1.05x target leaves.
bool HaveSchedstat();

// CPU seconds of the program and of the X server over a stretch of time.
struct CpuWindow {
  std::int64_t from = 0, to = 0;
  double program = 0, server = NAN;
  ThreadCpu threads;  // of the threads that lived through the window
  double Seconds() const { return static_cast<double>(to - from) * 1e-9; }
  double ProgramShare() const { return program / Seconds(); }
  double ServerShare() const { return server / Seconds(); }
};

// Measures the program `pid` and the X server for `seconds` from now.
CpuWindow MeasureCpu(pid_t pid, double seconds);

// The value of `key` in /proc/PID/status, in KiB (VmHWM, say); -1 if none.
long StatusKib(pid_t pid, const std::string& key);

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg has them.
std::string LoadAverages();

}  // namespace window_bench
