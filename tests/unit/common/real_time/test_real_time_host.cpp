// The real-time host the window and the page share, on made-up real time:
// a front end whose sleeps wake late by chosen amounts and whose frames
// take chosen times. The program's rests keep their grid when it is held
// up, a busy poll sleeps until input or a repeat is due, the screen is
// shown once a change, and a stop ends the program where a replay can
// find it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frontends/common/real_time/real_time_host.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/speaker.h"

namespace {

constexpr Ticks kMs = kTicksPerSecond / 1000;
constexpr Ticks kFrame = 16 * kTicksPerPeriod;

// Every sleep wakes up late by the next figure of `lateness`; each frame's
// drawing takes the next figure of `drawing`.
class MadeUpFrontEnd : public RealTimeHost {
 public:
  explicit MadeUpFrontEnd(std::vector<Ticks> lateness = {0}, std::vector<Ticks> drawing = {0},
                          RealTimeSettings settings = {})
      : RealTimeHost(settings, 0), lateness_(std::move(lateness)), drawing_(std::move(drawing)) {}

  void Draw() { real_ += drawing_[frames_++ % drawing_.size()]; }
  void Advance(Ticks t) { real_ += t; }

  struct Sleep {
    Ticks from, until;
    bool forInput;
  };
  std::vector<Sleep> sleeps;
  std::vector<Ticks> starts;    // of the speaker's items, in platform time
  std::vector<Ticks> queuedAt;  // the real moments they were queued
  int framesShown = 0;
  // Keys that arrive at the next pump: (position, keystrokes).
  std::vector<std::pair<int, std::vector<std::string>>> arriving;

 protected:
  Ticks RealTime() const override { return real_; }
  void SleepUntil(Ticks moment, bool forInput) override {
    sleeps.push_back({real_, moment, forInput});
    real_ = std::max(real_, moment) + lateness_[wakeUps_++ % lateness_.size()];
  }
  void PumpEvents() override {
    for (const auto& [position, keys] : arriving) KeyPressed(position, keys);
    arriving.clear();
  }
  void ShowFrame() override { ++framesShown; }
  void SoundQueued(Ticks /*now*/, Ticks start, const SpeakerItem& /*item*/) override {
    starts.push_back(start);
    queuedAt.push_back(real_);
    EXPECT_GE(start, real_ - kCatchUpLimit);  // never far in the past
  }

 private:
  std::vector<Ticks> lateness_, drawing_;
  std::size_t wakeUps_ = 0, frames_ = 0;
  Ticks real_ = 0;
};

class RealTimeHostTest : public ::testing::Test {
 protected:
  void Use(MadeUpFrontEnd& host) {
    SetHost(&host);
    ResetPlatform();
    SetScreenMode(13);
  }
  void TearDown() override { SetHost(nullptr); }
};

// The intervals between the starts of the rests of `frames` frames.
std::vector<Ticks> RunFrames(MadeUpFrontEnd& host, int frames) {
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

TEST(RealTimeHostTimelineTest, APauseChainsRestsStayOnTheirGridWhenTheProgramIsHeldUp) {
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
    MadeUpFrontEnd host(row.lateness, row.drawing);
    std::vector<Ticks> gaps = RunFrames(host, 40);
    ASSERT_EQ(gaps.size(), 39u);
    EXPECT_EQ(gaps, std::vector<Ticks>(gaps.size(), kFrame));
  }
}

TEST(RealTimeHostTimelineTest, ALongerDelayMovesTheGridOnWithoutABurstOfFrames) {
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
    MadeUpFrontEnd host(row.lateness, row.drawing);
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

TEST_F(RealTimeHostTest, ABusyPollSleepsForInputUntilAKeyOrItsRepeatIsDue) {
  MadeUpFrontEnd host({kMs / 3});  // off the grid of a tenth of a second
  Use(host);
  // The first empty reads only cost the program's time; then the program
  // is seen to wait for a key, and sleeps for input for a tenth of a second
  // at a time.
  int reads = 0;
  while (host.sleeps.empty() && reads < 1000) {
    ASSERT_EQ(ReadKey(), "");
    ++reads;
  }
  ASSERT_EQ(reads, 64);
  ASSERT_EQ(host.sleeps.size(), 1u);
  EXPECT_TRUE(host.sleeps[0].forInput);
  EXPECT_EQ(host.sleeps[0].until - host.sleeps[0].from, kTicksPerSecond / 10);
  // A key comes, and the next read has it; while it is held the sleep ends
  // when its repeat is due (after the PC's half-second delay).
  host.arriving.push_back({0x04, {"a"}});
  EXPECT_EQ(ReadKey(), "a");
  const Ticks pressed = host.Now();
  host.sleeps.clear();
  std::vector<std::string> read;
  while (read.size() < 2 && host.Now() < pressed + 2 * kTicksPerSecond) {
    std::string key = ReadKey();
    if (!key.empty()) read.push_back(key);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(std::any_of(host.sleeps.begin(), host.sleeps.end(), [&](const MadeUpFrontEnd::Sleep& s) {
    // No sound: the program's time is real time.
    return s.until == pressed + MillisecondsToTicks(500);
  })) << "no sleep ended at the repeat";
  // Drawing is not a busy poll: each change starts the count again.
  host.KeyReleased(0x04);
  host.sleeps.clear();
  for (int i = 0; i < 200; ++i) {
    SetPixel(static_cast<float>(i % 320), 0, static_cast<float>(i % 16));
    ReadKey();
  }
  EXPECT_TRUE(host.sleeps.empty());
}

TEST_F(RealTimeHostTest, TheScreenIsShownOnceAChangeAndBetweenWaitsAtMostSixtyTimesASecond) {
  MadeUpFrontEnd host;
  Use(host);
  host.Present();
  const int atStart = host.framesShown;
  host.Present();
  EXPECT_EQ(host.framesShown, atStart) << "an unchanged screen was shown again";
  // A program that draws and reads the keyboard with no wait between is
  // shown once a sixtieth of a second.
  for (int i = 0; i < 1000; ++i) {
    SetPixel(static_cast<float>(i % 320), 1, static_cast<float>(1 + i % 15));
    host.PollKeyboard(TypeAhead());
    host.Advance(kMs / 10);  // 100 ms in all
  }
  EXPECT_GE(host.framesShown - atStart, 5);
  EXPECT_LE(host.framesShown - atStart, 7);
  // A wait shows what was drawn at once.
  SetPixel(5, 5, 4);
  const int before = host.framesShown;
  host.WaitUntil(host.Now() + kMs, TypeAhead());
  EXPECT_EQ(host.framesShown, before + 1);
}

TEST_F(RealTimeHostTest, AStopEndsTheProgramAtItsNextKeyboardReadOrWaitOnly) {
  for (int at = 0; at < 2; ++at) {
    MadeUpFrontEnd host;
    Use(host);
    host.StopRequested();
    // A busy poll's empty reads go on to the next read; the read or the
    // wait itself ends the program.
    host.KeyboardEmpty(TypeAhead());
    try {
      if (at == 0) {
        host.PollKeyboard(TypeAhead());
      } else {
        host.WaitUntil(host.Now() + kMs, TypeAhead());
      }
      ADD_FAILURE() << "the program went on";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0);
    }
  }
}

TEST_F(RealTimeHostTest, AFrontEndThatMustGiveItsThreadBackSleepsInLongWork) {
  RealTimeSettings settings;
  settings.breatheInterval = kTicksPerSecond / 20;
  MadeUpFrontEnd page({0}, {0}, settings);
  MadeUpFrontEnd window;
  for (MadeUpFrontEnd* host : {&page, &window}) {
    Use(*host);
    for (int i = 0; i < 1000; ++i) {
      host->PollKeyboard(TypeAhead());
      host->Advance(kMs);  // a second of work with no wait
    }
  }
  EXPECT_GE(page.sleeps.size(), 19u);
  EXPECT_LE(page.sleeps.size(), 21u);
  EXPECT_TRUE(window.sleeps.empty());
}

}  // namespace
