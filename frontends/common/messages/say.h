// The messages: the program's one-line messages to the player (here), and
// text from outside made safe to show in them (text.h).
//
// The program's one-line messages to the player on standard error.
#pragma once

#include <string>

// "quandelmorix: LINE".
void Say(const std::string& line);
