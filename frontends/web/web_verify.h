// What a link's recording proves, for the line above the screen before its
// replay starts.
#pragma once

#include <string>

// "Win, 580 at difficulty 5, 1:12 of play" for the recording `text`,
// replayed in virtual time in a scratch directory of its own with the
// title picture `picture` (a recording without starting files reads the
// best score of `directory`, never writing it); empty when the recording
// does not replay (its replay says why).
std::string LinkResultLine(const std::string& text, const std::string& picture, const std::string& directory);
