// The clocks: how the modelled PC's time runs in a front end. Virtual time
// here; in real time the model clock (model_clock.h) and busy polls turned
// into waits (busy_poll.h); the time of day (time_of_day.h); and the stop
// signals every host looks at (stop_signals.h).
//
// Virtual time: the modelled PC on a clock that moves only when the
// program waits or finds the keyboard empty, so that a whole game runs in
// a fraction of a second and every run of the same input is the same. The
// headless runner, the tests, the benchmarks, the fuzz targets and the
// tools all run on it.
#pragma once

#include <cstdint>

#include "frontends/common/clocks/stop_signals.h"
#include "frontends/common/clocks/time_of_day.h"
#include "platform/host.h"

// The longest a run on virtual time may last (about 116 days), so that no
// sum of waits can overflow the platform's tick arithmetic.
inline constexpr std::int64_t kMaxRunSeconds = 10'000'000;
inline constexpr Ticks kMaxRunTicks = kMaxRunSeconds * kTicksPerSecond;

// What the virtual clock moves by at a keyboard read that finds nothing:
// a busy poll of the keyboard takes this long.
inline constexpr Ticks kEmptyReadTicks = kTicksPerTenMicroseconds;

// A host on virtual time with nothing to show or sound: what each user
// adds is its own (keys, a script, an answer to the fatal error report).
class VirtualClockHost : public Host {
 public:
  // The time of day at start, in hundredths since midnight (noon unless
  // said otherwise).
  explicit VirtualClockHost(std::int64_t startHundredths = 12 * 360000) : startHundredths_(startHundredths) {}

  Ticks Now() override { return now; }
  std::int64_t TimeOfDay(Ticks moment) override {
    return TimeOfDayAt(startHundredths_ * kTicksPerHundredth, moment);
  }
  // No keys of its own: a user that has some hands them over here.
  void WaitUntil(Ticks moment, KeySink&) override {
    StopIfSignalled();
    if (moment > now) now = moment;
  }
  void PollKeyboard(KeySink&) override { StopIfSignalled(); }
  void KeyboardEmpty(KeySink&) override { now += kEmptyReadTicks; }
  void Present() override {}
  void SpeakerQueued(Ticks, const SpeakerItem&) override {}
  void SpeakerStopped(Ticks) override {}
  [[noreturn]] void Exit(int status) override { throw ProgramExit{status}; }

  void SetStartHundredths(std::int64_t hundredths) { startHundredths_ = hundredths; }

  // The clock, which a user may also set.
  Ticks now = 0;

 protected:
  // A stop signal (stop_signals.h) ends the run at a keyboard read or a
  // wait, as a stop from outside.
  static void StopIfSignalled() {
    if (StopSignalCaught() != 0) throw ProgramExit{};
  }

 private:
  std::int64_t startHundredths_;
};
