// The recording layer in process: what it writes down of a run, where a
// replay stops (in the recorded rest on any host, never past the longest
// a headless run may last), and the busy polls it skips through where the
// next recorded read is out of reach. Its work inside each front end's
// host is tested with the host (test_window.cpp, test_headless.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontends/common/clocks/virtual_clock.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/recording/replay_deck.h"
#include "frontends/common/run/run.h"
#include "frontends/headless/script.h"
#include "frontends/headless/script_host.h"
#include "game/game_state.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/screen_image.h"
#include "platform/speaker.h"
#include "tests/support/binary_run.h"
#include "tests/support/game_script.h"
#include "tests/support/recording_text.h"
#include "tests/support/steered_host.h"
#include "tests/support/replay_run.h"

namespace {

using namespace binary_run;
using recording_text::LoadText;
using steered_host::Steered;

constexpr Ticks kSecond = kTicksPerSecond;

// --- What is written down ----------------------------------------------------

// The fatal error report clears the type-ahead after its pause: keys typed
// during the pause were never seen by the program, so a replay must not
// deliver them.
TEST(RecordingLayerTest, KeysTheProgramClearedAwayAreNotRecorded) {
  TempDir dir;
  const std::string path = (dir.root() / "r.txt").string();
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript("wait 1\nkey a\nwait 1\nkey b\nwait 1\n", "s.txt", script, error)) << error;
  ScriptHost played(std::move(script));
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path, StartingFiles{}, error)) << error;
  RecordingLayer host(played, &recorder, nullptr, RecordingLayer::WhenReplayEnds::StopTheRun);
  SetHost(&host);
  ResetPlatform();
  host.WaitUntil(kTicksPerSecond * 3 / 2, TypeAhead());  // a arrives
  ClearTypeAhead();
  EXPECT_EQ(ReadKey(), "");
  host.WaitUntil(kTicksPerSecond * 5 / 2, TypeAhead());  // b arrives
  EXPECT_EQ(ReadKey(), "b");
  ResetPlatform();
  SetHost(nullptr);
  ASSERT_TRUE(recorder.Close(error)) << error;
  EXPECT_EQ(Lines(ReadWhole(path)),
            (std::vector<std::string>{"quandelmorix recording 2", "best-score none", "picture none", "key 1 b"}));
}

// --- Where a replay stops ----------------------------------------------------

// A replay never goes past the longest time a headless run may last, by
// waits or by empty reads.
TEST(RecordingLayerTest, AReplayStopsAtTheLongestTimeAHeadlessRunMayLast) {
  constexpr Ticks kLongest = 10'000'000 * kTicksPerSecond;
  const Ticks kRead = kTicksPerTenMicroseconds;
  struct Case {
    const char* what;
    Ticks waitTo;    // allowed
    int emptyReads;  // allowed after it
    Ticks pastIt;    // a wait to this moment, or (0) one more empty read, is refused
  } cases[] = {
      {"a wait", kLongest, 0, kLongest + 1},
      {"empty reads", kLongest - 2 * kRead, 2, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replay replay;
    std::string error;
    ASSERT_TRUE(LoadText(dir, "quandelmorix recording 1\n\nkey 5000 a\n", replay, error)) << error;
    VirtualClockHost clock;
    RecordingLayer host(clock, nullptr, &replay, RecordingLayer::WhenReplayEnds::StopTheRun);
    SetHost(&host);
    ResetPlatform();
    std::string failure;
    try {
      host.WaitUntil(c.waitTo, TypeAhead());
      for (int i = 0; i < c.emptyReads; ++i) EXPECT_EQ(ReadKey(), "");
      EXPECT_EQ(host.Now(), kLongest);
      if (c.pastIt != 0) {
        host.WaitUntil(c.pastIt, TypeAhead());
      } else {
        ReadKey();
      }
    } catch (const RunFailure& stopped) {
      failure = stopped.message;
    }
    ResetPlatform();
    SetHost(nullptr);
    EXPECT_EQ(failure, (dir.run() / "r").string() +
                           ":3: not reached in 10000000 seconds of virtual time, the longest a headless run may last");
  }
}

// A machine too slow to draw between some of its rests, as the window's
// clock sees it: the program's time is then held just short of the end of
// what the speaker has queued, so at its next Pause the speaker is no
// longer busy and the program does not wait. It makes fewer waits than
// the virtual clock does for the same game.
template <class Clock>
class SlowMachine : public Clock {
 public:
  using Clock::Clock;
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override {
    if (++queued_ % 3 == 0) {
      this->now = std::max(this->now, start + static_cast<Ticks>(item.periods) * kTicksPerPeriod - 1);
    }
  }

 private:
  int queued_ = 0;
};

// Counts the waits the program was given.
template <class Clock>
class Counting : public Clock {
 public:
  using Clock::Clock;
  void WaitUntil(Ticks moment, KeySink& keys) override {
    ++waits;
    Clock::WaitUntil(moment, keys);
  }
  int waits = 0;
};

struct EndScreen {
  IndexedImage picture;
  std::string text;
};

bool operator==(const EndScreen& a, const EndScreen& b) {
  return a.text == b.text && a.picture.pixels == b.picture.pixels && a.picture.palette == b.picture.palette;
}

// Runs the program in this process, in a fresh directory holding the
// title picture, and gives its end screen.
EndScreen RunInProcess(Host& host, Recorder* recorder, Replay* replay) {
  TempDir dir;
  InstallTitle(dir);
  ResetGameState();  // as a new process finds it
  RunSettings settings;
  settings.filesDirectory = dir.run().string();
  settings.recorder = recorder;
  settings.replay = replay;
  settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::StopTheRun;
  RunOutcome outcome = RunProgram(host, settings);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.stopped);
  return EndScreen{RenderScreen(display), ScreenText(display)};
}

// Stopped anywhere (at a keyboard read, in play, all through the banners of
// the game over, where only waits come), a recording made on a slow
// machine replays on the virtual clock to the screen the slow machine ended
// on, and one made on the virtual clock replays so on a slow machine.
TEST(RecordingLayerTest, ARunStoppedOnASlowMachineReplaysToItsEndScreenAndTheOtherWay) {
  const char* const stops[] = {"",           "wait 0.01\n", "wait 0.03\n", "wait 0.06\n",
                               "wait 0.09\n", "wait 0.15\n", "wait 0.25\n", "wait 0.33\n",
                               "wait 0.4\n",  "wait 0.47\n", "wait 0.55\n"};
  TempDir scratch;
  const std::string path = (scratch.root() / "r.txt").string();
  for (const char* stop : stops) {
    SCOPED_TRACE(stop);
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(std::string(kGameStart) + stop, "s", script, error)) << error;
    auto recordThenReplay = [&](Host& recorded, Host& replayed) {
      Recorder recorder;
      EXPECT_TRUE(recorder.Open(path, StartingFiles{}, error)) << error;
      const EndScreen end = RunInProcess(recorded, &recorder, nullptr);
      Replay replay;
      EXPECT_TRUE(replay.Load(path, error)) << error;
      EXPECT_TRUE(RunInProcess(replayed, nullptr, &replay) == end) << ScreenText(display);
    };
    Counting<SlowMachine<ScriptHost>> slow(script);
    Counting<VirtualClockHost> onTheVirtualClock;
    recordThenReplay(slow, onTheVirtualClock);
    EXPECT_LT(slow.waits, onTheVirtualClock.waits);

    Counting<ScriptHost> played(script);
    Counting<SlowMachine<VirtualClockHost>> replayedSlowly;
    recordThenReplay(played, replayedSlowly);
    EXPECT_LT(replayedSlowly.waits, played.waits);
  }
}

// --- Busy polls --------------------------------------------------------------

TEST(RecordingLayerTest, ABusyPollWhoseNextReadIsAMillionReadsAwayIsSkippedThrough) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  Replay replay;
  std::string error;
  ASSERT_TRUE(replay.Parse("quandelmorix recording 1\nkey 999999999999 space\n", "far.rec", error)) << error;
  VirtualClockHost host;
  ReplayToItsStop(host, dir.run().string(), replay);
  // The title was passed by the recorded space: the calibration ran, with
  // its clock readings taken live once the recording ran out.
  EXPECT_TRUE(replay.Exhausted());
  EXPECT_LT(host.now, 10 * kSecond);
}

TEST(RecordingLayerTest, AReplayWaitingForAKeystrokeItDoesNotHaveStandsAtItsEndAndCanBeTakenOver) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  Replay replay;
  std::string error;
  // A clock reading and no keystroke: the title waits for ever.
  ASSERT_TRUE(replay.Parse("quandelmorix recording 1\nclock 43200.00\n", "clock.rec", error)) << error;
  Steered host;
  RunSettings settings;
  settings.filesDirectory = dir.run().string();
  settings.replay = &replay;
  settings.deck = host.SteerReplay();
  bool tookOver = false;
  int liveLooks = 0;
  host.onLook = [&](Steered& steered) {
    const ReplayDeck& deck = *steered.Deck();
    if (deck.CurrentMode() == ReplayDeck::Mode::Playing) steered.Steer(ReplayDeck::Command::ToEnd);
    if (deck.CurrentMode() == ReplayDeck::Mode::Paused && deck.AtEnd()) {
      steered.Steer(ReplayDeck::Command::TakeOver);
      tookOver = true;
    }
    // The player's key passes the title.
    if (deck.Live() && liveLooks++ == 0) steered.KeyPressed(0x2C, {" "});
    if (liveLooks > 100) steered.StopRequested();
  };
  RunProgram(host, settings);
  EXPECT_TRUE(tookOver);
  EXPECT_TRUE(settings.deck->Live());
  EXPECT_GT(settings.deck->Length(), 0);
  // The player's space passed the title: the calibration drew.
  EXPECT_NE(ScreenText(display).find("Calculating Computer Speed"), std::string::npos);
}

}  // namespace
