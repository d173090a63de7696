// A replay steered in the real window, end to end on a virtual X server:
// the strip read back from the window's pixels letter by letter, a pause
// that holds the screen, a take-over whose recording replays headless to
// the window's end, and a recording whose next key no run can reach.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontends/common/recording/replay_deck.h"
#include "frontends/common/screen/sharp_scaler.h"
#include "frontends/window/window_strip.h"
#include "platform/display.h"
#include "tests/support/binary_run.h"
#include "tests/end_to_end/window/strip_reader.h"
#include "tests/end_to_end/window/window_driver.h"

namespace {

using namespace xvfb;
using binary_run::ReadPng;
using binary_run::ReadWhole;
using binary_run::TempDir;

const fs::path kDemo = fs::path(QX_SOURCE_DIR) / "tests" / "data" / "recordings" / "demo.rec";

fs::path GameDirectory(const TempDir& dir, const std::string& name) {
  fs::path folder = dir.root() / name;
  fs::create_directories(folder);
  fs::copy_file(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx", folder / "Tazels.efx");
  return folder;
}

// --- The strip and a pause --------------------------------------------------------

class WindowReplayStripEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(WindowReplayStripEndToEnd, APausedReplayStaysOnItsScreenAndTheStripSaysWhereItStands) {
  const bool squarePixels = GetParam();
  TempDir dir;
  std::vector<std::string> arguments = {"--dir", GameDirectory(dir, "game").string(), "--mute", "--replay",
                                        kDemo.string()};
  if (squarePixels) arguments.push_back("--square-pixels");
  WindowGame game(dir.root(), arguments);
  std::string strip;
  // Playing at 1x, its length known, the keys listed (the window is wide
  // enough for all of them).
  ASSERT_TRUE(StripWhen(game, squarePixels, [](const std::string& s) { return Has(s, " / ") && Has(s, "  1x  "); },
                        strip))
      << "the strip read: '" << strip << "'; the game's error output: " << game.Err();
  EXPECT_TRUE(Has(strip, ReplayDeck::KeysText())) << strip;
  // Its position moves while it plays, also where the screen stands still.
  std::string later;
  ASSERT_TRUE(StripWhen(game, squarePixels, [&](const std::string& s) { return Position(s) != Position(strip); },
                        later))
      << strip << "; the game's error output: " << game.Err() << "; status " << game.Wait(0.1, true);

  game.Key("space");
  ASSERT_TRUE(StripWhen(game, squarePixels, [](const std::string& s) { return Has(s, "  paused  "); }, strip))
      << strip;
  const Png before = game.Shot();
  Sleep(1.5);
  const Png after = game.Shot();
  EXPECT_TRUE(SamePixels(before, after)) << "the paused replay went on";
  EXPECT_EQ(Position(ReadStrip(game.Grab(), squarePixels)), Position(strip));
  // The screenshot is the game's screen alone: no strip in its bottom rows.
  EXPECT_EQ(ReadStrip(ToRgb(before), true), "");

  game.Key("space");
  ASSERT_TRUE(StripWhen(game, squarePixels, [&](const std::string& s) {
    return Has(s, "  1x  ") && Position(s) != Position(strip);
  }, later)) << later;
  game.Key("ctrl+c");
  EXPECT_EQ(game.Wait(), 0) << game.Err();
}

INSTANTIATE_TEST_SUITE_P(Shapes, WindowReplayStripEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SquarePixelsInTheBorder" : "FourByThreeOverTheScreen");
                         });

// --- Seeking ------------------------------------------------------------------------

// The demo sets the best score: every re-run of it (its length measured
// first, then played from the start) must find the file as the replay
// found it, or it no longer asks for the name and goes astray.
TEST(WindowReplayEndToEnd, AtItsEndAReplayThatSetABestScoreShowsTheScreenItEndedOn) {
  TempDir dir;
  const fs::path played = GameDirectory(dir, "played"), windowText = dir.root() / "window-end.txt";
  const fs::path ends = dir.root() / "ends";
  WindowGame game(dir.root(), {"--dir", played.string(), "--mute", "--replay", kDemo.string(), "--end-text",
                               windowText.string(), "--end-files", ends.string()});
  std::string strip;
  ASSERT_TRUE(StripWhen(game, false, [](const std::string& s) { return Has(s, " / ") && Has(s, "  1x  "); }, strip))
      << strip << "; the game's error output: " << game.Err();
  game.Key("End");
  ASSERT_TRUE(StripWhen(game, false, AtEnd, strip)) << strip << "; the game's error output: " << game.Err();
  game.Key("Home");
  ASSERT_TRUE(StripWhen(game, false, [](const std::string& s) { return Position(s) == "0:00.00"; }, strip))
      << strip << "; the game's error output: " << game.Err();
  game.Key("End");
  ASSERT_TRUE(StripWhen(game, false, AtEnd, strip)) << strip << "; the game's error output: " << game.Err();
  game.Key("ctrl+c");
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(ReadWhole(windowText), ReadWhole(fs::path(QX_SOURCE_DIR) / "tests/data/recordings/demo.end.txt"));
  EXPECT_EQ(ReadWhole(ends / "TazelDat.tzl"),
            ReadWhole(fs::path(QX_SOURCE_DIR) / "tests/data/recordings/demo.TazelDat.tzl"));
  // The replay ran on files of its own.
  EXPECT_FALSE(fs::exists(played / "TazelDat.tzl"));
}

// --- Taking over ------------------------------------------------------------------

TEST(WindowReplayEndToEnd, EndThenEnterTakesOverAndTheNewRecordingReplaysHeadlessToTheWindowsEnd) {
  TempDir dir;
  const fs::path played = GameDirectory(dir, "played"), replayed = GameDirectory(dir, "replayed");
  const fs::path recording = dir.root() / "taken.rec", windowShot = dir.root() / "window-end.png",
                 windowText = dir.root() / "window-end.txt";
  const fs::path windowEnds = dir.root() / "window-ends", headlessEnds = dir.root() / "headless-ends";
  WindowGame game(dir.root(), {"--dir", played.string(), "--mute", "--replay", kDemo.string(), "--record",
                               recording.string(), "--end-shot", windowShot.string(), "--end-text",
                               windowText.string(), "--end-files", windowEnds.string()});
  std::string strip;
  ASSERT_TRUE(StripWhen(game, false, [](const std::string& s) { return Has(s, " / ") && Has(s, "  1x  "); }, strip))
      << strip;
  game.Key("End");
  // At the end, paused: its position its length.
  ASSERT_TRUE(StripWhen(game, false, AtEnd, strip)) << strip;
  const Png atEnd = game.Shot();
  game.Key("Return");
  ASSERT_TRUE(StripWhen(game, false, [](const std::string& s) { return Has(s, "taken over"); }, strip)) << strip;
  // The line goes a few seconds later, while the screen stays.
  ASSERT_TRUE(StripWhen(game, false, [](const std::string& s) { return s.empty(); }, strip)) << strip;
  EXPECT_TRUE(SamePixels(game.Shot(), atEnd));
  // The player's key reaches the game: the congratulation waits for one,
  // then the program ends.
  game.Key("space");
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  const std::vector<std::string> lines = binary_run::Lines(ReadWhole(recording));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back().rfind("quit ", 0), std::string::npos) << "the program ended by itself: " << lines.back();

  const fs::path headlessShot = dir.root() / "headless-end.png", headlessText = dir.root() / "headless-end.txt";
  binary_run::RunResult replay = binary_run::RunBinary(
      TempDir{}, "--headless --replay " + binary_run::Quote(recording.string()) + " --dir " +
                     binary_run::Quote(replayed.string()) + " --end-shot " + binary_run::Quote(headlessShot.string()) +
                     " --end-text " + binary_run::Quote(headlessText.string()) + " --end-files " +
                     binary_run::Quote(headlessEnds.string()));
  EXPECT_EQ(replay.status, 0);
  EXPECT_EQ(replay.errLines, std::vector<std::string>{});
  EXPECT_EQ(ReadWhole(headlessText), ReadWhole(windowText));
  EXPECT_TRUE(SamePixels(ReadPng(headlessShot), ReadPng(windowShot)));
  const std::string best = ReadWhole(windowEnds / "TazelDat.tzl");
  EXPECT_EQ(best.substr(0, 4), "Demo");
  EXPECT_EQ(ReadWhole(headlessEnds / "TazelDat.tzl"), best);
}

// --- A key no run can reach ----------------------------------------------------------

TEST(WindowReplayEndToEnd, ARecordingWhoseNextKeyIsAMillionMillionReadsAwayTakesThePlayersKeys) {
  TempDir dir;
  const fs::path far = dir.root() / "far.rec";
  binary_run::WriteWhole(far, "quandelmorix recording 1\nkey 999999999999 space\n");
  ASSERT_EQ(fs::file_size(far), 48u);
  WindowGame game(dir.root(), {"--dir", GameDirectory(dir, "game").string(), "--mute", "--replay", far.string()});
  game.Window();
  // Past the title by the recorded space, into the menu, which then takes
  // the player's "4" ("Ta ta!") and the key it waits for.
  const auto start = Clock::now();
  ASSERT_TRUE(game.ShotWhen([](const Png& shot) { return shot.palette.size() == 16; }));
  std::printf("the menu %.2f s after the window was up\n", SecondsSince(start));
  game.Type("4");
  Sleep(0.5);
  game.Key("space");
  EXPECT_EQ(game.Wait(), 0) << game.Err();
}

}  // namespace
