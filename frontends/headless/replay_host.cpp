#include "frontends/headless/replay_host.h"

#include <cstdio>
#include <string>

#include "frontends/headless/script.h"
#include "platform/keyboard.h"

namespace {

// A recording that still holds clock readings but no keystroke can only be
// finished by the program on its own. The calibration reads the keyboard
// 100,000 times between two readings; a program that goes on a hundred
// times longer is waiting for a key the recording does not have.
constexpr std::int64_t kMaxIdlePolls = 10'000'000;

}  // namespace

std::int64_t ReplayHost::TimeOfDay(Ticks) {
  std::int64_t hundredths = 0;
  if (!replay_.NextClock(hundredths)) {
    // Not a WaitUntil or a PollKeyboard, so no quit line: a replay of what
    // is recorded here ends at this same reading.
    endedEarly_ = true;
    Stop(false);
  }
  if (recorder_ != nullptr) recorder_->Clock(hundredths);
  return hundredths;
}

void ReplayHost::WaitUntil(Ticks moment) {
  if (ended_) Finish();
  if (replay_.QuitDue(polls_, waits_)) Stop(true);
  if (moment > kMaxRunTicks) OutOfTime();
  if (moment > now_) now_ = moment;
  ++waits_;
}

void ReplayHost::KeyboardEmpty() {
  VirtualHost::KeyboardEmpty();
  if (now_ > kMaxRunTicks) OutOfTime();
}

void ReplayHost::OutOfTime() const {
  std::string where = replay_.FileName();
  if (int line = replay_.PendingLine(); line != 0) {
    where += ':';
    where += std::to_string(line);
  }
  throw RunnerFailure{where + ": not reached in " + std::to_string(kMaxRunSeconds) +
                      " seconds of virtual time, the longest a headless run may last"};
}

void ReplayHost::PollKeyboard() {
  if (ended_) Finish();
  if (replay_.QuitDue(polls_, waits_, true)) Stop(true);
  int dropped = 0;
  for (const std::string& key : replay_.KeysDue(polls_)) {
    if (!PushKey(key)) {
      ++dropped;
    } else if (recorder_ != nullptr) {
      recorder_->Key(polls_, key);
    }
  }
  // Only keys the type-ahead took are recorded, so this recording was not
  // made by this program.
  if (dropped > 0) {
    std::fprintf(stderr, "quandelmorix: %s: the type-ahead buffer was full; %d keystroke%s dropped\n",
                 replay_.FileName().c_str(), dropped, dropped == 1 ? "" : "s");
  }
  if (TypeAheadCount() == 0 && replay_.Exhausted()) {
    endedEarly_ = true;
    Stop(true);
  }
  if (TypeAheadCount() == 0 && replay_.OnlyClocksLeft()) {
    if (++idlePolls_ > kMaxIdlePolls) {
      throw RunnerFailure{replay_.Unused() + " (the program went on waiting for a keystroke)"};
    }
  } else {
    idlePolls_ = 0;
  }
  ++polls_;
}
