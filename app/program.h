// The program's entry: everything the game does from start to end.
#pragma once

// Runs the program on the current host; ends through EndProgram.
void ProgramMain();
