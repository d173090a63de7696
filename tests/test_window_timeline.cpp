// The window's clock on a busy machine, in made-up real time: a wake-up late
// by less than a frame keeps every later deadline where it was, and so does
// a frame held up on its way to its next rest; a longer stall moves the
// program on to just under a frame behind real time, without a burst of
// frames; the program's time never goes backwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "frontends/common/model_clock.h"
#include "frontends/window/window_host.h"
#include "platform/platform.h"
#include "platform/speaker.h"

namespace {

constexpr Ticks kMs = kTicksPerSecond / 1000;
constexpr Ticks kFrame = 16 * kTicksPerPeriod;

TEST(ModelClock, LateWakeUpsKeepTheirDeadlinesAndStallsJumpCloseToRealTime) {
  // A run of waits one frame apart, each woken `late` after its deadline
  // (or after real time, if that has passed the deadline already); the
  // program's time after the wake-up is its deadline or, after a stall, as
  // far behind real time as it may be, just under a frame. Real time then
  // runs on 3 ms before the next wait.
  struct Row {
    Ticks late;
    bool stall;
  };
  const Row rows[] = {
      {0, false},
      {kTicksPerPeriod / 2, false},
      {3 * kTicksPerPeriod, false},  // the speaker player would have gone idle
      {10 * kMs, false},
      {kCatchUpLimit - 1, false},    // just under a frame
      {0, false},
      {kCatchUpLimit, true},         // a whole frame: a stall
      {5 * kMs, false},
      {2 * kTicksPerSecond, true},   // a suspended machine
      {kTicksPerPeriod, false},
  };
  ModelClock clock(kCatchUpLimit);
  Ticks deadline = 0, real = 0, shown = clock.Now(real);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.late);
    deadline += kFrame;
    if (real < deadline) {
      EXPECT_FALSE(clock.Reached(deadline, real));
    }
    real = std::max(real, deadline) + row.late;
    ASSERT_TRUE(clock.Reached(deadline, real));
    Ticks now = clock.Now(real);
    EXPECT_EQ(now, row.stall ? real - kCatchUpLimit + 1 : deadline);
    EXPECT_GE(now, shown);
    EXPECT_LE(now, real);
    EXPECT_LT(real - now, kCatchUpLimit);
    shown = now;
    if (row.stall) deadline = now;  // the program goes on from there
    real += 3 * kMs;
    EXPECT_EQ(clock.Now(real), now + 3 * kMs);
    shown = clock.Now(real);
  }
}

TEST(ModelClock, AMomentAlreadyReachedChangesNothing) {
  ModelClock clock(kCatchUpLimit);
  ASSERT_TRUE(clock.Reached(kFrame, kFrame + 8 * kMs));
  // 8 ms behind; a wait for a moment the program has passed ends at once
  // and keeps it so, whether or not real time has passed that moment.
  for (Ticks moment : {kFrame, kFrame + 2 * kMs}) {
    EXPECT_TRUE(clock.Reached(moment, kFrame + 10 * kMs));
    EXPECT_EQ(clock.Now(kFrame + 10 * kMs), kFrame + 2 * kMs);
  }
}

TEST(ModelClock, SleepingToRealAtReachesTheMoment) {
  // A key's repeat due while the program runs behind real time: the sleep
  // for it ends when the program's time has come to it, not before (which
  // would have the wait spin until then).
  ModelClock clock(kCatchUpLimit);
  const Ticks behind = 20 * kMs;
  ASSERT_TRUE(clock.Reached(kFrame, kFrame + behind));
  const Ticks repeat = kFrame + 4 * kMs;
  EXPECT_EQ(clock.RealAt(repeat), repeat + behind);
  EXPECT_LT(clock.Now(clock.RealAt(repeat) - 1), repeat);
  EXPECT_EQ(clock.Now(clock.RealAt(repeat)), repeat);
  // The next wait's deadline is real time: it ends on time, and the
  // program is back on real time.
  ASSERT_TRUE(clock.Reached(2 * kFrame, 2 * kFrame));
  EXPECT_EQ(clock.RealAt(3 * kFrame), 3 * kFrame);
}

TEST(ModelClock, TheProgramsTimeStopsShortOfTheEndOfTheQueueButNeverAFrameBehind) {
  ModelClock clock(kCatchUpLimit);
  const Ticks end = 2 * kFrame;
  clock.QueuedUntil(end);
  // Real time and the program's time then, never a frame behind.
  const std::pair<Ticks, Ticks> table[] = {
      {end - 3 * kMs, end - 3 * kMs},
      {end, end - 1},
      {end + 10 * kMs, end - 1},
      {end + kCatchUpLimit - 2, end - 1},
      {end + kCatchUpLimit, end + 1},  // held up a whole frame: the rest is lost
      {end + kCatchUpLimit + 5 * kMs, end + 1 + 5 * kMs},
  };
  for (const auto& [real, now] : table) {
    SCOPED_TRACE(real - end);
    EXPECT_EQ(clock.Now(real), now);
  }
  // Held up by less, the program's time runs on at real time's pace.
  ModelClock held(kCatchUpLimit);
  held.QueuedUntil(end);
  EXPECT_EQ(held.Now(end + 10 * kMs), end - 1);
  held.QueuedUntil(end + kFrame);  // the next rest, where the last one ends
  EXPECT_EQ(held.Now(end + 12 * kMs), end + 12 * kMs);
  // An end the program's time has passed holds nothing; nor does an empty
  // queue.
  clock.QueuedUntil(end + kFrame);
  clock.QueuedUntil(clock.Now(end + 2 * kFrame));
  EXPECT_EQ(clock.Now(end + 2 * kFrame + 3 * kMs), end + 2 * kFrame + 3 * kMs - kCatchUpLimit + 1);
  clock.QueuedUntil(end + 5 * kFrame);
  clock.QueueEmptied();
  EXPECT_EQ(clock.Now(end + 6 * kFrame), end + 6 * kFrame - kCatchUpLimit + 1);
}

TEST(ModelClock, SleepingToRealAtPastTheEndOfTheQueue) {
  // A moment past the end of the queue comes when the program's time runs
  // again, a frame (less a tick) behind real time; one before it, at the
  // usual distance.
  ModelClock clock(kCatchUpLimit);
  ASSERT_TRUE(clock.Reached(kFrame, kFrame + 4 * kMs));
  clock.QueuedUntil(2 * kFrame);
  for (Ticks moment : {2 * kFrame - 3 * kMs, 2 * kFrame, 2 * kFrame + 7 * kMs}) {
    SCOPED_TRACE(moment);
    Ticks at = clock.RealAt(moment);
    EXPECT_EQ(at, moment < 2 * kFrame ? moment + 4 * kMs : moment + kCatchUpLimit - 1);
    ModelClock copy = clock;
    EXPECT_LT(copy.Now(at - 1), moment);
    EXPECT_EQ(copy.Now(at), moment);
  }
}

// The platform's Pause on a host that keeps time the window's way, in
// made-up real time: every sleep wakes up late by the next figure of
// `lateness`, and each frame's drawing takes the next figure of `drawing`.
class TimelineHost : public Host {
 public:
  TimelineHost(std::vector<Ticks> lateness, std::vector<Ticks> drawing)
      : lateness_(std::move(lateness)), drawing_(std::move(drawing)) {}
  Ticks Now() override { return clock_.Now(real_); }
  std::int64_t TimeOfDay(Ticks) override { return 0; }
  void WaitUntil(Ticks moment) override {
    while (!clock_.Reached(moment, real_)) {
      real_ = std::max(real_, moment) + lateness_[wakeUps_++ % lateness_.size()];
    }
  }
  void PollKeyboard() override {}
  void KeyboardEmpty() override {}
  void Present() override {}
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override {
    clock_.QueuedUntil(start + item.periods * kTicksPerPeriod);
    starts.push_back(start);
    queuedAt.push_back(real_);
    EXPECT_GE(start, real_ - kCatchUpLimit);  // never far in the past
  }
  void SpeakerStopped(Ticks) override { clock_.QueueEmptied(); }
  [[noreturn]] void Exit(int status) override { throw ProgramExit{status}; }
  void Draw() { real_ += drawing_[frames_++ % drawing_.size()]; }

  std::vector<Ticks> starts;    // of the rests, in platform time
  std::vector<Ticks> queuedAt;  // the real moments they were queued

 private:
  ModelClock clock_{kCatchUpLimit};
  std::vector<Ticks> lateness_, drawing_;
  std::size_t wakeUps_ = 0, frames_ = 0;
  Ticks real_ = 0;
};

// The intervals between the starts of the rests of `frames` frames.
std::vector<Ticks> RunFrames(TimelineHost& host, int frames) {
  SetHost(&host);
  ResetPlatform();
  for (int i = 0; i < frames; ++i) {
    Pause(0.5f);  // 16 periods: a frame of play
    host.Draw();
  }
  SetHost(nullptr);
  std::vector<Ticks> gaps;
  for (std::size_t i = 1; i < host.starts.size(); ++i) gaps.push_back(host.starts[i] - host.starts[i - 1]);
  return gaps;
}

TEST(WindowTimeline, APauseChainsRestsStayOnTheirGridWhenTheProgramIsHeldUp) {
  // Delays of more than the period the player has left when the program
  // wakes, the most a plain real-time clock could absorb: late wake-ups,
  // slow frames, and both.
  struct Row {
    std::vector<Ticks> lateness, drawing;
  };
  const Row rows[] = {
      {{0, kTicksPerPeriod / 3}, {2 * kMs}},
      {{2 * kMs, 0, 6 * kMs, 0, 0, 12 * kMs}, {2 * kMs}},
      {{kCatchUpLimit - 3 * kMs, 0}, {2 * kMs}},  // just under a frame, less the drawing
      {{4 * kMs}, {2 * kMs}},                     // every frame
      {{0}, {2 * kMs, 30 * kMs, 2 * kMs, 2 * kMs, 20 * kMs, 2 * kMs}},  // a present held up
      // As long as a frame may be: its rest was queued when the rest before
      // had a period left, and the rest it queues next starts a frame later.
      {{0}, {2 * kMs, 2 * kMs, 2 * kMs, kTicksPerPeriod + kFrame + kCatchUpLimit - 1}},
      {{5 * kMs, 0}, {2 * kMs, 25 * kMs}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.lateness) + " " + testing::PrintToString(row.drawing));
    TimelineHost host(row.lateness, row.drawing);
    std::vector<Ticks> gaps = RunFrames(host, 40);
    ASSERT_EQ(gaps.size(), 39u);
    EXPECT_EQ(gaps, std::vector<Ticks>(gaps.size(), kFrame));
  }
}

TEST(WindowTimeline, AStallMovesTheGridOnWithoutABurstOfFrames) {
  // One wake-up 100 ms late, or one frame 100 ms longer than its time: the
  // rest after it starts late, a frame apart from the next as ever; no more
  // than one frame follows at once to catch up. (The rest before had a
  // period left at the deadline.)
  struct Row {
    std::vector<Ticks> lateness, drawing;
    Ticks gap;
  };
  std::vector<Ticks> late(30, 0), slow(30, 2 * kMs);
  late[10] = 100 * kMs;
  slow[10] = kFrame + 100 * kMs;
  // Of the delay, just under a frame is made up.
  const Ticks gap = kFrame - kTicksPerPeriod + 100 * kMs - (kCatchUpLimit - 1);
  const Row rows[] = {
      {late, {2 * kMs}, gap},
      {{0}, slow, gap},
  };
  for (const Row& row : rows) {
    TimelineHost host(row.lateness, row.drawing);
    std::vector<Ticks> gaps = RunFrames(host, 20);
    ASSERT_EQ(gaps.size(), 19u);
    int stalls = 0;
    for (Ticks gap : gaps) {
      if (gap == kFrame) continue;
      ++stalls;
      EXPECT_EQ(gap, row.gap);
    }
    EXPECT_EQ(stalls, 1);
    int atOnce = 0;
    for (std::size_t i = 1; i < host.queuedAt.size(); ++i) atOnce += host.queuedAt[i] - host.queuedAt[i - 1] < kFrame / 2;
    EXPECT_EQ(atOnce, 1);
  }
}

}  // namespace
