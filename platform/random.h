// The program's random numbers: one generator, seeded by the program.
#pragma once

// The next number, from 0 up to but not including 1.
float Random();
// Reseeds the generator from `x`, as the program does from the clock.
void SeedRandom(double x);
// The generator as the program finds it at its start.
void ResetRandom();
