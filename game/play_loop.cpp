// One frame: pause, labels, one key, values, level-up, top test, slab steps,
// then the ball's clamp, ride, floor test or fall. Collisions are colour
// reads of single screen pixels (brown solid, white deadly), so whatever is
// drawn in those colours takes part, text included; pictures move by
// exclusive-or, which is where the colour-9 breaks in white lines come from.
#include "game/play_loop.h"

#include <cmath>
#include <string>

#include "game/game_over.h"
#include "game/game_state.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/numbers.h"
#include "platform/random.h"
#include "platform/speaker.h"

namespace {

constexpr int kSolid = 6;
constexpr int kDeadly = 15;

void MoveBall(float x, float y) {
  PutBlock(ballX, ballY, ballImage);
  ballX = x;
  ballY = y;
  PutBlock(ballX, ballY, ballImage);
}

// Whether any of the pixels (x, y + 1) to (x, y + 11) is solid.
bool SideBlocked(float x) {
  for (int i = 1; i <= 11; ++i) {
    if (GetPixel(x, ballY + static_cast<float>(i)) == kSolid) return true;
  }
  return false;
}

// Whether any of the 13 pixels from (ballX, y) rightwards has `colour`.
bool RowHas(float y, int colour) {
  for (int i = 0; i <= 12; ++i) {
    if (GetPixel(ballX + static_cast<float>(i), y) == colour) return true;
  }
  return false;
}

void CheatMessage() {
  SetColour(6);
  PrintLine("CHEATING IS BAD!!!");
}

// The key's action; false when the frame is to restart.
bool HandleKey(const std::string& key) {
  if (key == "a") {
    if (ballX <= 1 || SideBlocked(ballX)) return false;
    MoveBall(ballX - 2, ballY);
  } else if (key == "d") {
    if (ballX >= 235 || SideBlocked(ballX + 12)) return false;
    MoveBall(ballX + 2, ballY);
  } else if (key == "K") {
    if (cheatFlag == "yes") {
      MoveBall(ballX, ballY + 20);
    } else if (cheatFlag == "no") {
      CheatMessage();
    }
  } else if (key == "J") {
    if (cheatFlag == "yes") {
      MoveBall(ballX, ballY - 2);
    } else if (cheatFlag == "no") {
      CheatMessage();
    }
  } else if (key == "P") {
    if (cheatFlag == "yes") {
      groundY = 132;
    } else if (cheatFlag == "no") {
      CheatMessage();
    }
  }
  return true;
}

void StepSlabs() {
  for (int i = 1; i <= 10; ++i) {
    PutBlock(slabX[i], slabY[i], slabImage);
    if (slabY[i] >= 12) {
      slabY[i] = slabY[i] - 1;
    } else {
      slabX[i] = std::floor(Random() * 211) + 1;
      slabY[i] = std::floor(Random() * 10) + groundY;
    }
    PutBlock(slabX[i], slabY[i], slabImage);
  }
}

}  // namespace

void PlayLoop() {
  for (;;) {
    Pause(speedFactor);
    PrintAt("SCORE", 3, 35);
    PrintAt("LEVEL", 5, 35);
    if (!HandleKey(ReadKey())) continue;
    PrintAt(NumberText(score), 4, 35);
    PrintAt(NumberText(level), 6, 35);
    if (score >= nextLevelScore) {
      groundY = groundY - 1;
      level = level + 1;
      nextLevelScore = nextLevelScore + levelScoreStep;
      DrawLine(1, groundY, 250, groundY, kDeadly);
      score = score + difficultyBonus * 5;
    }
    if (ballY <= 5) GameOver();
    StepSlabs();
    if (ballY >= 120) {
      MoveBall(ballX, 120);
      continue;
    }
    if (RowHas(ballY + 12, kSolid)) {
      MoveBall(ballX, ballY - 1);
      continue;
    }
    if (RowHas(ballY + 13, kDeadly)) GameOver();
    MoveBall(ballX, ballY + 1);
    score = std::floor(score + difficultyBonus * 1.5f);
  }
}
