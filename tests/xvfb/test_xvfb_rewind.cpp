// The rewind key in the real window, end to end on a virtual X server: a
// live game turned into a paused replay of itself, seeks on from where it
// was rewound, the window closed while it is watched again, and a game
// taken over from it to a new best score.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/binary_run.h"
#include "tests/xvfb/game_screens.h"
#include "tests/xvfb/strip_reader.h"
#include "tests/xvfb/window_driver.h"
#include "tests/xvfb/x_server.h"

namespace {

using namespace xvfb;
using binary_run::ReadWhole;
using binary_run::TempDir;

// A window whose settings name F9 the rewind key, recording to `recording`.
struct Rewindable {
  Rewindable(const TempDir& dir, const fs::path& played, const fs::path& recording)
      : game((Settings(dir), dir.root()), {"--dir", played.string(), "--mute", "--record", recording.string()}) {}
  static void Settings(const TempDir& dir) {
    fs::create_directories(dir.root() / "config" / "quandelmorix");
    binary_run::WriteWhole(dir.root() / "config" / "quandelmorix" / "settings", "rewind-key = F9\n");
  }
  WindowGame game;
};

// From the title into a game at difficulty 3, a few steps in.
void IntoPlay(WindowGame& game) {
  ASSERT_TRUE(game.ShotWhen(TitleShown));
  game.Key("space");
  ASSERT_TRUE(game.ShotWhen(MenuStarted));
  game.Type("1");
  game.Type("3");
  ASSERT_TRUE(game.ShotWhen(Playing));
  for (const char* key : {"d", "a", "d"}) {
    game.Key(key);
    Sleep(0.2);
  }
}

bool AtEnd(const std::string& strip) {
  return Has(strip, "  end  ") && Has(strip, " / ") &&
         Position(strip) == strip.substr(strip.find(" / ") + 3, Position(strip).size());
}

// Seeks on from where the game was rewound stand there (the program went
// on to its end before, and closed the window); closed while the game is
// watched again, the recording holds the game as it was played.
TEST(XvfbRewind, ASeekOnStandsAtTheRewindAndClosingWhileWatchingKeepsTheGame) {
  TempDir dir;
  const fs::path played = StartingDirectory(dir, "played"), recording = dir.root() / "live.rec";
  Rewindable window(dir, played, recording);
  WindowGame& game = window.game;
  IntoPlay(game);
  game.Key("F9");
  std::string strip;
  ASSERT_TRUE(StripWhen(game, false, AtEnd, strip)) << strip << "; the game's error output: " << game.Err();
  const std::string rewoundAt = Position(strip);
  const std::string asPlayed = ReadWhole(recording);
  ASSERT_EQ(binary_run::Lines(asPlayed).back().rfind("quit ", 0), 0u) << asPlayed;

  for (const char* seek : {"Right", "Up", "End Right"}) {
    SCOPED_TRACE(seek);
    game.Key(seek);
    // Well past the moment the program used to end at.
    EXPECT_EQ(game.Wait(1.0, true), -2) << game.Err();
    ASSERT_TRUE(StripWhen(game, false, AtEnd, strip)) << strip;
    EXPECT_EQ(Position(strip), rewoundAt);
  }

  game.Key("Home");
  ASSERT_TRUE(StripWhen(game, false, [](const std::string& s) { return Position(s) == "0:00.00"; }, strip)) << strip;
  game.Key("space");
  ASSERT_TRUE(StripWhen(game, false, [](const std::string& s) { return Has(s, "  1x  ") && Position(s) > "0:01"; },
                        strip))
      << strip;
  // Watched again, the file stands as the game was played.
  EXPECT_EQ(ReadWhole(recording), asPlayed);
  EXPECT_TRUE(AskToClose(game.Window()));
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(ReadWhole(recording), asPlayed);
}

// Taken over, a rewound game says where its best score goes, and one set
// by the player's keys after the take-over reaches the player's file.
TEST(XvfbRewind, ARewoundGameTakenOverSaysWhereItsBestScoreGoesAndKeepsIt) {
  TempDir dir;
  const fs::path played = StartingDirectory(dir, "played"), recording = dir.root() / "live.rec";
  Rewindable window(dir, played, recording);
  WindowGame& game = window.game;
  IntoPlay(game);
  game.Key("F9");
  std::string strip;
  ASSERT_TRUE(StripWhen(game, false, AtEnd, strip)) << strip << "; the game's error output: " << game.Err();
  game.Key("Return");
  ASSERT_TRUE(StripWhen(game, false,
                        [](const std::string& s) { return Has(s, "taken over: a best score beating yours is kept"); },
                        strip))
      << strip;
  ASSERT_TRUE(game.ShotWhen(OhNo, nullptr, 3 * kTimeout));
  game.Key("space");
  ASSERT_TRUE(game.ShotWhen(NameAsked));
  game.Type("Hal");
  game.Key("Return");
  ASSERT_TRUE(game.ShotWhen(Congratulated));
  game.Key("space");
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  const std::string best = ReadWhole(played / "TazelDat.tzl");
  EXPECT_EQ(best.substr(0, 15), "Hal" + std::string(12, ' '));
  const std::string said = game.Err();
  EXPECT_NE(said.find("a best score it sets is kept in the player's file where it beats the one there"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("set after the rewind is kept in " + (played / "TazelDat.tzl").string()), std::string::npos)
      << said;
}

}  // namespace
