// What a recording proves, in process: the page's one line of it, and runs
// that start from power-on however many one process makes. --verify run
// as a program is in tests/end_to_end/headless/test_verify.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run.h"
#include "frontends/common/run/verify.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "tests/support/binary_run.h"
#include "tests/support/recording_data.h"
#include "tests/support/replay_run.h"

namespace {

namespace fs = std::filesystem;
using namespace binary_run;

// The page's one line: the best record's name when the game set it.
TEST(VerifyResultLineTest, NamesThePlayerOnlyWhenTheGameSetTheRecord) {
  const Ticks seventyTwo = 72 * kTicksPerSecond + 34 * kTicksPerHundredth;
  struct Case {
    VerifyResult result;
    const char* line;
  } cases[] = {
      {{{{"5", 580, 2, seventyTwo, true, true}}, true, "Win", 580, {}, 0, {}}, "Win, 580 at difficulty 5, 1:12 of play"},
      {{{{"5", 580, 2, seventyTwo, true, false}}, true, "Champion", 9999, {}, 0, {}}, "580 at difficulty 5, 1:12 of play"},
      {{{{"3", 120, 1, 40 * kTicksPerSecond, false, false}}, false, "", 0, {}, 0, {}}, "still in play at 120, difficulty 3, 0:40 of play"},
      {{{}, true, "Demo", 436, {}, 0, {}}, "no game played"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultLine(c.result), c.line);
  EXPECT_EQ(PlayTimeText(seventyTwo), "1:12.34");
  EXPECT_EQ(PlayTimeText(61 * 60 * kTicksPerSecond + 5 * kTicksPerHundredth), "61:00.05");
}

// One process, several runs: each starts from power-on, so the same
// recording proves the same game every time, whatever ran before it (the
// difficulty's bonus is added to, not set, when a game starts).
TEST(VerifyTest, EveryRunStartsFromPowerOn) {
  const ReplaySources sources{std::nullopt, (fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx").string(), true};
  const std::string demo = ReadWhole(kRecordings / "demo.rec");
  const std::string other = ReadWhole(kRecordings / "corpus" / "14-best.rec");
  std::string first, error;
  for (int round = 0; round < 3; ++round) {
    VerifyResult result;
    ASSERT_EQ(VerifyRecording(demo, "demo.rec", sources, result, error), VerifyStatus::Verified) << error;
    if (round == 0) first = VerifyText(result);
    EXPECT_EQ(VerifyText(result), first);
    ASSERT_EQ(VerifyRecording(other, "14-best.rec", sources, result, error), VerifyStatus::Verified) << error;
    ASSERT_EQ(result.games.size(), 1u);
    EXPECT_EQ(result.games[0].score, 1644);
  }

  // The same of RunProgram itself: the demo replayed twice leaves its
  // best-score file both times.
  for (int round = 0; round < 2; ++round) {
    TempDir dir;
    InstallTitle(dir);
    Replay replay;
    ASSERT_TRUE(replay.Parse(demo, "demo.rec", error)) << error;
    VirtualClockHost host;
    EXPECT_EQ(ReplayToItsStop(host, dir.run().string(), replay).status, 0);
    EXPECT_EQ(ReadWhole(dir.run() / "TazelDat.tzl"), ReadWhole(kRecordings / "demo.TazelDat.tzl")) << "round " << round;
  }
}

}  // namespace
