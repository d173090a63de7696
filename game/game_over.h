// The game over: the loss marked, the tune, the banners, the best score.
#pragma once

// Runs the sequence and ends the program.
[[noreturn]] void GameOver();
