/*
 * Defines the game's shared variables and their starting values.
 */
#include "game/game_state.h"

#include "textinput/dinput.h"

std::string cheatFlag = "no";
float speedFactor = 0;
std::array<float, 101> slabX{};
std::array<float, 101> slabY{};
float nextLevelScore = 0;
float levelScoreStep = 0;
float difficultyBonus = 0;
std::string difficultyKey;
float ballX = 0;
float ballY = 0;
float score = 0;
float level = 0;
float groundY = 0;
ImageBlock ballImage;
ImageBlock slabImage;

// These values repeat the initialisers above, so a change to one must be made in both. typedText
// is declared with the text input but is cleared here too.
void ResetGameState() {
  cheatFlag = "no";
  speedFactor = 0;
  slabX.fill(0);
  slabY.fill(0);
  nextLevelScore = 0;
  levelScoreStep = 0;
  difficultyBonus = 0;
  difficultyKey.clear();
  ballX = ballY = score = level = groundY = 0;
  ballImage.clear();
  slabImage.clear();
  typedText.clear();
}
