// The replay's pace in the real-time host, as a front end sees it: what a
// replay passes while it runs unseen (measuring its length, seeking) is
// never shown, also where the front end asks for the screen itself at its
// looks at the events (the window does, for its strip), and the end of a
// seek shows the screen it reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/binary_run.h"
#include "frontends/common/real_time/real_time_host.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run.h"

namespace {

namespace fs = std::filesystem;
using binary_run::TempDir;

constexpr Ticks kMs = kTicksPerSecond / 1000;

// A front end whose clock moves a millisecond at every reading, so that a
// replay run unseen looks at the events now and then; at every look it
// asks for the screen to be shown.
class PresentingAtLooks : public RealTimeHost {
 public:
  PresentingAtLooks() : RealTimeHost(RealTimeSettings{}, 0) {}
  int unseenLooks = 0;
  int shownUnseen = 0;      // frames shown while the replay ran unseen
  int shownAfterSeek = 0;   // frames shown once the seek asked for ended
  bool seekAsked = false;

 protected:
  Ticks RealTime() const override { return real_ += kMs; }
  void SleepUntil(Ticks moment, bool) override { real_ = std::max(real_, moment); }
  void PumpEvents() override {
    const ReplayDeck& deck = *Deck();
    if (deck.Unseen()) {
      ++unseenLooks;
      PresentIfChanged();
      return;
    }
    if (deck.CurrentMode() == ReplayDeck::Mode::Playing && !seekAsked) {
      SteerTo(deck.Length() / 2);
      seekAsked = true;
    } else if (shownAfterSeek > 0) {
      StopRequested();
    }
  }
  void ShowFrame() override {
    if (Deck() != nullptr && Deck()->Unseen()) {
      ++shownUnseen;
    } else if (seekAsked) {
      ++shownAfterSeek;
    }
  }

 private:
  mutable Ticks real_ = 0;
};

TEST(ReplayPacerTest, AFrontEndsOwnPresentShowsNothingWhileTheReplayRunsUnseen) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  Replay replay;
  std::string error;
  ASSERT_TRUE(replay.Load((fs::path(QX_SOURCE_DIR) / "tests/data/recordings/demo.rec").string(), error)) << error;
  RunSettings settings;
  settings.filesDirectory = dir.run().string();
  settings.scratch = true;
  settings.starting.recorded = true;
  settings.replay = &replay;
  settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;

  PresentingAtLooks host;
  settings.deck = host.SteerReplay();
  RunProgram(host, settings);
  // It measured the replay, ran it to its start and sought its middle,
  // unseen, looking at the events meanwhile.
  EXPECT_TRUE(host.seekAsked);
  EXPECT_GT(host.unseenLooks, 0);
  EXPECT_EQ(host.shownUnseen, 0);
  EXPECT_GT(host.shownAfterSeek, 0);
}

}  // namespace
