// The keyboard through the BIOS type-ahead buffer, and the line input.
#pragma once

#include <string>

class KeySink;

// The type-ahead buffer holds 15 keystrokes, as on the PC.
inline constexpr int kTypeAheadSize = 15;

// Puts a keystroke (as the program reads it: one character, or the
// character 0 followed by the scan code for keys without a character code)
// into the buffer. Returns false when the buffer was full and the key was
// dropped. A front end's keystrokes come through its host calls instead
// (host.h), which hand them to TypeAhead().
bool PushKey(const std::string& key);
// The buffer as the sink the platform gives the host's keyboard calls
// (host.h): a key offered there enters as PushKey puts it.
KeySink& TypeAhead();
void ClearTypeAhead();
int TypeAheadCount();

std::string ReadKey();
void WaitKey();
std::string InputLine(const std::string& prompt);
