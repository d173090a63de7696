// What a link's recording proves, for the line above the screen before its
// replay starts.
#pragma once

#include <string>

// "Win, 580 at difficulty 5, 1:12 of play" for the recording `text`,
// replayed in virtual time on the files the page's replay of it runs on
// (those of `directory`, only looked at, and the page's title picture
// `picture`); empty when the recording does not replay (its replay says
// why).
std::string LinkResultLine(const std::string& text, const std::string& picture, const std::string& directory);
