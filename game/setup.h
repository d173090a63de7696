// The game: pictures and playfield, then the play loop and the game over.
#pragma once

// Builds the pictures, places the slabs, draws the field and plays the one
// game of the run; ends the program.
[[noreturn]] void StartGame();
