// The modelled PC's clock in a front end that runs in real time.
//
// The PC's program saw the end of a rest the moment it came, and drew its
// frame in no time; a process on a busy machine wakes some time after its
// deadline and may be held up again before its next rest. If the program's
// clock were real time, the speaker player would have gone idle by then and
// the next rest would start at the late moment: every delay would be lost
// for good and the game would run slow. So the program's time is kept apart
// from real time:
//
// - Deadlines are absolute: platform time t is real time t (both count from
//   the start), so a chain of rests stays on its grid.
// - A wait that ends late by less than `catchUpLimit` ends, for the
//   program, at its deadline; its clock then runs that much behind real
//   time until the next wait, whose deadline (real, absolute) makes up for
//   it by sleeping that much less.
// - Between waits the program's time stops just short of the end of what
//   the speaker player has queued: a program held up on its way to its next
//   rest still queues it where the last one ends, and that rest's wait
//   makes up for the delay.
// - The program's time is never `catchUpLimit` or more behind real time: of
//   a longer delay no more than that is made up, and not in a burst of
//   frames.
// - Once the speaker has been silent for twice `catchUpLimit` in real time
//   (after a long stall: a suspended machine, a debugger, a window being
//   dragged; or because the program made no more sound), there is nothing
//   to make up: the program's time is real time again.
// - The program's time never goes backwards and never runs ahead of real
//   time.
//
// The rule is given real time by its caller, so it can be fed any.
#pragma once

#include <limits>

#include "platform/host.h"

// The limit the real-time front ends use: a delay of less than a frame of
// play, a late wake-up or a frame held up, is made up for at the next wait;
// of a longer one only that much, and of a stall that leaves the speaker
// silent for two frames nothing.
inline constexpr Ticks kCatchUpLimit = 16 * kTicksPerPeriod;

class ModelClock {
 public:
  explicit ModelClock(Ticks catchUpLimit) : limit_(catchUpLimit) {}

  // The program's time when real time is `real`.
  Ticks Now(Ticks real);
  // Whether a wait for `deadline` is over at real time `real`, asked first
  // thing after every wake-up. When it is, the program's time becomes the
  // deadline, or just under `catchUpLimit` before real time after a longer
  // delay. A moment the program has already been given as its time ends the
  // wait at once and changes nothing.
  bool Reached(Ticks deadline, Ticks real);
  // The real moment from which the program's time is at least `moment`, as
  // long as no wait ends and nothing is queued in between: what to sleep
  // until for a moment that is not a wait's deadline (a key's repeat, a look
  // at the window's events).
  Ticks RealAt(Ticks moment) const;

  // What the speaker player has queued ends at `end`: the end of the item
  // just queued, or the moment the player was stopped.
  void SoundUntil(Ticks end) { soundUntil_ = end; }

 private:
  static constexpr Ticks kNoSound = std::numeric_limits<Ticks>::min();
  // Whether the program's time may yet stop short of the end of the sound.
  bool MayHold() const { return last_ < soundUntil_; }
  // The real moment from which the program's time is real time.
  Ticks SilentFrom() const { return soundUntil_ == kNoSound ? kNoSound : soundUntil_ + 2 * limit_; }

  Ticks limit_;
  Ticks behind_ = 0;  // real time minus the program's, under limit_
  Ticks last_ = 0;    // the latest time handed out
  Ticks soundUntil_ = kNoSound;
};
