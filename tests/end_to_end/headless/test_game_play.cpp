// The game as played in the real binary: the field as set up, the ball's
// moves, riding, deaths, level-ups, the difficulty's score gains and the
// cheat controls. Each run goes title key, calibration, menu "1", a
// difficulty key, then one key per frame at the frames' virtual times.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "platform/random.h"
#include "tests/support/binary_run.h"

namespace {

using namespace binary_run;

// Virtual time of the runs. The title key comes at 0 and the calibration's
// 100000 empty polls take 1 s. The menu and the difficulty list make 25
// Pause(1) of 33 speaker periods each, every one waiting for the last; the
// first frame's pause waits for the 25th. Each frame rests 16 periods.
constexpr double kPeriod = 2048 / 1193182.0;
constexpr double kMenuRest = 33 * kPeriod;
constexpr double kFrame = 16 * kPeriod;
constexpr double kFirstFrame = 1.0 + 25 * kMenuRest;

constexpr int kWhite = 15, kBrown = 6, kRed = 4, kLightRed = 12;

// Clocks whose slab layouts suit a scenario (found by playing them).
constexpr const char* kNoon = "12:00:00.00";
// The ball falls from the left limit onto the wall, and has a clear way to
// the right limit.
constexpr const char* kOpenSides = "12:00:00.04";
// The ball's column x = 100 to 112 lies in a gap of the slab row: it falls
// alone to the floor line, or hovers at the top while the row passes.
constexpr const char* kGap = "12:00:01.19";

struct Play {
  const char* clock = kNoon;
  char difficulty = '1';
  bool cheat = false;
  std::map<int, std::string> keys;  // frame -> key name
  std::set<int> shots;              // the screen after these frames (0: as set up)
};

// The key is typed in the rest before its frame, so that frame reads it; the
// screen after frame n is taken in the rest that follows it.
double KeyTime(int frame) { return kFirstFrame + (frame - 1.5) * kFrame; }
double ShotTime(int frame) { return kFirstFrame + (frame - 0.5) * kFrame; }

std::string PlayScript(const Play& play) {
  std::vector<std::pair<double, std::string>> events;
  if (play.cheat) events.emplace_back(0.5, std::string("key ") + kCheatKey);
  events.emplace_back(1.0 + kMenuRest / 2, "key 1");
  events.emplace_back(1.0 + kMenuRest / 2, std::string("key ") + play.difficulty);
  for (const auto& [frame, key] : play.keys) events.emplace_back(KeyTime(frame), "key " + key);
  for (int frame : play.shots) {
    const std::string name = "f" + std::to_string(frame);
    events.emplace_back(ShotTime(frame), "shot " + name + ".png");
    events.emplace_back(ShotTime(frame), "text " + name + ".txt");
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::ostringstream script;
  script << std::fixed << std::setprecision(9) << "clock " << play.clock << "\nkey space\n";
  double now = 0;
  for (const auto& [at, command] : events) {
    if (at > now) script << "wait " << at - now << "\n";
    now = std::max(now, at);
    script << command << "\n";
  }
  return script.str();
}

// The text cells of one row (UTF-8 characters, one per column).
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  for (char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !cells.empty()) {
      cells.back() += c;
    } else {
      cells.emplace_back(1, c);
    }
  }
  return cells;
}

struct Ball {
  int x = -1, y = -1;
  int lightRed = 0;  // the disc's 52 light-red pixels when it is whole
};

// The ball by its light-red body, which starts two pixels in from the
// picture's corner (its red rim may lie over a wall).
Ball FindBall(const Png& shot) {
  Ball ball;
  int left = 320, top = 200;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 250; ++x) {
      if (shot.At(x, y) != kLightRed) continue;
      ++ball.lightRed;
      left = std::min(left, x);
      top = std::min(top, y);
    }
  }
  if (ball.lightRed > 0) ball = {left - 2, top - 2, ball.lightRed};
  return ball;
}

class Game {
 public:
  explicit Game(const Play& play) {
    InstallTitle(dir_);
    run_ = RunScript(dir_, PlayScript(play));
  }
  const RunResult& run() const { return run_; }
  // A missing shot (the run ended before it) fails and reads as black.
  Png Shot(int frame) const {
    Png shot = ReadPng(dir_.run() / ("f" + std::to_string(frame) + ".png"));
    if (!shot.ok || shot.width != 320 || shot.height != 200) {
      ADD_FAILURE() << "no screen after frame " << frame;
      shot.width = 320;
      shot.height = 200;
      shot.pixels.assign(320 * 200, 0);
    }
    return shot;
  }
  // Columns `column` to `column` + `count` - 1 of a text row, from 1.
  std::string Text(int frame, int row, int column, int count) const {
    const std::vector<std::string> rows = Lines(ReadWhole(dir_.run() / ("f" + std::to_string(frame) + ".txt")));
    if (rows.size() < static_cast<std::size_t>(row)) return "(no row " + std::to_string(row) + ")";
    const std::vector<std::string> cells = Cells(rows[row - 1]);
    std::string text;
    for (int c = column; c < column + count && c <= static_cast<int>(cells.size()); ++c) text += cells[c - 1];
    return text;
  }
  // The score and level values as shown beside the field.
  std::string Score(int frame) const { return Trim(Text(frame, 4, 35, 6)); }
  std::string Level(int frame) const { return Trim(Text(frame, 6, 35, 6)); }

 private:
  static std::string Trim(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }
  TempDir dir_;
  RunResult run_;
};

std::string Shown(int value) { return " " + std::to_string(value); }

bool SameField(const Png& a, const Png& b) { return a.ok && b.ok && a.pixels == b.pixels; }

// Whether any pixel from x = `left` to `right` of row y has `colour`.
bool HasColour(const Png& shot, int left, int right, int y, int colour) {
  for (int x = left; x <= right; ++x) {
    if (shot.At(x, y) == colour) return true;
  }
  return false;
}

// Whether the whole width between the walls of row y is white.
bool WhiteLine(const Png& shot, int y) {
  for (int x = 1; x <= 250; ++x) {
    if (shot.At(x, y) != kWhite) return false;
  }
  return true;
}

// The field as the set-up draws it, with the slabs at `slabY` and the ball
// at (ballX, ballY): all pictures are put by exclusive-or.
std::vector<std::uint8_t> ExpectedField(const std::array<int, 10>& slabX, int slabY, int ballX, int ballY) {
  static const char* const kBall[12] = {
      "............", "....rrrr....", "...rLLLLr...", "..rLLLLLLr..", ".rLLLLLLLLr.", ".rLLLLLLLLr.",
      ".rLLLLLLLLr.", ".rLLLLLLLLr.", "..rLLLLLLr..", "...rLLLLr...", "....rrrr....", "............",
  };
  std::vector<std::uint8_t> field(320 * 200, 0);
  auto at = [&](int x, int y) -> std::uint8_t& { return field[static_cast<std::size_t>(y) * 320 + x]; };
  for (int x = 1; x <= 250; ++x) {
    at(x, 132) = kWhite;
    for (int y = 133; y <= 182; ++y) at(x, y) = kBrown;
  }
  for (int y = 1; y <= 132; ++y) at(1, y) = at(250, y) = kWhite;
  for (int left : slabX) {
    for (int y = slabY + 1; y <= slabY + 10; ++y) {
      for (int x = left + 1; x <= left + 30; ++x) at(x, y) ^= kBrown;
    }
  }
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const char c = kBall[y][x];
      at(ballX + x, ballY + y) ^= c == 'r' ? kRed : c == 'L' ? kLightRed : 0;
    }
  }
  return field;
}

// The first mismatch between a shot and an expected field, left of x = 260
// (the score and level texts stand further right), or "" when they agree.
std::string FieldMismatch(const Png& shot, const std::vector<std::uint8_t>& field) {
  if (!shot.ok) return "no shot";
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 260; ++x) {
      if (shot.At(x, y) != field[static_cast<std::size_t>(y) * 320 + x]) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(shot.At(x, y)) + ", not " +
               std::to_string(field[static_cast<std::size_t>(y) * 320 + x]);
      }
    }
  }
  return "";
}

TEST(GamePlayEndToEnd, TheFieldAsSetUpAndAfterTheFirstFrame) {
  // The slabs' x come from the generator seeded with the start clock, after
  // the menu's six colour draws, one draw per slab.
  ResetRandom();
  SeedRandom(43200.0f);  // Clock() at 12:00:00.00
  for (int i = 0; i < 6; ++i) Random();
  std::array<int, 10> slabX{};
  for (int& x : slabX) x = static_cast<int>(std::floor(Random() * 211)) + 1;
  ResetRandom();

  Play play;
  play.difficulty = '3';
  play.shots = {0, 1};
  Game game(play);
  ASSERT_EQ(game.run().status, 0);
  const Png setUp = game.Shot(0);
  EXPECT_EQ(FieldMismatch(setUp, ExpectedField(slabX, 112, 100, 10)), "");
  // Nothing beside the field before the first frame: its first texts are
  // the labels.
  for (int y = 0; y < 200; ++y) {
    for (int x = 260; x < 320; ++x) ASSERT_EQ(setUp.At(x, y), 0) << x << ", " << y;
  }
  // The first frame lifts every slab by one and lets the ball fall by one.
  EXPECT_EQ(FieldMismatch(game.Shot(1), ExpectedField(slabX, 111, 100, 11)), "");
  EXPECT_EQ(game.Text(1, 3, 35, 5), "SCORE");
  EXPECT_EQ(game.Text(1, 5, 35, 5), "LEVEL");
  EXPECT_EQ(game.Score(1), " 0");
  EXPECT_EQ(game.Level(1), " 1");
}

TEST(GamePlayEndToEnd, TheBallStopsAtTheLimitsAndAtABrownSide) {
  struct Case {
    const char* clock;
    std::string key;
    int presses;  // frames until the ball is held, each one with the key
    int heldX, heldY;
    const char* what;
  };
  const Case cases[] = {
      {kNoon, "a", 50, 0, 50, "the left limit (riding a slab there)"},
      {kOpenSides, "d", 68, 236, 68, "the right limit"},
      // Riding the edge of a slab in the ride test's 13th column.
      {kNoon, "d", 48, 196, 56, "a slab's brown side in the column beyond the ball"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int step = c.key == "a" ? -2 : 2;
    ASSERT_EQ(100 + step * c.presses, c.heldX);
    Play play;
    play.clock = c.clock;
    play.difficulty = '5';
    for (int frame = 1; frame <= c.presses + 2; ++frame) play.keys[frame] = c.key;
    play.shots = {c.presses - 1, c.presses, c.presses + 1, c.presses + 2};
    Game game(play);
    ASSERT_EQ(game.run().status, 0);
    EXPECT_EQ(FindBall(game.Shot(c.presses - 1)).x, c.heldX - step);
    const Png held = game.Shot(c.presses);
    const Ball ball = FindBall(held);
    EXPECT_EQ(ball.x, c.heldX);
    EXPECT_EQ(ball.y, c.heldY);
    EXPECT_EQ(ball.lightRed, 52);
    // A refused key restarts the frame at once: no slab moves and the ball
    // neither rides nor falls.
    EXPECT_TRUE(SameField(game.Shot(c.presses + 1), held));
    EXPECT_TRUE(SameField(game.Shot(c.presses + 2), held));
  }
}

TEST(GamePlayEndToEnd, ABallOnASlabRisesWithItAndScoresNothing) {
  // Left alone, the ball falls onto a slab and rides it. Slab and ball close
  // in by two rows a frame, so the slab's top ends a frame 12 or 13 rows
  // below the ball's top, whichever the parity of their first gap gives.
  struct Case {
    const char* clock;
    int lastFall;  // the frame of the ball's last fall
    int under;
    const char* what;
  };
  const Case cases[] = {
      {kNoon, 45, 13, "on the row of slabs from the ground"},
      {"12:00:00.10", 109, 12, "on a slab come back from below, just above the floor line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Play play;
    play.clock = c.clock;
    play.difficulty = '3';  // 4 points a falling frame
    for (int frame = c.lastFall - 2; frame <= c.lastFall + 6; ++frame) play.shots.insert(frame);
    Game game(play);
    ASSERT_EQ(game.run().status, 0);
    for (int frame : play.shots) {
      SCOPED_TRACE("after frame " + std::to_string(frame));
      const Png shot = game.Shot(frame);
      const Ball ball = FindBall(shot);
      const int falls = std::min(frame, c.lastFall);
      EXPECT_EQ(ball.x, 100);
      EXPECT_EQ(ball.y, 10 + falls - (frame - falls));
      // The score shown in a frame is the one before its own fall.
      EXPECT_EQ(game.Score(frame), Shown(4 * std::min(frame - 1, c.lastFall)));
      if (frame <= c.lastFall) continue;
      int top = ball.y + 11;  // the ball's transparent bottom row shows what lies there
      while (top < 200 && !HasColour(shot, ball.x, ball.x + 12, top, kBrown)) ++top;
      EXPECT_EQ(top - ball.y, c.under) << "the slab's top under the ball";
    }
  }
}

TEST(GamePlayEndToEnd, TheBallIsLostOverAFrozenField) {
  struct Case {
    const char* clock;
    std::string key;  // pressed in every frame up to the death, if any
    int death;        // the frame of the loss
    int x, y;         // the ball's place then
    bool onWhite;     // lost in the floor test, not the top test
    const char* what;
  };
  const Case cases[] = {
      {kGap, "", 110, 100, 119, true, "on the floor line"},
      {kOpenSides, "a", 50, 0, 59, true, "on the left wall, just reached at x = 0"},
      {kNoon, "", 96, 100, 5, false, "carried up to the top by a slab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Play play;
    play.clock = c.clock;
    if (!c.key.empty()) {
      for (int frame = 1; frame <= c.death; ++frame) play.keys[frame] = c.key;
    }
    play.shots = {c.death - 1, c.death, c.death + 40};
    Game game(play);
    ASSERT_EQ(game.run().status, 0);
    EXPECT_NE(game.Text(c.death - 1, 10, 15, 6), "OH NO!");
    const Png lost = game.Shot(c.death);
    const Ball ball = FindBall(lost);
    EXPECT_EQ(ball.x, c.x);
    EXPECT_EQ(ball.y, c.y);
    EXPECT_EQ(HasColour(lost, c.x, c.x + 12, c.y + 13, kWhite), c.onWhite) << "white in the second row below the ball";
    EXPECT_EQ(game.Text(c.death, 10, 15, 6), "OH NO!");
    // The tune and the wait for a key that follow leave the field as it was.
    EXPECT_TRUE(SameField(game.Shot(c.death + 40), lost));
  }
}

TEST(GamePlayEndToEnd, TheDifficultySetsTheScoreGainsAndLevelUpsDrawNewLines) {
  struct Case {
    char difficulty;
    int fallGain, levelGain, levelStep;
  };
  const Case cases[] = {
      {'1', 0, 0, 1000}, {'2', 0, 0, 750}, {'3', 4, 15, 500}, {'4', 7, 25, 250}, {'5', 12, 40, 100},
  };
  constexpr int kFrames = 130;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("difficulty ") + c.difficulty);
    // Every frame must be a falling frame, more of them (125 for difficulty
    // 3) than a fall from the top to the floor gives: with the cheat, "J" in
    // every other frame keeps the ball hovering at the top, inside the gap
    // that lets the slab row pass.
    Play play;
    play.clock = kGap;
    play.difficulty = c.difficulty;
    play.cheat = true;
    for (int frame = 1; frame <= kFrames; frame += 2) play.keys[frame] = "J";
    // The values each frame shows (printed before its level-up and fall);
    // the first level-up comes at 500 for every difficulty.
    std::vector<std::pair<int, int>> shown(kFrames + 1);
    int score = 0, level = 1, next = 500, firstLevelUp = kFrames + 1;
    for (int frame = 1; frame <= kFrames; ++frame) {
      shown[frame] = {score, level};
      if (score >= next) {
        firstLevelUp = std::min(firstLevelUp, frame);
        ++level;
        next += c.levelStep;
        score += c.levelGain;
      }
      score += c.fallGain;
    }
    play.shots = {10, kFrames};
    if (firstLevelUp <= kFrames) play.shots.insert({firstLevelUp - 1, firstLevelUp, firstLevelUp + 1});
    Game game(play);
    ASSERT_EQ(game.run().status, 0);
    for (int frame : play.shots) {
      SCOPED_TRACE("after frame " + std::to_string(frame));
      EXPECT_EQ(game.Score(frame), Shown(shown[frame].first));
      EXPECT_EQ(game.Level(frame), Shown(shown[frame].second));
      EXPECT_EQ(WhiteLine(game.Shot(frame), 131), frame >= firstLevelUp) << "the first new line, above the floor";
    }
  }
}

// The highest row from y = 100 down that is white all across the field.
int TopWhiteLine(const Png& shot) {
  for (int y = 100; y <= 132; ++y) {
    if (WhiteLine(shot, y)) return y;
  }
  return -1;
}

TEST(GamePlayEndToEnd, CheatControlsWithTheCheatKeyAndTheMessageWithout) {
  // Difficulty 5 in the gap: level-ups in frames 43, 48, 53 ... draw lines
  // at 131, 130 ... The key comes in frame 44.
  constexpr int kKeyFrame = 44;
  struct Case {
    bool cheat;
    std::string key;
    int ballMove;  // the ball's change of y in the key's frame
    int topLine;   // after frame 50
  };
  const Case cases[] = {
      {false, "K", 1, 130},  // the message; the ball falls as ever
      {false, "J", 1, 130},  // the message
      {false, "P", 1, 130},  // the message
      {true, "K", 21, 130},  // down 20, then the frame's fall
      {true, "J", -1, 130},  // up 2, then the fall
      {true, "P", 1, 131},   // the ground back at 132: the next line is 131 again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.cheat ? "with the cheat key: " : "without: ") + c.key);
    Play play;
    play.clock = kGap;
    play.difficulty = '5';
    play.cheat = c.cheat;
    play.keys[kKeyFrame] = c.key;
    play.shots = {kKeyFrame - 1, kKeyFrame, kKeyFrame + 1, 50};
    Game game(play);
    ASSERT_EQ(game.run().status, 0);
    EXPECT_EQ(FindBall(game.Shot(kKeyFrame)).y - FindBall(game.Shot(kKeyFrame - 1)).y, c.ballMove);
    EXPECT_EQ(TopWhiteLine(game.Shot(50)), c.topLine);
    const Png after = game.Shot(kKeyFrame + 1);
    // The message and every later text in colour 6, else all texts white.
    const int colour = c.cheat ? kWhite : kBrown;
    std::vector<std::pair<int, int>> cells = {{3, 35}, {4, 36}, {5, 35}, {6, 36}};
    const std::string message = "CHEATING IS BAD!!!";
    for (int column = 1; !c.cheat && column <= 18; ++column) {
      if (message[column - 1] != ' ') cells.emplace_back(6, column);
    }
    EXPECT_EQ(game.Text(kKeyFrame, 6, 1, 18) == message, !c.cheat);
    for (const auto& [row, column] : cells) {
      const std::set<int> used = after.Cell(row, column);
      EXPECT_TRUE(used == std::set<int>({0, colour})) << "row " << row << ", column " << column;
    }
  }
}

TEST(GamePlayEndToEnd, SlabsComeBackBelowTheGroundLineThatTheCheatResets) {
  // Difficulty 5 hovering in the gap (see above): by frame 100 twelve
  // level-ups have raised the ground to 120; in frame 102 all ten slabs
  // reach the top together and come back 0 to 9 rows below the ground,
  // across the white lines, where their bodies show in colour 9. After "P"
  // in frame 100 the same draws put them below the floor line instead.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "after P" : "without P");
    Play play;
    play.clock = kGap;
    play.difficulty = '5';
    play.cheat = true;
    for (int frame = 1; frame <= 102; frame += 2) play.keys[frame] = "J";
    if (reset) play.keys[100] = "P";
    play.shots = {102};
    Game game(play);
    ASSERT_EQ(game.run().status, 0);
    const Png shot = game.Shot(102);
    bool crossing = false;
    for (int y = 100; y <= 131; ++y) crossing = crossing || HasColour(shot, 2, 249, y, 9);
    EXPECT_EQ(crossing, !reset);
  }
}

}  // namespace
