// The headless runner's script: one command a line, each with the moment of
// virtual time at which it falls due. Everything is checked when the script
// is read, so that a faulty script is refused before the program starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/files/input_file.h"
#include "frontends/common/keys/keys.h"
#include "frontends/common/messages/text.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "platform/host.h"

// The most commands a script may hold, so that what it takes to hold them
// stays bounded too (a command is some 90 bytes against 6 of text).
inline constexpr std::size_t kMaxScriptCommands = 1'000'000;

// The longest file name a shot or text command may give. Messages about the
// file show the name whole, so it must stay short enough to read; no real
// path comes near it.
inline constexpr std::size_t kMaxScriptFileName = 512;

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



// Reads and parses the script file and checks that every shot and text file
// can be created, all before anything runs.
bool LoadScript(const std::string& path, Script& script, std::string& error);


// Seconds as a plain decimal ("2", "0.5", ".25") into exact ticks. Up to 5
// decimals are exact; finer fractions (up to 11 decimals) are rounded to the
// nearest tick, which is about 8 ps.
bool ParseSeconds(std::string_view text, Ticks& ticks, std::string& reason);


// "HH:MM:SS.CC" into hundredths of a second since midnight.
bool ParseClockTime(std::string_view text, std::int64_t& hundredths);
