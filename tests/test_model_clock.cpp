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

#include "frontends/common/model_clock.h"
#include "platform/platform.h"
#include "platform/speaker.h"

namespace {

constexpr Ticks kMs = kTicksPerSecond / 1000;
constexpr Ticks kFrame = 16 * kTicksPerPeriod;

TEST(ModelClock, LateWakeUpsKeepTheirDeadlinesAndStallsMoveOn) {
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

TEST(ModelClock, AMomentAlreadyReachedChangesNothing) {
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

TEST(ModelClock, TheProgramsTimeStopsShortOfTheEndOfTheSoundButNeverAFrameBehind) {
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

TEST(ModelClock, SleepingToRealAtReachesTheMoment) {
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

// The platform's Pause on a host that keeps time by the model clock, in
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
    clock_.SoundUntil(start + item.periods * kTicksPerPeriod);
    starts.push_back(start);
    queuedAt.push_back(real_);
    EXPECT_GE(start, real_ - kCatchUpLimit);  // never far in the past
  }
  void SpeakerStopped(Ticks moment) override { clock_.SoundUntil(moment); }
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

TEST(ModelClock, APauseChainsRestsStayOnTheirGridWhenTheProgramIsHeldUp) {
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

TEST(ModelClock, ALongerDelayMovesTheGridOnWithoutABurstOfFrames) {
  // One wake-up late, or one frame longer than its time, by 40 ms or 100
  // ms: the rest after it starts late, a frame apart from the next as ever.
  // Of 40 ms just under a frame is made up, by one frame that follows at
  // once; 100 ms leave the speaker silent for more than two frames, and the
  // program goes on from real time. (The rest before had a period left at
  // the deadline.)
  struct Row {
    std::vector<Ticks> lateness, drawing;
    Ticks gap;
    int atOnce;
  };
  auto once = [](Ticks usual, Ticks delay) {
    std::vector<Ticks> figures(30, usual);
    figures[10] = delay;
    return figures;
  };
  const Ticks madeUp = kCatchUpLimit - 1;
  const Row rows[] = {
      {once(0, 40 * kMs), {2 * kMs}, kFrame - kTicksPerPeriod + 40 * kMs - madeUp, 1},
      {{0}, once(2 * kMs, kFrame + 40 * kMs), kFrame - kTicksPerPeriod + 40 * kMs - madeUp, 1},
      {once(0, 100 * kMs), {2 * kMs}, kFrame - kTicksPerPeriod + 100 * kMs, 0},
      {{0}, once(2 * kMs, kFrame + 100 * kMs), kFrame - kTicksPerPeriod + 100 * kMs, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.lateness) + " " + testing::PrintToString(row.drawing));
    TimelineHost host(row.lateness, row.drawing);
    std::vector<Ticks> gaps = RunFrames(host, 20);
    ASSERT_EQ(gaps.size(), 19u);
    int delayed = 0;
    for (Ticks gap : gaps) {
      if (gap == kFrame) continue;
      ++delayed;
      EXPECT_EQ(gap, row.gap);
    }
    EXPECT_EQ(delayed, 1);
    int atOnce = 0;
    for (std::size_t i = 1; i < host.queuedAt.size(); ++i) atOnce += host.queuedAt[i] - host.queuedAt[i - 1] < kFrame / 2;
    EXPECT_EQ(atOnce, row.atOnce);
  }
}

}  // namespace
