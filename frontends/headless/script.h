// The headless runner's script: one command a line, each with the moment of
// virtual time at which it falls due. Everything is checked when the script
// is read, so that a faulty script is refused before the program starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/recording.h"
#include "platform/host.h"

// The most the runner reads of a script or a recording. A whole game is a
// few kilobytes of either; an endless file (a device, a pipe) is refused
// once it has given this much.
inline constexpr std::size_t kMaxInputBytes = 64 * 1024 * 1024;
inline constexpr const char* kMaxInputText = "64 MB";
// The longest a headless run may last in virtual time (about 116 days), so
// that no sum of waits can overflow the platform's tick arithmetic.
inline constexpr std::int64_t kMaxRunSeconds = 10'000'000;
inline constexpr Ticks kMaxRunTicks = kMaxRunSeconds * kTicksPerSecond;
// The most commands a script may hold, so that what it takes to hold them
// stays bounded too (a command is some 90 bytes against 6 of text).
inline constexpr std::size_t kMaxScriptCommands = 1'000'000;

struct ScriptCommand {
  enum class Kind { Wait, Key, Type, Shot, Text };
  Kind kind = Kind::Wait;
  // When the command falls due. A wait falls due when its time has run out,
  // so a wait as the last command lets the program run on until then.
  Ticks time = 0;
  KeyList keys;                   // Key and Type: the keystrokes, in order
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

// Reads a whole file the runner was given, of any kind (a file, a device, a
// pipe), but no more than kMaxInputBytes of it; false with one line naming
// it and `what` it should be ("script", "recording") in `error`.
bool ReadInputFile(const std::string& path, const std::string& what, std::string& text, std::string& error);

// Text taken from a file, as a message shows it: in double quotes, valid
// UTF-8 as it stands, and every byte that could act on a terminal or
// cannot be read as text written as \xHH: control characters (C0, DEL,
// C1), the line and paragraph separators, the bidirectional embeddings,
// overrides and isolates, and any byte of invalid UTF-8. A quote and a
// backslash are escaped with a backslash. Past its first 80 bytes the text
// is cut, and "..." follows the closing quote.
std::string Quoted(std::string_view text);
// Whether `text` is valid UTF-8 in which Quoted escapes nothing but quotes
// and backslashes: nothing in it can act on a terminal.
bool IsSafeToShow(std::string_view text);

// Reads and parses the script file and checks that every shot and text file
// can be created, all before anything runs.
bool LoadScript(const std::string& path, Script& script, std::string& error);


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
