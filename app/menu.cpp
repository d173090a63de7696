/*
 * Draws the main menu and polls the keyboard until a key matches one of its choices. Choices 2 and
 * 3 lead back to a freshly drawn menu, 4 ends the program, and 1 goes on to the difficulty list
 * and from there into the game. The chosen difficulty reaches the game through shared globals, so
 * these are set before StartGame is called.
 */
#include "app/menu.h"

#include <cmath>
#include <string>

#include "game/game_state.h"
#include "game/setup.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/random.h"
#include "platform/speaker.h"
#include "scores/best_player.h"

namespace {

// The printable glyph that begins the title and the banners.
const std::string kMark(1, '\x10');

struct Difficulty {
  const char* key;
  const char* line;
  // Serves as both the first threshold and the step: choice 3 sets both to 500.
  float nextLevelScore;
  float bonus;
};

constexpr Difficulty kDifficulties[] = {
    {"1", "1. Wussy", 1000, 0},      {"2", "2. Average", 750, 0},  {"3", "3. Cool", 500, 3},
    {"4", "4. Rising fast", 250, 5}, {"5", "5. Arrgh!", 100, 8},
};

// The + 1 keeps colour 0 out: a Random() of 0.5 gives floor(7.5) + 1 = 8.
void RandomColour() { SetColour(std::floor(Random() * 15) + 1); }

void DrawMenu() {
  SetScreenMode(0);
  SetColour(std::nullopt, 12);
  ClearScreen();
  for (int i = 1; i <= 15; ++i) {
    SetColour(static_cast<float>(i));
    PrintAt(kMark + "Quandelmorix!", 5, static_cast<float>(i));
    Pause(1);
  }
  PrintLine("");
  SetColour(15);
  PrintLine("");
  Pause(1);
  RandomColour();
  PrintLine("What you want to do?");
  Pause(1);
  RandomColour();
  PrintLine("1. Play the game!");
  Pause(1);
  RandomColour();
  PrintLine("2. Tell me about the game!");
  Pause(1);
  RandomColour();
  PrintLine("3. See who is the best of the best!");
  Pause(1);
  RandomColour();
  PrintLine("4. Leave the game!");
  RandomColour();
  PrintLine("I want to do #");
}

[[noreturn]] void ChooseDifficulty() {
  PrintLine("");
  for (const Difficulty& row : kDifficulties) {
    Pause(1);
    PrintLine(row.line);
  }
  PrintLine("I Will Play on Difficulty Level #");
  for (;;) {
    difficultyKey = ReadKey();
    for (const Difficulty& row : kDifficulties) {
      // The whole text must match, so an empty or longer key text selects nothing and the outer
      // loop reads again.
      if (difficultyKey != row.key) continue;
      nextLevelScore = row.nextLevelScore;
      levelScoreStep = nextLevelScore;
      difficultyBonus += row.bonus;
      StartGame();
    }
  }
}

}  // namespace

void MenuTop() {
  for (;;) {
    DrawMenu();
    // Stays false on an unknown key, which leaves the screen as it is.
    bool redraw = false;
    while (!redraw) {
      const std::string menuKey = ReadKey();
      if (menuKey == "1") {
        ChooseDifficulty();
      } else if (menuKey == "2") {
        PrintLine("");
        PrintLine("That's what the readme");
        Pause(1);
        PrintLine("is for dolt!");
        WaitKey();
        redraw = true;
      } else if (menuKey == "3") {
        ShowBestPlayer();
        redraw = true;
      } else if (menuKey == "4") {
        PrintLine("");
        PrintLine("Ta ta!");
        WaitKey();
        ClearScreen();
        EndProgram();
      }
    }
  }
}
