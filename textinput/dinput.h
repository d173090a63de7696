// The line editor: one line typed at the text cursor, with a visible cursor,
// a length limit and backspace, read by polling the keyboard.
#pragma once

#include <string>

// The text of the last edit.
extern std::string typedText;

// Fields that would pass column 80 are refused with this line.
inline constexpr const char* kFieldTooLongMessage = "DInput failed - String line too long";

// Takes at most `maxLength` characters of codes 32 to 126 into typedText,
// until Enter. Leaves the foreground at `textColour`.
void DInput(float maxLength, float textColour, float cursorColour);
