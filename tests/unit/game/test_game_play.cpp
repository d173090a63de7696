// The play loop in process, frame by frame: its kept quirks. The real
// binary's games are in tests/end_to_end/headless/test_game_play.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "game/game_state.h"
#include "game/setup.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/screen_image.h"
#include "tests/support/test_host.h"

namespace {

// Behaviours of the play loop that look like bugs and are kept on purpose:
// each follows from doing the frame's steps exactly, and each is pinned here
// so that nobody "fixes" it.

// Ends a game from inside a frame.
struct GameStopped {};

// Counts the frames by the silent rest each frame's Pause queues, and lets a
// test act at the start of frame n (after its pause, before anything else).
class FrameHost : public TestHost {
 public:
  std::function<void(int)> atFrame;
  int frames = 0;
  bool lost = false;
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override {
    TestHost::SpeakerQueued(start, item);
    if (item.frequency != 0) {  // the game over's tune
      lost = true;
      throw GameStopped{};
    }
    atFrame(++frames);
  }
};

class PlayQuirksTest : public ::testing::Test {
 protected:
  FrameHost host;
  void SetUp() override {
    SetHost(&host);
    ResetPlatform();
    ResetGameState();
  }
  void TearDown() override {
    ResetGameState();
    ResetPlatform();
    SetHost(nullptr);
  }
  // A game on difficulty 3 (the first with a score), paced as at noon.
  void Play(bool cheat) {
    cheatFlag = cheat ? "yes" : "no";
    speedFactor = 0.5f;
    nextLevelScore = levelScoreStep = 500;
    difficultyBonus = 3;
    try {
      StartGame();
    } catch (const GameStopped&) {
    }
  }
  static std::vector<std::string> TextRows() {
    std::vector<std::string> rows;
    std::istringstream in(ScreenText(display));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
};

// Pushed far enough down with the cheat, the ball is held at 120: every frame
// restarts after the slab step, so it neither rides nor falls nor meets the
// floor, the score stands still and the game has no end.
TEST_F(PlayQuirksTest, TheBallHeldAt120HasNoEnd) {
  float scoreWhenHeld = -1;
  int notHeld = 0;
  host.atFrame = [&](int frame) {
    if (frame <= 6) PushKey("K");
    if (frame == 20) scoreWhenHeld = score;
    if (frame > 20 && ballY != 120) ++notHeld;
    if (frame == 2000) throw GameStopped{};
  };
  Play(true);
  EXPECT_FALSE(host.lost);
  EXPECT_EQ(notHeld, 0);
  EXPECT_EQ(host.frames, 2000);
  EXPECT_EQ(score, scoreWhenHeld);
}

// The cheat message is printed in the solid brown inside the field: its
// letters hold up a falling ball like a slab would, and its opaque cells
// wipe out the left wall's pixels behind them.
TEST_F(PlayQuirksTest, TheCheatMessageHoldsUpTheBallAndCutsTheWall) {
  std::vector<float> heights;
  host.atFrame = [&](int frame) {
    if (frame == 1) PushKey("K");
    if (frame >= 30 && frame <= 55) heights.push_back(ballY);
    if (frame == 56) throw GameStopped{};
  };
  Play(false);
  // Unhindered, the ball would be below y = 60 by frame 55; it stands on the
  // letters of row 6 (y = 40 to 47) instead.
  for (const float y : heights) {
    EXPECT_GE(y + 12, 36);
    EXPECT_LE(y + 12, 47);
  }
  EXPECT_EQ(TextRows()[5].substr(0, 18), "CHEATING IS BAD!!!");
  int wallLeft = 0;
  for (int y = 40; y <= 47; ++y) wallLeft += GetPixel(1, static_cast<float>(y)) == 15;
  EXPECT_EQ(wallLeft, 0);
  EXPECT_EQ(GetPixel(1, 39), 15);
  EXPECT_EQ(GetPixel(1, 48), 15);
}

// A score text longer than the six columns left on row 4 starts on row 5,
// column 1, inside the field, in white: printed there every frame.
TEST_F(PlayQuirksTest, AScoreOfSevenCharactersIsPrintedInsideTheField) {
  host.atFrame = [&](int frame) {
    if (frame == 3) {
      score = 99999;
      nextLevelScore = 1e9f;  // no level-up gains in between
    }
    if (frame == 6) throw GameStopped{};
  };
  Play(false);
  const std::vector<std::string> rows = TextRows();
  // Frame 3 printed " 99999" on row 4 and then fell (+4) to 100003; frames
  // 4 and 5 printed their scores at the field's top left.
  EXPECT_EQ(rows[3].substr(34, 6), " 99999");
  EXPECT_EQ(rows[4].substr(0, 7), " 100007");
  int white = 0;
  for (int y = 32; y < 40; ++y) {
    for (int x = 8; x < 56; ++x) white += GetPixel(static_cast<float>(x), static_cast<float>(y)) == 15;
  }
  EXPECT_GT(white, 0);
}

}  // namespace
