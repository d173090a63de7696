#include "game/setup.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "game/game_state.h"
#include "game/game_watch.h"
#include "game/play_loop.h"
#include "platform/display.h"
#include "platform/random.h"

namespace {

// The ball's colours, one column at a time (x = 1 to 12), each column top to
// bottom: a light-red disc with a red rim inside a transparent frame.
constexpr std::array<std::array<std::uint8_t, 12>, 12> kBallColours = {{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 4, 4, 4, 4, 0, 0, 0, 0},
    {0, 0, 0, 4, 12, 12, 12, 12, 4, 0, 0, 0},
    {0, 0, 4, 12, 12, 12, 12, 12, 12, 4, 0, 0},
    {0, 4, 12, 12, 12, 12, 12, 12, 12, 12, 4, 0},
    {0, 4, 12, 12, 12, 12, 12, 12, 12, 12, 4, 0},
    {0, 4, 12, 12, 12, 12, 12, 12, 12, 12, 4, 0},
    {0, 4, 12, 12, 12, 12, 12, 12, 12, 12, 4, 0},
    {0, 0, 4, 12, 12, 12, 12, 12, 12, 4, 0, 0},
    {0, 0, 0, 4, 12, 12, 12, 12, 4, 0, 0, 0},
    {0, 0, 0, 0, 4, 4, 4, 4, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};

// The slab's colours, one row at a time (y = 1 to 12), each row left to
// right: a 30 x 10 brown bar inside a transparent frame.
constexpr std::array<std::array<std::uint8_t, 32>, 12> kSlabColours = [] {
  std::array<std::array<std::uint8_t, 32>, 12> rows{};
  for (int y = 1; y <= 10; ++y) {
    for (int x = 1; x <= 30; ++x) rows[y][x] = 6;
  }
  return rows;
}();

// Room the program keeps for each picture, in 16-bit words: 145 and 385
// four-byte elements, more than the blocks need.
constexpr std::size_t kBallImageWords = 145 * 2;
constexpr std::size_t kSlabImageWords = 385 * 2;

}  // namespace

void StartGame() {
  TellGameStarted();
  SetScreenMode(13);
  ClearScreen();
  for (int x = 1; x <= 12; ++x) {
    for (int y = 1; y <= 12; ++y) {
      SetPixel(static_cast<float>(x), static_cast<float>(y), kBallColours[x - 1][y - 1]);
    }
  }
  ballImage.assign(kBallImageWords, 0);
  CaptureBlock(1, 1, 12, 12, ballImage);
  ClearScreen();
  for (int y = 1; y <= 12; ++y) {
    for (int x = 1; x <= 32; ++x) {
      SetPixel(static_cast<float>(x), static_cast<float>(y), kSlabColours[y - 1][x - 1]);
    }
  }
  slabImage.assign(kSlabImageWords, 0);
  CaptureBlock(1, 1, 32, 12, slabImage);
  ClearScreen();

  ballX = 100;
  ballY = 10;
  score = 0;
  level = 1;
  for (int i = 1; i <= 10; ++i) {
    slabX[i] = std::floor(Random() * 211) + 1;
    slabY[i] = 112;
    PutBlock(slabX[i], slabY[i], slabImage);
  }
  DrawLine(1, 132, 250, 132, 15);
  for (int k = 1; k <= 50; ++k) DrawLine(1, static_cast<float>(132 + k), 250, static_cast<float>(132 + k), 6);
  DrawLine(1, 132, 1, 1, 15);
  DrawLine(250, 132, 250, 1, 15);
  groundY = 132;
  nextLevelScore = 500;
  PutBlock(ballX, ballY, ballImage);
  PlayLoop();
}
