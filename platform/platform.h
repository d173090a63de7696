// The program's start and end for every platform service at once.
#pragma once

#include <string>

// The PC as the program finds it when it starts: text mode, empty
// type-ahead, silent speaker, unseeded random generator, no open files.
void ResetPlatform();

// Closes every file, silences the speaker and ends the program, status 0.
[[noreturn]] void EndProgram();
// Ends the program with `status` after the same clean-up.
[[noreturn]] void EndProgramWithStatus(int status);

// Whether the screen shows something the program put there after its last
// clear and after the last key it took: a line the player has not answered
// yet, such as the title picture's refusal before the program ends. On the
// PC it stayed in view after the program had ended; a front end keeps it
// so too.
bool ScreenAwaitsPlayer();

// The screen's text rows that hold anything, trimmed and joined by one
// blank: a message on the screen as one line for a terminal.
std::string ScreenMessage();
