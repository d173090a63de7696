// The processes of the window benchmark: the programs under measurement,
// started with the present probe preloaded and ended as the window's close
// ends them, and the busy processes that load the machine beside them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/window/basics.h"

namespace window_bench {

// Programs under measurement that did not end cleanly when asked to.
int BadEnds();

// Processes that only burn CPU, as other people's builds would, for as long
// as the object lives. They die with this driver however it ends.
class BusyLoad {
 public:
  explicit BusyLoad(int count);
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  ~BusyLoad() { End(); }

 private:
  void End();
  std::vector<pid_t> pids_;
};

// One SDL_RenderPresent: when it was called and when it returned, and the
// deadline and wake-up of the sleep that began its frame (0 if none).
struct Present {
  std::int64_t called = 0, returned = 0, deadline = 0, woke = 0;
  int width = 0, height = 0;  // the renderer's output
};

// A program under the probe.
class Subject {
 public:
  Subject(std::vector<std::string> arguments, fs::path log);
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
  ~Subject() {
    if (!ended_) Stop();
  }

  pid_t pid() const { return pid_; }
  std::int64_t started() const { return started_; }

  bool Running() const;

  // The presents so far (a line still being written is left out).
  std::vector<Present> Presents() const;

  // Waits until at least `count` presents were made and then none for
  // `quiet` seconds: the program waits for a key with nothing to draw.
  bool WaitQuiet(std::size_t count, double quiet, double timeout) const;

  // Ends it as the window's close would: SDL turns SIGTERM into a quit,
  // which the game takes at its next keyboard read or wait. Not SIGINT: a
  // shell ignores that in its background jobs, and the programs inherit
  // that. Returns its peak resident set as the kernel kept it, in KiB; a
  // program that has to be killed, or ends with a status other than 0, is
  // counted in BadEnds and fails the benchmark.
  long Stop();

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::int64_t started_ = 0;
  bool ended_ = false;
};

}  // namespace window_bench
