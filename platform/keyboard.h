// The keyboard through the BIOS type-ahead buffer, and the line input.
#pragma once

#include <string>

// The type-ahead buffer holds 15 keystrokes, as on the PC.
inline constexpr int kTypeAheadSize = 15;

// A keystroke as the program reads it: one character, or the character 0
// followed by the scan code for keys without a character code.
// Returns false when the buffer was full and the key was dropped (or the
// observer below turned it away).
bool PushKey(const std::string& key);

// Sees every keystroke a front end offers the type-ahead: a recording
// writes down those that enter, a replay turns away all but its own. The
// one place where every key comes in, whichever host delivers it.
class KeystrokeObserver {
 public:
  virtual ~KeystrokeObserver() = default;
  // Whether `key` may enter the type-ahead.
  virtual bool Admit(const std::string& key) = 0;
  // `key` has entered it.
  virtual void Entered(const std::string& key) = 0;
};
// Null for none. Kept across ResetPlatform: it belongs to the front end.
void SetKeystrokeObserver(KeystrokeObserver* observer);
void ClearTypeAhead();
int TypeAheadCount();

std::string ReadKey();
void WaitKey();
std::string InputLine(const std::string& prompt);
