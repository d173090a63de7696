// Numbers as decimal text and back, the way the game prints its score and
// reads the best-score file.
#pragma once

#include <string>

std::string NumberText(float x);
double TextNumber(const std::string& text);
