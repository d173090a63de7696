// The window's steering strip without a window: how its line is shortened
// for a narrow window, where it goes at every shape and size, and what it
// says once the replay has been handed over.
#include <gtest/gtest.h>

#include <string>

#include "frontends/common/recording/replay_deck.h"
#include "frontends/common/screen/sharp_scaler.h"
#include "frontends/window/window_strip.h"

namespace {

const std::string kLine = "0:01.85 / 0:15.31  paused  " + std::string(ReplayDeck::KeysText());

TEST(WindowStripTest, ANarrowWindowDropsWholeKeysFromTheLastThenTheLength) {
  const struct {
    int columns;
    std::string fitted;
  } cases[] = {
      {1000, kLine},
      {static_cast<int>(kLine.size()), kLine},
      {static_cast<int>(kLine.size()) - 1,
       "0:01.85 / 0:15.31  paused  Space pause, -/+ speed, Left/Right 5 s, Down/Up 30 s, Home/End, ,/. frame"},
      {60, "0:01.85 / 0:15.31  paused  Space pause, -/+ speed"},
      {38, "0:01.85 / 0:15.31  paused  Space pause"},
      {37, "0:01.85 / 0:15.31  paused"},
      {25, "0:01.85 / 0:15.31  paused"},
      {24, "0:01.85  paused"},
      {10, "0:01.85  p"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FitStripText(kLine, c.columns), c.fitted) << c.columns;
  // A line without keys or length is only cut.
  EXPECT_EQ(FitStripText("0:00.00  seeking", 9), "0:00.00  ");
}

TEST(WindowStripTest, TheLineGoesInTheBottomBorderOrOverTheScreensBottomRowsAndAlwaysFits) {
  const struct {
    int width, height;
    bool squarePixels;
    bool inBorder;
    int scale;
    bool whole;  // the whole line shows
  } cases[] = {
      {960, 720, false, false, 1, true},     // the default: the screen fills the window
      {1920, 1440, false, false, 2, true},   // twice as large letters, as the screen's pixels
      {3840, 2880, false, false, 4, true},   // no larger than the line lets them be
      {960, 720, true, true, 1, true},       // square pixels: 960x600, a border of 60 below
      {1280, 720, false, false, 1, true},    // borders at the sides only
      {960, 1000, false, true, 1, true},     // a tall window: a border below
      {640, 480, false, false, 1, false},    // too narrow for every key
      {160, 100, false, false, 1, false},    // the least window
      {161, 1000, true, true, 1, false},
  };
  for (const auto& c : cases) {
    const ScreenRect screen = LayoutFor(c.width, c.height, c.squarePixels).target;
    const StripLayout strip = LayoutStrip(kLine, c.width, c.height, screen);
    const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(strip.inBorder, c.inBorder) << where;
    EXPECT_EQ(strip.scale, c.scale) << where;
    EXPECT_EQ(strip.text == kLine, c.whole) << where << ": " << strip.text;
    // At least where it stands and whether it plays.
    EXPECT_EQ(strip.text.rfind("0:01.85", 0), 0u) << where;
    EXPECT_NE(strip.text.find("paused"), std::string::npos) << where << ": " << strip.text;
    // The band spans the window, inside it, below the screen when in the border.
    EXPECT_EQ(strip.band.x, 0);
    EXPECT_EQ(strip.band.w, c.width);
    EXPECT_GE(strip.band.y, 0) << where;
    EXPECT_LE(strip.band.y + strip.band.h, c.height) << where;
    if (strip.inBorder) EXPECT_GE(strip.band.y, screen.y + screen.h) << where;
    else EXPECT_EQ(strip.band.y + strip.band.h, c.height) << where;
    // The letters inside the band, whole.
    const int textWidth = static_cast<int>(strip.text.size()) * 8 * strip.scale;
    EXPECT_GE(strip.textX, 0) << where;
    EXPECT_LE(strip.textX + textWidth, c.width) << where;
    EXPECT_GE(strip.textY, strip.band.y) << where;
    EXPECT_LE(strip.textY + 8 * strip.scale, strip.band.y + strip.band.h) << where;
  }
}

TEST(WindowStripTest, ItShowsTheDecksLineWhileTheReplayIsSteeredAndAFewSecondsOfTheTakeOver) {
  StripState none;
  EXPECT_EQ(StripTextFor(none), "");
  StripState steered;
  steered.steered = true;
  steered.deckText = kLine;
  EXPECT_EQ(StripTextFor(steered), kLine);
  steered.recent = true;
  EXPECT_EQ(StripTextFor(steered), kLine);
  StripState taken = steered;
  taken.live = true;
  taken.takenOver = true;
  taken.position = "0:07.00";
  EXPECT_EQ(StripTextFor(taken), "0:07.00  taken over: the keys play the game");
  StripState ended = taken;
  ended.takenOver = false;
  EXPECT_EQ(StripTextFor(ended), "0:07.00  the replay has ended: the keys play the game");
  // A rewound game of the player's says where its best score goes.
  StripState rewound = taken;
  rewound.rewound = true;
  EXPECT_EQ(StripTextFor(rewound), "0:07.00  taken over: a best score beating yours is kept");
  taken.recent = false;
  EXPECT_EQ(StripTextFor(taken), "");
}

}  // namespace
