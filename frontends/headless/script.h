// The headless runner's script: one command a line, each with the moment of
// virtual time at which it falls due. Everything is checked when the script
// is read, so that a faulty script is refused before the program starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

struct ScriptCommand {
  enum class Kind { Wait, Key, Type, Shot, Text };
  Kind kind = Kind::Wait;
  // When the command falls due. A wait falls due when its time has run out,
  // so a wait as the last command lets the program run on until then.
  Ticks time = 0;
  std::vector<std::string> keys;  // Key and Type: the keystrokes, in order
  std::string file;               // Shot and Text
  int line = 0;                   // line number in the script file
};

struct Script {
  std::string fileName;
  std::int64_t startHundredths = 12 * 360000;  // time of day at start: 12:00:00.00
  std::vector<ScriptCommand> commands;
};

// Parses the text of a script. On failure returns false with one line
// "FILE:LINE: what is wrong" in `error`. Output files are not looked at here.
bool ParseScript(std::string_view text, const std::string& fileName, Script& script, std::string& error);

// Reads a whole file the runner was given; false with one line naming it
// and `what` it should be ("script", "recording") in `error`.
bool ReadInputFile(const std::string& path, const std::string& what, std::string& text, std::string& error);

// Reads and parses the script file and checks that every shot and text file
// can be created, all before anything runs.
bool LoadScript(const std::string& path, Script& script, std::string& error);

// Whether a file can be created at `path` (relative to the current
// directory): its directory exists and is writable, and it is no directory
// itself. Writes nothing.
bool CheckOutputFile(const std::string& path, std::string& reason);

// Seconds as a plain decimal ("2", "0.5", ".25") into exact ticks. Up to 5
// decimals are exact; finer fractions (up to 11 decimals) are rounded to the
// nearest tick, which is about 8 ps.
bool ParseSeconds(std::string_view text, Ticks& ticks, std::string& reason);

// A key name of the script ("a", "K", "enter", "f1", "left", ...) into the
// keystroke the program reads: one character, or 0 and the scan code. Any
// other keystroke is written by its code: "code:N" for the character N,
// "scan:N" for 0 and the scan code N (N from 0 to 255).
bool ParseKeyName(std::string_view name, std::string& key);

// The reverse: the name ParseKeyName reads back as `key`, for every
// keystroke a keyboard can deliver; empty for anything else.
std::string KeyName(const std::string& key);

// "HH:MM:SS.CC" into hundredths of a second since midnight.
bool ParseClockTime(std::string_view text, std::int64_t& hundredths);
