// The replay's host: virtual time as under a script, with every keystroke
// and clock reading taken from a recording.
#pragma once

#include <cstdint>

#include "frontends/common/recording.h"
#include "frontends/headless/headless_host.h"

class ReplayHost : public VirtualHost {
 public:
  explicit ReplayHost(Replay& replay) : replay_(replay) {}

  std::int64_t TimeOfDay(Ticks moment) override;
  void WaitUntil(Ticks moment) override;
  void PollKeyboard() override;
  // A replay never runs past the longest a headless run may last: the
  // recording that would take it there is not of this program.
  void KeyboardEmpty() override;

  // The run was stopped because the recording ended before the program did.
  bool EndedEarly() const { return endedEarly_; }

 private:
  [[noreturn]] void OutOfTime() const;

  Replay& replay_;
  bool endedEarly_ = false;
  std::int64_t idlePolls_ = 0;  // empty polls in a row with only clock readings left
};
