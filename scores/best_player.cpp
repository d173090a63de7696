/*
 * Shows a randomly drawn title over a row of stars, then the best record in a random colour, and
 * waits for a key.
 */
#include "scores/best_player.h"

#include <cmath>
#include <string>

#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/random.h"
#include "scores/best_score_file.h"

namespace {

struct Title {
  const char* text;
  int stars;
};

// The stars under "Da Bomb!" and "Ultimate!" are one short of the title, as
// they always were.
constexpr Title kTitles[10] = {
    {"The Champ!", 10},         {"Da Bomb!", 7},      {"Ultimate!", 8},
    {"Best of the Best!", 17},  {"Best Quandelmorix!", 18}, {"Quandelmorix King!", 18},
    {"Top Player!", 11},        {"Highest Score!", 14},     {"Best Player!", 12},
    {"Vintu Award for Best Player!", 28},
};

}  // namespace

void ShowBestPlayer() {
  ClearScreen();
  // Random stays below 1, so this gives 1 to 10: a draw of 0.57 picks title 6, at index 5.
  const int titleNumber = static_cast<int>(std::floor(Random() * 10)) + 1;
  const Title& title = kTitles[titleNumber - 1];
  PrintLine(title.text);
  PrintLine(std::string(static_cast<std::size_t>(title.stars), '*'));
  OpenBestScoreFile();
  const std::string recordText = ReadBestRecordText();
  PrintLine("");
  // Gives 1 to 14, so colour 0 is never drawn.
  SetColour(std::floor(Random() * 14) + 1);
  PrintLine(recordText);
  PrintLine("");
  // Closed before the wait, however long the player takes.
  CloseFile(kBestScoreFileNumber);
  WaitKey();
}
