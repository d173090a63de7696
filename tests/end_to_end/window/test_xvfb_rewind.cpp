// The rewind key in the real window, end to end on a virtual X server: a
// live game turned into a paused replay of itself, seeks on from where it
// was rewound, the window closed while it is watched again, and a game
// taken over from it to a new best score.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/end_to_end/window/game_screens.h"
#include "tests/end_to_end/window/strip_reader.h"
#include "tests/end_to_end/window/window_driver.h"
#include "tests/end_to_end/window/x_server.h"

namespace {

using namespace xvfb;
using binary_run::ReadWhole;
using binary_run::TempDir;

// A live game played into a game in a window whose settings name F9 the
// rewind key, recording to live.rec, and rewound: it stands paused at its
// end, where it was rewound.
class WindowRewindEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    played_ = StartingDirectory(dir_, "played");
    recording_ = dir_.root() / "live.rec";
    fs::create_directories(dir_.root() / "config" / "quandelmorix");
    binary_run::WriteWhole(dir_.root() / "config" / "quandelmorix" / "settings", "rewind-key = F9\n");
    game_.emplace(dir_.root(), std::vector<std::string>{"--dir", played_.string(), "--mute", "--record",
                                                         recording_.string()});
    IntoPlay(*game_);
    ASSERT_FALSE(HasFatalFailure());
    for (const char* key : {"d", "a", "d"}) {
      game_->Key(key);
      Sleep(0.2);
    }
    game_->Key("F9");
    ASSERT_TRUE(StripWhen(*game_, false, AtEnd, strip_)) << strip_ << "; the game's error output: " << game_->Err();
  }

  TempDir dir_;
  fs::path played_, recording_;
  std::optional<WindowGame> game_;
  std::string strip_;  // as it stands at the end
};

// Seeks on from where the game was rewound stand there (the program went
// on to its end before, and closed the window); closed while the game is
// watched again, the recording holds the game as it was played.
TEST_F(WindowRewindEndToEnd, ASeekOnStandsAtTheRewindAndClosingWhileWatchingKeepsTheGame) {
  WindowGame& game = *game_;
  std::string strip = strip_;
  const std::string rewoundAt = Position(strip);
  const std::string asPlayed = ReadWhole(recording_);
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
  EXPECT_EQ(ReadWhole(recording_), asPlayed);
  EXPECT_TRUE(AskToClose(game.Window()));
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(ReadWhole(recording_), asPlayed);
}

// Taken over, a rewound game says where its best score goes, and one set
// by the player's keys after the take-over reaches the player's file.
TEST_F(WindowRewindEndToEnd, ARewoundGameTakenOverSaysWhereItsBestScoreGoesAndKeepsIt) {
  WindowGame& game = *game_;
  std::string strip;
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
  const std::string best = ReadWhole(played_ / "TazelDat.tzl");
  EXPECT_EQ(best.substr(0, 15), "Hal" + std::string(12, ' '));
  const std::string said = game.Err();
  EXPECT_NE(said.find("a best score it sets is kept in the player's file where it beats the one there"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("set after the rewind is kept in " + (played_ / "TazelDat.tzl").string()), std::string::npos)
      << said;
}

}  // namespace
