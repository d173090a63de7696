// The model clock the window and the page keep time by, on a busy machine,
// in made-up real time: a wake-up late by less than a frame keeps every
// later deadline where it was, and so does a frame held up on its way to its
// next rest; of a longer delay no more than a frame is made up, never in a
// burst of frames, and after a long stall the program goes on from real
// time; the program's time never goes backwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "frontends/common/clocks/model_clock.h"
#include "platform/platform.h"
#include "platform/speaker.h"

namespace {

constexpr Ticks kMs = kTicksPerSecond / 1000;
constexpr Ticks kFrame = 16 * kTicksPerPeriod;

TEST(ModelClockTest, LateWakeUpsKeepTheirDeadlinesAndStallsMoveOn) {
  // A chain of rests a frame long, each wait woken `late` after its deadline
  // (the rest playing has a period left then) or after real time, if that
  // has passed the deadline already. The program's time after the wake-up
  // is the deadline, as far behind real time as it may be (just under a
  // frame), or real time once the speaker has been silent two frames. Then
  // the program queues its next rest and real time runs on 3 ms.
  enum Kind { kDeadline, kAFrameBehind, kRealTime };
  struct Row {
    Ticks late;
    Kind kind;
  };
  const Row rows[] = {
      {0, kDeadline},
      {kTicksPerPeriod / 2, kDeadline},
      {3 * kTicksPerPeriod, kDeadline},  // the speaker player would have gone idle
      {10 * kMs, kDeadline},
      {kCatchUpLimit - 1, kDeadline},    // just under a frame
      {0, kDeadline},                    // real time has passed this deadline already
      {kCatchUpLimit, kAFrameBehind},    // a whole frame
      {5 * kMs, kDeadline},
      {40 * kMs, kAFrameBehind},
      {60 * kMs, kRealTime},             // the speaker silent for two frames
      {2 * kTicksPerSecond, kRealTime},  // a suspended machine
      {kTicksPerPeriod, kDeadline},
  };
  ModelClock clock(kCatchUpLimit);
  Ticks end = kFrame;  // of the rest playing
  clock.SoundUntil(end);
  Ticks real = 0, shown = clock.Now(real);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.late);
    const Ticks deadline = end - kTicksPerPeriod;
    if (real < deadline) {
      EXPECT_FALSE(clock.Reached(deadline, real));
    }
    real = std::max(real, deadline) + row.late;
    ASSERT_TRUE(clock.Reached(deadline, real));
    const Ticks now = clock.Now(real);
    EXPECT_EQ(now, row.kind == kDeadline ? deadline : row.kind == kAFrameBehind ? real - kCatchUpLimit + 1 : real);
    EXPECT_GE(now, shown);
    EXPECT_LE(now, real);
    EXPECT_LT(real - now, kCatchUpLimit);
    // Where the last rest ends or, the player gone idle, now.
    end = std::max(end, now) + kFrame;
    clock.SoundUntil(end);
    real += 3 * kMs;
    shown = clock.Now(real);
    EXPECT_EQ(shown, now + 3 * kMs);
  }
}

TEST(ModelClockTest, AMomentAlreadyReachedChangesNothing) {
  ModelClock clock(kCatchUpLimit);
  clock.SoundUntil(2 * kFrame);
  ASSERT_TRUE(clock.Reached(kFrame, kFrame + 8 * kMs));
  // 8 ms behind; a wait for a moment the program has passed ends at once
  // and keeps it so, whether or not real time has passed that moment.
  for (Ticks moment : {kFrame, kFrame + 2 * kMs}) {
    EXPECT_TRUE(clock.Reached(moment, kFrame + 10 * kMs));
    EXPECT_EQ(clock.Now(kFrame + 10 * kMs), kFrame + 2 * kMs);
  }
}

TEST(ModelClockTest, TheProgramsTimeStopsShortOfTheEndOfTheSoundButNeverAFrameBehind) {
  ModelClock clock(kCatchUpLimit);
  const Ticks end = 2 * kFrame;
  clock.SoundUntil(end);
  // Real time and the program's time then.
  const std::pair<Ticks, Ticks> table[] = {
      {end - 3 * kMs, end - 3 * kMs},
      {end, end - 1},
      {end + 10 * kMs, end - 1},
      {end + kCatchUpLimit - 2, end - 1},
      {end + kCatchUpLimit, end + 1},  // held up a whole frame: the rest is lost
      {end + kCatchUpLimit + 5 * kMs, end + 1 + 5 * kMs},
      {end + 2 * kCatchUpLimit - 1, end + kCatchUpLimit},
      {end + 2 * kCatchUpLimit, end + 2 * kCatchUpLimit},  // silent two frames: real time
      {end + 3 * kCatchUpLimit, end + 3 * kCatchUpLimit},
  };
  for (const auto& [real, now] : table) {
    SCOPED_TRACE(real - end);
    EXPECT_EQ(clock.Now(real), now);
  }
  // Held up by less, the program's time runs on once the next rest is
  // queued (where the last one ends).
  ModelClock held(kCatchUpLimit);
  held.SoundUntil(end);
  EXPECT_EQ(held.Now(end + 10 * kMs), end - 1);
  held.SoundUntil(end + kFrame);
  EXPECT_EQ(held.Now(end + 12 * kMs), end + 12 * kMs);
  // A player stopped holds nothing, and the program's time is real time
  // again two frames after.
  ModelClock stopped(kCatchUpLimit);
  stopped.SoundUntil(end);
  ASSERT_TRUE(stopped.Reached(end - kTicksPerPeriod, end - kTicksPerPeriod + 5 * kMs));
  const Ticks stop = stopped.Now(end - kTicksPerPeriod + 6 * kMs);
  stopped.SoundUntil(stop);
  EXPECT_EQ(stopped.RealAt(stop + 2 * kCatchUpLimit - 3 * kMs), stop + 2 * kCatchUpLimit);
  EXPECT_EQ(stopped.Now(stop + 2 * kCatchUpLimit - 1), stop + 2 * kCatchUpLimit - 1 - 5 * kMs);
  EXPECT_EQ(stopped.Now(stop + 2 * kCatchUpLimit), stop + 2 * kCatchUpLimit);
}

TEST(ModelClockTest, SleepingToRealAtReachesTheMoment) {
  // A key's repeat, say, due while the program runs behind real time: the
  // sleep for it ends when the program's time has come to it, not before
  // (which would have the wait spin until then). Past the end of the sound
  // that is when the program's time runs again.
  ModelClock clock(kCatchUpLimit);
  clock.SoundUntil(2 * kFrame);
  ASSERT_TRUE(clock.Reached(kFrame, kFrame + 4 * kMs));
  const std::pair<Ticks, Ticks> table[] = {
      {kFrame + 10 * kMs, kFrame + 14 * kMs},
      {2 * kFrame - 3 * kMs, 2 * kFrame + kMs},
      {2 * kFrame, 2 * kFrame + kCatchUpLimit - 1},
      {2 * kFrame + 7 * kMs, 2 * kFrame + 7 * kMs + kCatchUpLimit - 1},
      {2 * kFrame + kCatchUpLimit + 10 * kMs, 2 * kFrame + 2 * kCatchUpLimit},  // silent by then
  };
  for (const auto& [moment, at] : table) {
    SCOPED_TRACE(moment);
    EXPECT_EQ(clock.RealAt(moment), at);
    ModelClock copy = clock;
    EXPECT_LT(copy.Now(at - 1), moment);
    EXPECT_GE(copy.Now(at), moment);
  }
  // The next wait's deadline is real time: it ends on time, and the
  // program is back on real time.
  ASSERT_TRUE(clock.Reached(2 * kFrame, 2 * kFrame));
  EXPECT_EQ(clock.RealAt(2 * kFrame + 5 * kMs), 2 * kFrame + 5 * kMs);
}

}  // namespace
