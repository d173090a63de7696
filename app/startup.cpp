#include "app/startup.h"

#include <cmath>
#include <string>

#include "game/game_state.h"
#include "image/efx_image.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/random.h"

const char* const kCheatKey = "x";

float CalibrationResult(float calibrationStart, float calibrationEnd) {
  // The clock starts again from 0 at midnight, so a loop that runs across it
  // ends on a reading smaller than the start, or on 0: the ratio would then
  // be huge or a division by zero. Such a run counts as the quickest
  // same-day loop, whose two equal readings give 0.5.
  if (calibrationEnd == 0 || calibrationEnd < calibrationStart) return 0.5f;
  // The ratio of the two readings, not their difference: the frame pause
  // hardly depends on the machine at all. Kept as the game always had it.
  return static_cast<float>(static_cast<double>(calibrationStart) / (static_cast<double>(calibrationEnd) * 2));
}

void StartUp() {
  cheatFlag = "no";
  // The reader reuses its argument as its read buffer: hand it a copy.
  std::string titleName = "Tazels.efx";
  ShowEfxImage(titleName);
  WaitKey();
  ClearScreen();
  ResetPalette();
  for (int i = 1; i <= 100; ++i) {
    slabX[i] = 0;
    slabY[i] = 0;
  }
  nextLevelScore = 0;
  levelScoreStep = 0;
  SeedRandom(Clock());

  SetScreenMode(13);
  SetColour(15);
  PrintLine("Calculating Computer Speed");
  const float calibrationStart = Clock();
  for (float i = 1; i <= kCalibrationPasses; i += 1) {
    const float c = std::floor(i / 255);
    const float x = i / 320;
    SetPixel(x, 11, c);
    SetPixel(x, 12, c);
    SetPixel(x, 13, c);
    SetPixel(x, 14, c);
    SetPixel(x, 15, c);
    if (ReadKey() == kCheatKey) cheatFlag = "yes";
  }
  const float calibrationEnd = Clock();
  speedFactor = CalibrationResult(calibrationStart, calibrationEnd);
}
