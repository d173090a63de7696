// Steered replays through the real-time host the window and the page
// share, on made-up real time (a sleep returns at its moment): a seek, back
// or forward, shows what a headless replay stopped at that moment shows; a
// frame step moves one screen; taking over hands the keyboard to the
// player, and what was recorded replays headless to the same end; the
// rewind key makes a live game a paused replay of itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"
#include "frontends/common/real_time/real_time_host.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "game/game_state.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/screen_image.h"
#include "tests/support/steered_host.h"

namespace {

namespace fs = std::filesystem;
using binary_run::TempDir;
using steered_host::Steered;

constexpr Ticks kSecond = kTicksPerSecond;

struct Screen {
  std::vector<std::uint8_t> pixels;
  std::vector<std::array<std::uint8_t, 3>> palette;
  bool operator==(const Screen& other) const { return pixels == other.pixels && palette == other.palette; }
};

Screen ScreenNow() {
  IndexedImage image = RenderScreen(display);
  return Screen{image.pixels, image.palette};
}

// A headless replay that stops at the first wait or empty keyboard read
// after which the virtual clock stands at `moment` or later.
class StopAt : public VirtualClockHost {
 public:
  explicit StopAt(Ticks moment) : moment_(moment) {}
  void WaitUntil(Ticks moment, KeySink& keys) override {
    VirtualClockHost::WaitUntil(moment, keys);
    Check();
  }
  void KeyboardEmpty(KeySink& keys) override {
    VirtualClockHost::KeyboardEmpty(keys);
    Check();
  }
  Screen seen;
  Ticks at = -1;
  Ticks end = 0;  // the clock at the last wait or read

 private:
  void Check() {
    end = now;
    if (at >= 0 || now < moment_) return;
    seen = ScreenNow();
    at = now;
    throw ProgramExit{0};
  }
  Ticks moment_;
};

class ReplayDeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_run::InstallTitle(dir_);
    std::string error;
    ASSERT_TRUE(replay_.Load((fs::path(QX_SOURCE_DIR) / "tests/data/recordings/demo.rec").string(), error)) << error;
  }
  RunSettings Settings(Replay& replay, RecordingLayer::WhenReplayEnds ends) {
    RunSettings settings;
    settings.filesDirectory = dir_.run().string();
    // The demo started with no best score: every run from the start again
    // starts so too, on a directory of the replay's own.
    settings.scratch = true;
    settings.starting.recorded = true;
    std::error_code ignored;
    fs::remove(dir_.run() / "TazelDat.tzl", ignored);
    settings.replay = &replay;
    settings.whenReplayEnds = ends;
    return settings;
  }
  // What a headless replay of demo.rec shows at `moment`, and the moment
  // it stopped at.
  std::pair<Screen, Ticks> Headless(Ticks moment) {
    Replay replay = replay_;
    StopAt host(moment);
    TempDir fresh;
    binary_run::InstallTitle(fresh);
    RunSettings settings = Settings(replay, RecordingLayer::WhenReplayEnds::StopTheRun);
    settings.filesDirectory = fresh.run().string();
    RunProgram(host, settings);
    return {host.seen, host.at >= 0 ? host.at : host.end};
  }

  TempDir dir_;
  Replay replay_;
};

TEST_F(ReplayDeckTest, SeeksBackAndForwardShowWhatAHeadlessReplayStoppedThereShows) {
  // The demo game's length, as the deck learns it by running it once.
  const Ticks length = Headless(std::numeric_limits<Ticks>::max()).second;
  ASSERT_GT(length, 10 * kSecond);

  std::mt19937 random(21);
  std::vector<Ticks> targets;
  std::uniform_int_distribution<Ticks> anywhere(0, length);
  for (int i = 0; i < 20; ++i) targets.push_back(anywhere(random));
  targets.push_back(length / 2);
  targets.push_back(0);

  Replay replay = replay_;
  Steered host;
  RunSettings settings = Settings(replay, RecordingLayer::WhenReplayEnds::HandOver);
  settings.deck = host.SteerReplay();
  std::size_t next = 0;
  std::vector<std::pair<Screen, Ticks>> seen;
  bool asked = false;
  host.onLook = [&](Steered& steered) {
    const ReplayDeck& deck = *steered.Deck();
    if (deck.CurrentMode() == ReplayDeck::Mode::Playing && !asked) {
      steered.Steer(ReplayDeck::Command::PauseOrGo);
      asked = true;
      return;
    }
    if (deck.CurrentMode() != ReplayDeck::Mode::Paused) return;
    if (next > 0 && seen.size() < next) seen.push_back({ScreenNow(), deck.Position()});
    if (next == targets.size()) return steered.StopRequested();
    steered.SteerTo(targets[next++]);
  };
  RunProgram(host, settings);
  EXPECT_EQ(settings.deck->Length(), length);

  ASSERT_EQ(seen.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto [screen, at] = Headless(targets[i]);
    EXPECT_EQ(seen[i].second, at) << "seek " << i << " to " << ReplayDeck::TimeText(targets[i]);
    EXPECT_TRUE(seen[i].first == screen) << "seek " << i << " to " << ReplayDeck::TimeText(targets[i]);
  }
}

TEST_F(ReplayDeckTest, AFrameStepShowsTheNextScreenAndBackTheOneBefore) {
  Replay replay = replay_;
  Steered host;
  RunSettings settings = Settings(replay, RecordingLayer::WhenReplayEnds::HandOver);
  settings.deck = host.SteerReplay();
  std::vector<Screen> screens;
  std::vector<Ticks> moments;
  int step = 0;
  host.onLook = [&](Steered& steered) {
    const ReplayDeck& deck = *steered.Deck();
    if (step == 0) {
      steered.SteerTo(Ticks{9} * kSecond);  // in play
      step = 1;
      return;
    }
    if (deck.CurrentMode() == ReplayDeck::Mode::Playing && step == 1) {
      steered.Steer(ReplayDeck::Command::PauseOrGo);
      return;
    }
    if (deck.CurrentMode() != ReplayDeck::Mode::Paused) return;
    screens.push_back(ScreenNow());
    moments.push_back(deck.Position());
    // Forward, forward, back.
    const ReplayDeck::Command order[] = {ReplayDeck::Command::FrameForward, ReplayDeck::Command::FrameForward,
                                         ReplayDeck::Command::FrameBack};
    if (step > 3) return steered.StopRequested();
    steered.Steer(order[step - 1]);
    ++step;
  };
  RunProgram(host, settings);
  ASSERT_EQ(screens.size(), 4u);
  EXPECT_FALSE(screens[1] == screens[0]);
  EXPECT_FALSE(screens[2] == screens[1]);
  EXPECT_LT(moments[0], moments[1]);
  EXPECT_LT(moments[1], moments[2]);
  // Back from the third screen: the second again, at its moment.
  EXPECT_TRUE(screens[3] == screens[1]);
  EXPECT_EQ(moments[3], moments[1]);
  // A frame of play is a rest of the play loop: about 27 ms apart.
  EXPECT_LT(moments[2] - moments[1], kSecond / 10);
}

// The moments of the tones a headless replay of `replay` sounds.
class ToneTimes : public VirtualClockHost {
 public:
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override {
    if (item.divisor > 0) starts.push_back(start);
  }
  std::vector<Ticks> starts;
};

TEST_F(ReplayDeckTest, SilentWhileSeekingAndAboveTwiceTheSpeed) {
  Replay measured = replay_;
  ToneTimes tones;
  RunProgram(tones, Settings(measured, RecordingLayer::WhenReplayEnds::StopTheRun));
  ASSERT_FALSE(tones.starts.empty());
  const Ticks tune = tones.starts.back();  // the game's last tune

  for (const int faster : {0, 1, 2}) {
    Replay replay = replay_;
    Steered host;
    RunSettings settings = Settings(replay, RecordingLayer::WhenReplayEnds::HandOver);
    settings.deck = host.SteerReplay();
    bool started = false;
    int heardBefore = -1;
    host.onLook = [&](Steered& steered) {
      const ReplayDeck& deck = *steered.Deck();
      if (!started) {
        for (int i = 0; i < faster; ++i) steered.Steer(ReplayDeck::Command::Faster);
        steered.SteerTo(tune - kSecond);
        started = true;
        return;
      }
      if (deck.CurrentMode() != ReplayDeck::Mode::Playing) return;
      if (heardBefore < 0) heardBefore = steered.tonesHeard;
      if (deck.Position() > tune + kSecond / 2) steered.StopRequested();
    };
    RunProgram(host, settings);
    // Nothing is heard while the deck seeks to the moment.
    EXPECT_EQ(heardBefore, 0) << faster;
    if (faster <= 1) {
      EXPECT_GT(host.tonesHeard, 0) << faster;  // 1x and 2x are heard
    } else {
      EXPECT_EQ(host.tonesHeard, 0) << faster;  // 4x is not
    }
  }
}

TEST_F(ReplayDeckTest, TakingOverHandsTheKeyboardToThePlayerAndTheRecordingReplaysToTheSameEnd) {
  // Take over in play, then lose the game by the player's keys: the new
  // recording replays headless to the same end screen and best score.
  const fs::path recording = dir_.root() / "taken.rec";
  Recorder recorder;
  std::string error;
  StartingFiles none;
  none.recorded = true;
  ASSERT_TRUE(recorder.Open(recording.string(), none, error)) << error;
  Replay replay = replay_;
  Steered host;
  RunSettings settings = Settings(replay, RecordingLayer::WhenReplayEnds::HandOver);
  settings.recorder = &recorder;
  settings.deck = host.SteerReplay();
  int step = 0;
  host.onLook = [&](Steered& steered) {
    const ReplayDeck* deck = steered.Deck();
    if (step == 0) {
      steered.SteerTo(Ticks{9} * kSecond);
      step = 1;
    } else if (step == 1 && deck->CurrentMode() == ReplayDeck::Mode::Playing) {
      steered.Steer(ReplayDeck::Command::TakeOver);
      step = 2;
    } else if (step >= 2 && deck->Live()) {
      // The player's keys now reach the program: "a" held, to the wall and
      // into whatever comes, then Enter held for the name and the keys
      // after it.
      if (step == 2) steered.KeyPressed(0x04, {"a"});
      if (step == 2000) steered.KeyPressed(0x28, {"\r"});
      ++step;
    }
  };
  const RunOutcome outcome = RunProgram(host, settings);
  (void)outcome;
  const Screen live = ScreenNow();
  const std::string best = binary_run::ReadWhole(dir_.run() / "TazelDat.tzl");

  TempDir again;
  binary_run::InstallTitle(again);
  Replay taken;
  ASSERT_TRUE(taken.Load(recording.string(), error)) << error;
  VirtualClockHost headless;
  RunSettings replayed;
  replayed.filesDirectory = again.run().string();
  replayed.replay = &taken;
  replayed.whenReplayEnds = RecordingLayer::WhenReplayEnds::StopTheRun;
  const RunOutcome second = RunProgram(headless, replayed);
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(ScreenNow() == live);
  EXPECT_EQ(binary_run::ReadWhole(again.run() / "TazelDat.tzl"), best);
}

// A seek never ends the run: past the end of the demo (whose recording
// ends where its run was stopped) it stands at the end, paused, as End
// does, and Enter still takes over from there; a seek to the end while
// playing stands there too rather than handing over.
TEST_F(ReplayDeckTest, ASeekToOrPastTheEndStandsThereAndTheRunGoesOn) {
  struct Case {
    const char* name;
    bool fromEnd;  // given at the end (else while playing)
    std::function<void(Steered&, const ReplayDeck&)> seek;
  };
  const Case cases[] = {
      {"on 5 s", true, [](Steered& s, const ReplayDeck&) { s.Steer(ReplayDeck::Command::Forward5); }},
      {"on 30 s", true, [](Steered& s, const ReplayDeck&) { s.Steer(ReplayDeck::Command::Forward30); }},
      {"End again, then on 5 s", true,
       [](Steered& s, const ReplayDeck&) {
         s.Steer(ReplayDeck::Command::ToEnd);
         s.Steer(ReplayDeck::Command::Forward5);
       }},
      {"a frame on", true, [](Steered& s, const ReplayDeck&) { s.Steer(ReplayDeck::Command::FrameForward); }},
      {"the seek bar past the end", true,
       [](Steered& s, const ReplayDeck& d) { s.SteerTo(d.Length() + 60 * kSecond); }},
      {"the seek bar to the end while playing", false, [](Steered& s, const ReplayDeck& d) { s.SteerTo(d.Length()); }},
      {"on 30 s while playing", false, [](Steered& s, const ReplayDeck&) { s.Steer(ReplayDeck::Command::Forward30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replay replay = replay_;
    Steered host;
    RunSettings settings = Settings(replay, RecordingLayer::WhenReplayEnds::HandOver);
    settings.deck = host.SteerReplay();
    enum { Start, ToEnd, Seeking, Standing, TookOver } stage = Start;
    int looks = 0;
    Ticks end = -1;
    host.onLook = [&](Steered& steered) {
      const ReplayDeck& deck = *steered.Deck();
      switch (stage) {
        case Start:
          if (deck.CurrentMode() != ReplayDeck::Mode::Playing) return;
          if (c.fromEnd) {
            steered.Steer(ReplayDeck::Command::ToEnd);
            stage = ToEnd;
          } else {
            steered.SteerTo(deck.Length() * 3 / 4);
            stage = Seeking;
          }
          return;
        case ToEnd:
          if (deck.CurrentMode() == ReplayDeck::Mode::Paused && deck.AtEnd()) {
            end = deck.Position();
            c.seek(steered, deck);
            stage = Standing;
          }
          return;
        case Seeking:
          if (deck.CurrentMode() == ReplayDeck::Mode::Playing && deck.Position() >= deck.Length() * 3 / 4) {
            c.seek(steered, deck);
            stage = Standing;
          }
          return;
        case Standing:
          // Well after the seek: still there, paused at the end.
          if (++looks < 200) return;
          EXPECT_EQ(deck.CurrentMode(), ReplayDeck::Mode::Paused);
          EXPECT_TRUE(deck.AtEnd());
          if (end >= 0) {
            EXPECT_EQ(deck.Position(), end);
          }
          EXPECT_EQ(deck.Position(), deck.Length());
          steered.Steer(ReplayDeck::Command::TakeOver);
          stage = TookOver;
          looks = 0;
          return;
        case TookOver:
          if (deck.Live() && ++looks > 50) steered.StopRequested();
          return;
      }
    };
    const RunOutcome outcome = RunProgram(host, settings);
    EXPECT_EQ(stage, TookOver);
    EXPECT_TRUE(settings.deck->TakenOver());
    EXPECT_TRUE(outcome.stopped);
    EXPECT_GT(looks, 50);
  }
}

// A recording that runs out before the program's first frame hands over
// at once, as one that runs out while playing does: it never stands paused
// at 0:00 with nothing to play.
TEST(ShortRecordingsTest, ARecordingThatEndsBeforeItsFirstFrameHandsOver) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  for (const char* text : {"quandelmorix recording 1\nkey 0 space\n", "quandelmorix recording 1\n",
                           "quandelmorix recording 2\nbest-score none\npicture none\n"}) {
    SCOPED_TRACE(text);
    Replay replay;
    std::string error;
    ASSERT_TRUE(replay.Parse(text, "short.rec", error)) << error;
    Steered host;
    RunSettings settings;
    settings.filesDirectory = dir.run().string();
    settings.replay = &replay;
    settings.deck = host.SteerReplay();
    int looks = 0;
    bool pausedSeen = false;
    host.onLook = [&](Steered& steered) {
      if (steered.Deck()->CurrentMode() == ReplayDeck::Mode::Paused) pausedSeen = true;
      if (++looks == 200) steered.StopRequested();
    };
    RunProgram(host, settings);
    EXPECT_TRUE(settings.deck->Live());
    EXPECT_FALSE(pausedSeen);
  }
}

// Keystrokes the type-ahead had no room for are said once a replay, not
// again each time a seek back runs the program from its start.
TEST(ShortRecordingsTest, KeystrokesThatDidNotFitAreSaidOnceAReplay) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  // The demo, with twenty keystrokes at once in the calibration, which
  // reads and drops every key.
  std::string text = binary_run::ReadWhole(fs::path(QX_SOURCE_DIR) / "tests/data/recordings/demo.rec");
  const std::size_t calibration = text.find('\n', text.find("key 100000 space")) + 1;
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "key 100001 a\n";
  text.insert(calibration, twenty);
  Replay replay;
  std::string error;
  ASSERT_TRUE(replay.Parse(text, "full.rec", error)) << error;
  Steered host;
  RunSettings settings;
  settings.filesDirectory = dir.run().string();
  settings.replay = &replay;
  settings.deck = host.SteerReplay();
  int backs = 0;
  host.onLook = [&](Steered& steered) {
    const ReplayDeck& deck = *steered.Deck();
    if (deck.Live()) return steered.StopRequested();
    if (deck.CurrentMode() != ReplayDeck::Mode::Paused && deck.CurrentMode() != ReplayDeck::Mode::Playing) return;
    if (backs < 3 && deck.Position() > 3 * kSecond) {
      ++backs;
      steered.Steer(ReplayDeck::Command::ToStart);
    } else if (backs == 3) {
      steered.StopRequested();
    }
  };
  testing::internal::CaptureStderr();
  RunProgram(host, settings);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(backs, 3);
  std::size_t count = 0;
  for (std::size_t at = said.find("type-ahead buffer was full"); at != std::string::npos;
       at = said.find("type-ahead buffer was full", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << said;
  EXPECT_NE(said.find("quandelmorix: full.rec: the type-ahead buffer was full; 5 keystrokes dropped"), std::string::npos)
      << said;
}

}  // namespace

namespace {

// The rewind key: a live game becomes a paused replay of itself, is
// rewound a second and taken over; what was finally played is what its recording
// replays to, and the player's directory keeps the best score it had.
TEST(RewindKeyTest, ALiveGameRewoundAndTakenOverRecordsTheGameFinallyPlayed) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  binary_run::WriteWhole(dir.run() / "TazelDat.tzl", std::string("\x08" "Champion       9999      ", 25));
  const std::string before = binary_run::ReadWhole(dir.run() / "TazelDat.tzl");
  Recorder recorder;
  recorder.OpenInMemory(ReadStartingFiles(dir.run().string()));
  Steered host;
  RunSettings settings;
  settings.filesDirectory = dir.run().string();
  settings.recorder = &recorder;
  settings.deck = host.AllowRewind();
  settings.rewind = RewindRunSteps();
  std::string endBest = "none";
  std::string endDirectory;
  settings.writeEndFiles = [&](const std::string& directory) {
    endDirectory = directory;
    endBest = binary_run::ReadWhole(fs::path(directory) / "TazelDat.tzl");
    return true;
  };
  enum { Title, Calibrating, Playing, Rewound, Back, Live } stage = Title;
  int looks = 0;
  Ticks rewoundAt = -1;
  host.onLook = [&](Steered& steered) {
    const ReplayDeck* deck = steered.Deck();
    switch (stage) {
      case Title:
        steered.KeyPressed(0x2C, {" "});
        steered.KeyReleased(0x2C);
        stage = Calibrating;
        break;
      case Calibrating:
        // The calibration reads (and drops) every key; once it has set the
        // speed, "1" and "3" wait in the type-ahead for the menu and the
        // difficulty.
        if (speedFactor != 0) {
          steered.KeyPressed(0x1E, {"1"});
          steered.KeyReleased(0x1E);
          steered.KeyPressed(0x20, {"3"});
          steered.KeyReleased(0x20);
          stage = Playing;
        }
        break;
      case Playing:
        if (++looks == 200) {
          steered.RewindRequested();
          stage = Rewound;
        }
        break;
      case Rewound:
        if (deck != nullptr && deck->CurrentMode() == ReplayDeck::Mode::Paused) {
          rewoundAt = deck->Position();
          steered.SteerTo(rewoundAt - kSecond);
          stage = Back;
        }
        break;
      case Back:
        if (deck->CurrentMode() == ReplayDeck::Mode::Paused) {
          EXPECT_LT(deck->Position(), rewoundAt);
          steered.Steer(ReplayDeck::Command::TakeOver);
          stage = Live;
          looks = 0;
        }
        break;
      case Live:
        // "a" held, then Enter held for the name and what follows.
        if (looks == 0) steered.KeyPressed(0x04, {"a"});
        if (++looks == 3000) steered.KeyPressed(0x28, {"\r"});
        break;
    }
  };
  const RunOutcome outcome = RunProgram(host, settings);
  EXPECT_EQ(outcome.status, 0);
  ASSERT_EQ(stage, Live) << looks << "\n" << ScreenText(display);
  const Screen live = ScreenNow();
  // The player's own best score is kept as it was; the game went on, and
  // ended, on a directory of its own.
  EXPECT_EQ(binary_run::ReadWhole(dir.run() / "TazelDat.tzl"), before);
  EXPECT_NE(endDirectory, dir.run().string());

  Replay replay;
  std::string error;
  ASSERT_TRUE(replay.Parse(recorder.Text(), "rewound.rec", error)) << error;
  EXPECT_TRUE(replay.Starting().recorded);
  EXPECT_EQ(replay.Starting().bestScore, before);
  TempDir again;
  binary_run::InstallTitle(again);
  VirtualClockHost headless;
  RunSettings replayed;
  replayed.filesDirectory = again.run().string();
  binary_run::WriteWhole(again.run() / "TazelDat.tzl", before);
  replayed.replay = &replay;
  replayed.whenReplayEnds = RecordingLayer::WhenReplayEnds::StopTheRun;
  EXPECT_EQ(RunProgram(headless, replayed).status, 0);
  EXPECT_TRUE(ScreenNow() == live);
  EXPECT_EQ(binary_run::ReadWhole(again.run() / "TazelDat.tzl"), endBest);
}

}  // namespace

namespace {

// Plays a live game into play, rewinds it at its 200th look at the events
// there, and hands every look from the one where the rewound game stands
// paused at its end to `then`, with where it was rewound.
std::function<void(Steered&)> LiveThenRewound(std::function<void(Steered&, const ReplayDeck&, Ticks)> then) {
  auto stage = std::make_shared<int>(0);
  auto looks = std::make_shared<int>(0);
  auto rewoundAt = std::make_shared<Ticks>(-1);
  return [=](Steered& steered) {
    const ReplayDeck* deck = steered.Deck();
    switch (*stage) {
      case 0:
        steered.KeyPressed(0x2C, {" "});
        steered.KeyReleased(0x2C);
        *stage = 1;
        return;
      case 1:
        if (speedFactor == 0) return;
        steered.KeyPressed(0x1E, {"1"});
        steered.KeyReleased(0x1E);
        steered.KeyPressed(0x20, {"3"});
        steered.KeyReleased(0x20);
        *stage = 2;
        return;
      case 2:
        if (++*looks == 200) {
          steered.RewindRequested();
          *stage = 3;
        }
        return;
      case 3:
        if (deck == nullptr || deck->CurrentMode() != ReplayDeck::Mode::Paused) return;
        *rewoundAt = deck->Position();
        *stage = 4;
        [[fallthrough]];
      default:
        then(steered, *deck, *rewoundAt);
    }
  };
}

RunSettings RewindableRun(const TempDir& dir, Recorder& recorder, Steered& host) {
  RunSettings settings;
  settings.filesDirectory = dir.run().string();
  settings.starting = ReadStartingFiles(dir.run().string());
  settings.recorder = &recorder;
  settings.deck = host.AllowRewind();
  settings.rewind = RewindRunSteps();
  return settings;
}

// At the end of a rewound game a seek on stands there: the game is not
// lost, and Space goes on with it from where it was rewound.
TEST(RewindKeyTest, ASeekOnFromWhereTheGameWasRewoundStandsThereAndSpaceGoesOn) {
  const std::vector<std::pair<const char*, std::vector<ReplayDeck::Command>>> seeks = {
      {"on 5 s", {ReplayDeck::Command::Forward5}},
      {"on 30 s", {ReplayDeck::Command::Forward30}},
      {"End, then on 5 s", {ReplayDeck::Command::ToEnd, ReplayDeck::Command::Forward5}},
  };
  for (const auto& [name, commands] : seeks) {
    SCOPED_TRACE(name);
    TempDir dir;
    binary_run::InstallTitle(dir);
    Recorder recorder;
    recorder.OpenInMemory(ReadStartingFiles(dir.run().string()));
    Steered host;
    RunSettings settings = RewindableRun(dir, recorder, host);
    int after = 0;
    bool stood = false;
    host.onLook = LiveThenRewound([&](Steered& steered, const ReplayDeck& deck, Ticks rewoundAt) {
      ++after;
      if (after == 1) {
        for (ReplayDeck::Command command : commands) steered.Steer(command);
      } else if (after == 100) {
        stood = deck.CurrentMode() == ReplayDeck::Mode::Paused && deck.Position() == rewoundAt;
        steered.Steer(ReplayDeck::Command::PauseOrGo);
      } else if (after > 100 && deck.Live() && after == 150) {
        steered.StopRequested();
      }
    });
    const RunOutcome outcome = RunProgram(host, settings);
    EXPECT_TRUE(stood);
    EXPECT_GE(after, 150);
    EXPECT_TRUE(settings.deck->Live());
    EXPECT_TRUE(settings.deck->TakenOver());
    EXPECT_TRUE(outcome.stopped);
  }
}

// The recording of a rewound game stands as the game was played while it
// is watched again (a kill then loses nothing), and a run stopped then is
// recorded as the game was played, not as far as it was watched.
TEST(RewindKeyTest, StoppedWhileWatchedAgainTheRecordingHoldsTheGameAsPlayed) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  const fs::path path = dir.root() / "live.rec";
  Recorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(path.string(), ReadStartingFiles(dir.run().string()), error)) << error;
  Steered host;
  RunSettings settings = RewindableRun(dir, recorder, host);
  std::string played;
  int after = 0;
  bool watched = false;
  host.onLook = LiveThenRewound([&](Steered& steered, const ReplayDeck& deck, Ticks rewoundAt) {
    ++after;
    if (after == 1) {
      played = binary_run::ReadWhole(path);
      steered.Steer(ReplayDeck::Command::ToStart);
    } else if (after == 2) {
      steered.Steer(ReplayDeck::Command::PauseOrGo);
    } else if (deck.CurrentMode() == ReplayDeck::Mode::Playing && deck.Position() > rewoundAt / 2) {
      watched = true;
      EXPECT_EQ(binary_run::ReadWhole(path), played);
      steered.StopRequested();
    }
  });
  RunProgram(host, settings);
  ASSERT_TRUE(watched);
  // The game as played, to where it was rewound.
  EXPECT_EQ(played.substr(played.rfind("quit ")), played.substr(played.find_last_of('\n', played.size() - 2) + 1));
  EXPECT_EQ(binary_run::ReadWhole(path), played);
  EXPECT_EQ(recorder.Text(), played);
}

// A rewound game taken over and played to a new best score keeps it in the
// player's file where it beats the one there, and says where it went; a
// better one there is kept, and that is said too.
TEST(RewindKeyTest, ABestScoreSetAfterTheTakeOverIsKeptWhereItBeatsThePlayers) {
  const std::string champion("Champion       9999      ", 25);
  struct Case {
    const char* name;
    std::optional<std::string> before;
    // Put in the player's file while the game is played on (as a game
    // played before the rewind would have left it); empty: nothing.
    std::string meanwhile;
    bool kept;
  } cases[] = {
      {"no best score", std::nullopt, "", true},
      {"a lower one", std::string("Low            1         ", 25), "", true},
      {"a better one by then", std::nullopt, champion, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    binary_run::InstallTitle(dir);
    const fs::path best = dir.run() / "TazelDat.tzl";
    if (c.before) binary_run::WriteWhole(best, *c.before);
    Recorder recorder;
    recorder.OpenInMemory(ReadStartingFiles(dir.run().string()));
    Steered host;
    RunSettings settings = RewindableRun(dir, recorder, host);
    std::string ended;
    settings.writeEndFiles = [&](const std::string& directory) {
      ended = binary_run::ReadWhole(fs::path(directory) / "TazelDat.tzl");
      return true;
    };
    int live = 0;
    host.onLook = LiveThenRewound([&](Steered& steered, const ReplayDeck& deck, Ticks rewoundAt) {
      if (!deck.Live()) {
        if (deck.CurrentMode() == ReplayDeck::Mode::Paused && deck.Position() == rewoundAt) {
          steered.SteerTo(rewoundAt - kSecond);
        } else if (deck.CurrentMode() == ReplayDeck::Mode::Paused) {
          steered.Steer(ReplayDeck::Command::TakeOver);
        }
        return;
      }
      // "a" held to the wall and the ball's loss, then Enter held for the
      // name and all that follows.
      if (live == 0) steered.KeyPressed(0x04, {"a"});
      if (live == 0 && !c.meanwhile.empty()) binary_run::WriteWhole(best, c.meanwhile);
      if (++live == 3000) steered.KeyPressed(0x28, {"\r"});
    });
    testing::internal::CaptureStderr();
    const RunOutcome outcome = RunProgram(host, settings);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.status, 0);
    ASSERT_GE(live, 3000);
    ASSERT_GE(ended.size(), 25u);
    ASSERT_NE(std::optional<std::string>(ended), c.before);  // the game set a best score of its own
    if (c.kept) {
      EXPECT_EQ(binary_run::ReadWhole(best), ended);
      EXPECT_NE(said.find("set after the rewind is kept in " + best.string()), std::string::npos) << said;
    } else {
      EXPECT_EQ(binary_run::ReadWhole(best), c.meanwhile);
      EXPECT_NE(said.find("set after the rewind is not kept: " + best.string() + " holds a better one (Champion 9999)"),
                std::string::npos)
          << said;
    }
    EXPECT_NE(said.find("a best score it sets is kept in the player's file where it beats the one there"),
              std::string::npos)
        << said;
  }
}

}  // namespace
