// The game's watch points as the host sees them (Host::GameStarted and
// Host::GameLost): a game's start once its difficulty is chosen and before
// anything of it is drawn, its loss before "OH NO!" and its tune with the
// score and level final, each once and in that order; nothing where no
// game is played. In process on the game's own procedures, and through
// whole replays run by the recording layer, which passes them on to the
// front end's host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "frontends/common/clocks/virtual_clock.h"
#include "frontends/common/files/game_directory.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run.h"
#include "game/game_state.h"
#include "game/setup.h"
#include "platform/display.h"
#include "platform/screen_image.h"
#include "tests/support/binary_run.h"
#include "tests/support/test_host.h"
#include "tests/support/replay_run.h"

namespace {

namespace fs = std::filesystem;

// What a watch point found when it came.
struct Seen {
  std::string what;  // "started" or "lost"
  std::string difficulty;
  float score = 0;
  float level = 0;
  Ticks at = 0;
  bool ohNo = false;       // "OH NO!" already on the screen
  std::size_t queued = 0;  // items queued for the speaker so far
  std::size_t tones = 0;   // of them, tones
};

struct GameStopped {};

// The unit tests' host, watching; after the loss every key the program
// waits for is Enter ("OH NO!"'s, the end of a best score's name, the last
// one). `stopAtFrame` > 0 stops the game at the start of that frame.
class WatchingHost : public TestHost {
 public:
  std::vector<Seen> seen;
  int stopAtFrame = 0;
  int frames = 0;

  void GameStarted() override { Note("started"); }
  void GameLost() override { Note("lost"); }
  void KeyboardEmpty(KeySink& typeAhead) override {
    TestHost::KeyboardEmpty(typeAhead);
    if (!seen.empty() && seen.back().what == "lost") typeAhead.Enter("\r");
  }
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override {
    TestHost::SpeakerQueued(start, item);
    // Each frame of play begins with its silent rest.
    if (item.frequency == 0 && stopAtFrame > 0 && ++frames == stopAtFrame) throw GameStopped{};
  }

 private:
  void Note(const char* what) {
    const auto tones =
        std::count_if(queued.begin(), queued.end(), [](const auto& item) { return item.second.frequency != 0; });
    seen.push_back({what, difficultyKey, score, level, now, ScreenText(display).find("OH NO!") != std::string::npos,
                    queued.size(), static_cast<std::size_t>(tones)});
  }
};

class GameWatchTest : public FilesDirectoryTest {
 protected:
  WatchingHost watching;

  void SetUp() override {
    FilesDirectoryTest::SetUp();
    SetHost(&watching);
    ResetGameState();
  }
  void TearDown() override {
    FilesDirectoryTest::TearDown();
    ResetGameState();
  }
  // A game on difficulty 3 as the menu leaves it, paced as at noon, played
  // by nobody: the ball goes where the slabs take it.
  void Play() {
    cheatFlag = "no";
    speedFactor = 0.5f;
    nextLevelScore = levelScoreStep = 500;
    difficultyBonus = 3;
    difficultyKey = "3";
    StartGame();
  }
};

TEST_F(GameWatchTest, AGameIsSeenToStartAndThenToBeLostWithItsFinalScoreAndLevel) {
  EXPECT_PROGRAM_EXIT(Play(), 0);
  ASSERT_EQ(watching.seen.size(), 2u);
  const Seen& started = watching.seen[0];
  const Seen& lost = watching.seen[1];
  EXPECT_EQ(started.what, "started");
  EXPECT_EQ(started.difficulty, "3");
  EXPECT_EQ(started.at, 0);
  EXPECT_EQ(started.queued, 0u);  // before the first frame's rest
  EXPECT_EQ(lost.what, "lost");
  EXPECT_EQ(lost.difficulty, "3");
  EXPECT_GT(lost.at, started.at);
  // Seen before "OH NO!" and its tune, with what the banners then show.
  EXPECT_FALSE(lost.ohNo);
  EXPECT_EQ(lost.tones, 0u);
  EXPECT_GT(lost.queued, 0u);
  EXPECT_GT(lost.score, 0);
  EXPECT_EQ(lost.score, score);
  EXPECT_EQ(lost.level, level);
  // The rest of the game over ran, unseen: the tune, the banners, the new
  // best score and its name.
  EXPECT_GT(watching.queued.size() - lost.queued, 0u);
  EXPECT_NE(Contents(kBestScoreFileName), "");
}

TEST_F(GameWatchTest, AGameStoppedInPlayIsSeenStartedOnly) {
  for (const int frames : {1, 40}) {
    SCOPED_TRACE(frames);
    watching.seen.clear();
    watching.frames = 0;
    watching.stopAtFrame = frames;
    ResetPlatform();
    ResetGameState();
    EXPECT_THROW(Play(), GameStopped);
    EXPECT_EQ(watching.frames, frames);
    ASSERT_EQ(watching.seen.size(), 1u);
    EXPECT_EQ(watching.seen[0].what, "started");
    EXPECT_EQ(watching.seen[0].difficulty, "3");
  }
}

// A host on the virtual clock that watches, under the recording layer.
class WatchingClock : public VirtualClockHost {
 public:
  std::vector<Seen> seen;
  void GameStarted() override { Note("started"); }
  void GameLost() override { Note("lost"); }

 private:
  void Note(const char* what) { seen.push_back({what, difficultyKey, score, level, now, false, 0, 0}); }
};

TEST(GameWatchReplayTest, WholeReplaysAreSeenThroughTheRecordingLayerOnceAGameAndOnlyThen) {
  struct Case {
    const char* recording;  // in tests/data/recordings
    const char* difficulty;  // none: no game is played
    float score;
    float level;
    Ticks playHundredths;  // from the start to the loss
  } cases[] = {
      {"corpus/01-menu.rec", nullptr, 0, 0, 0},         // the menu left
      {"corpus/05-leave.rec", nullptr, 0, 0, 0},        // the program left from the menu
      {"corpus/10-difficulty.rec", nullptr, 0, 0, 0},   // the difficulty list left
      {"demo.rec", "3", 436, 1, 612},
      {"corpus/11-best.rec", "5", 580, 2, 266},
      {"corpus/14-best.rec", "5", 1644, 13, 271},
      {"corpus/15-best.rec", "1", 0, 1, 601},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording);
    binary_run::TempDir dir;
    binary_run::InstallTitle(dir);
    Replay replay;
    std::string error;
    ASSERT_TRUE(replay.Load((fs::path(QX_SOURCE_DIR) / "tests/data/recordings" / c.recording).string(), error))
        << error;
    WatchingClock host;
    ReplayToItsStop(host, dir.run().string(), replay);
    ResetGameState();
    if (c.difficulty == nullptr) {
      EXPECT_TRUE(host.seen.empty()) << host.seen.front().what;
      continue;
    }
    ASSERT_EQ(host.seen.size(), 2u);
    EXPECT_EQ(host.seen[0].what, "started");
    EXPECT_EQ(host.seen[0].difficulty, c.difficulty);
    EXPECT_EQ(host.seen[1].what, "lost");
    EXPECT_EQ(host.seen[1].score, c.score);
    EXPECT_EQ(host.seen[1].level, c.level);
    EXPECT_EQ((host.seen[1].at - host.seen[0].at) / kTicksPerHundredth, c.playHundredths);
  }
}

}  // namespace
