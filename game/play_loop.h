// The play loop: one paced frame after another until the ball is lost.
#pragma once

// Plays until the ball is lost, then runs the game over; never returns.
[[noreturn]] void PlayLoop();
