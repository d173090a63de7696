// The game's module-wide variables. Every routine of the program reads and
// sets these directly; results come back in them, not as return values.
#pragma once

#include <array>
#include <string>

#include "platform/display.h"

// "yes" once the cheat key was read during the calibration, else "no".
extern std::string cheatFlag;
// Clock ticks of the rest that paces each frame of play.
extern float speedFactor;
// Slab positions; the game uses entries 1 to 10.
extern std::array<float, 101> slabX;
extern std::array<float, 101> slabY;
extern float nextLevelScore;
extern float levelScoreStep;
extern float difficultyBonus;
extern std::string difficultyKey;
extern float ballX;
extern float ballY;
extern float score;
extern float level;
extern float groundY;
extern ImageBlock ballImage;
extern ImageBlock slabImage;

// Every variable back to its value at program start (for running the program
// more than once in one process, as tests and benchmarks do).
void ResetGameState();
