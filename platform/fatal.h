// The fatal error report: what the program shows when a platform service
// fails. It prints the message at the cursor, waits for a key and ends the
// program with exit status 1.
#pragma once

#include <string>

// Where a failure happened, shown as the report's address. One code per
// service, so a report tells which call failed.
enum class Site : int {
  Conversion = 0x0010,
  SetScreenMode = 0x0020,
  SetColour = 0x0030,
  Locate = 0x0040,
  Graphics = 0x0050,
  CaptureBlock = 0x0060,
  PutBlock = 0x0070,
  Pause = 0x0110,
  PlayTune = 0x0120,
  OpenBinary = 0x0210,
  ReadAt = 0x0220,
  WriteAt = 0x0230,
  ReadNext = 0x0240,
  Game = 0x0300,
  TitleImage = 0x0400,
};

inline constexpr const char* kModuleName = "QUANDEL";

[[noreturn]] void FatalError(const std::string& message, Site site);
// Whether a fatal error report has been shown in this run.
bool FatalErrorShown();
// The message of the last report shown (empty if none).
const std::string& FatalErrorMessage();
// Its whole first line, "MESSAGE in module ... at address ...", for a
// terminal (empty if none).
const std::string& FatalReportLine();
// The service the last report names (meaningful only once one is shown).
Site FatalErrorSite();
void ResetFatalError();
