// The start-up: the calibration's result from its two clock readings, and
// the keys read while it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "game/game_state.h"
#include "platform/keyboard.h"
#include "tests/support/test_host.h"

namespace {

TEST(CalibrationTest, TheRatioOfTheTwoReadingsAndMidnight) {
  struct Case {
    float start, end, expected;
    const char* what;
  };
  const Case cases[] = {
      {43200, 43200, 0.5f, "equal readings"},
      {43200, 43201, static_cast<float>(43200.0 / 86402.0), "one second at noon"},
      {21600, 21610, static_cast<float>(21600.0 / 43220.0), "ten seconds from six in the morning"},
      {0.5f, 1.5f, static_cast<float>(0.5 / 3.0), "just after midnight: kept as the formula gives it"},
      {86399.5f, 0.5f, 0.5f, "across midnight"},
      {86399.99f, 0, 0.5f, "ending exactly at midnight"},
      {0, 0, 0.5f, "both at midnight"},
  };
  for (const Case& c : cases) EXPECT_EQ(CalibrationResult(c.start, c.end), c.expected) << c.what;
  EXPECT_NEAR(CalibrationResult(21600, 21610), 0.49977f, 0.00001f);
}

class StartUpTest : public FilesDirectoryTest {
 protected:
  void SetUp() override {
    FilesDirectoryTest::SetUp();
    ResetGameState();
    std::filesystem::copy_file(std::filesystem::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx", dir / "Tazels.efx");
  }
  void TearDown() override {
    ResetGameState();
    FilesDirectoryTest::TearDown();
  }
  // The title's key at 1 s, then `keys` every 0.1 s from 1.1 s: inside the
  // calibration, which takes one second of polls.
  void RunWithKeys(const std::vector<std::string>& keys) {
    host.KeyAt(kTicksPerSecond, "\r");
    Ticks at = kTicksPerSecond + kTicksPerSecond / 10;
    for (const std::string& key : keys) {
      host.KeyAt(at, key);
      at += kTicksPerSecond / 10;
    }
    StartUp();
  }
};

TEST_F(StartUpTest, OnlyTheExactCheatKeyReadDuringTheCalibrationCounts) {
  const std::string cheat = kCheatKey;
  ASSERT_EQ(cheat.size(), 1u);
  ASSERT_TRUE(cheat[0] >= 'a' && cheat[0] <= 'z');
  const std::string capital(1, static_cast<char>(cheat[0] - 'a' + 'A'));
  struct Case {
    std::vector<std::string> keys;
    const char* expected;
  };
  const Case cases[] = {
      {{"1", cheat, "4"}, "yes"},
      {{cheat, cheat}, "yes"},
      {{capital}, "no"},
      {{std::string(1, '\0') + cheat}, "no"},  // an extended key
      {{"4", "1", "2"}, "no"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    RunWithKeys(c.keys);
    EXPECT_EQ(cheatFlag, c.expected) << c.keys.size() << " keys, first " << c.keys[0];
    // Every key typed during the calibration was read there: none is left
    // for the menu.
    EXPECT_EQ(TypeAheadCount(), 0);
  }
}

TEST_F(StartUpTest, TheTitlesKeyIsNotSeenByTheCalibration) {
  host.KeyAt(kTicksPerSecond, kCheatKey);
  StartUp();
  EXPECT_EQ(cheatFlag, "no");
}

TEST_F(StartUpTest, StartValuesAndTheResultOfOneSecondAtNoon) {
  slabX[0] = 7;
  slabY[0] = 8;
  for (int i = 1; i <= 100; ++i) slabX[i] = slabY[i] = 3;
  nextLevelScore = levelScoreStep = 9;
  RunWithKeys({});
  EXPECT_EQ(slabX[0], 7);
  EXPECT_EQ(slabY[0], 8);
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(slabX[i] == 0 && slabY[i] == 0) << i;
  EXPECT_EQ(nextLevelScore, 0);
  EXPECT_EQ(levelScoreStep, 0);
  // The calibration is 100000 empty polls of 10 us here: it starts at
  // 12:00:01.00 and ends at 12:00:02.00.
  EXPECT_EQ(speedFactor, static_cast<float>(43201.0 / (43202.0 * 2)));
}

TEST_F(StartUpTest, ACalibrationAcrossMidnightPacesLikeTheQuickestSameDayLoop) {
  host.SetStartHundredths(8'640'000 - 150);  // 23:59:58.50: the calibration runs from 23:59:59.50
  RunWithKeys({});
  EXPECT_EQ(speedFactor, 0.5f);
}

}  // namespace
