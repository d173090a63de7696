// The program's one-line messages to the player on standard error.
#pragma once

#include <string>

// "quandelmorix: LINE".
void Say(const std::string& line);
