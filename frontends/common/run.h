// One run of the program, the same for every front end: the host set and
// wrapped in the recording layer, the platform as at power-on, the program
// run to its end or until it is stopped, what its end left for the player
// said on the terminal, the replay checked for what the program never
// took, the files closed and the end files and the recording written.
#pragma once

#include <functional>
#include <string>

#include "frontends/common/command_line.h"
#include "frontends/common/recording.h"
#include "frontends/common/recording_layer.h"
#include "platform/host.h"

// The exit status of a run refused before it started, or whose outputs
// could not be written or whose recording does not fit: 2.
inline constexpr int kRefusedStatus = 2;

struct RunSettings {
  std::string filesDirectory;  // where the program's files are; empty: the current directory
  Recorder* recorder = nullptr;  // open, or null
  Replay* replay = nullptr;      // loaded, or null
  RecordingLayer::WhenReplayEnds whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
  // Writes the end files once the program's files are closed; false when
  // one could not be written (said on standard error). May be empty.
  std::function<bool()> writeEndFiles;
  // Said right after the program's end, with whether it was stopped from
  // outside (the headless runner's commands left over). May be empty.
  std::function<void(bool stopped)> afterProgram;
};

struct RunOutcome {
  int status = 0;
  // Stopped from outside (a closed window, a script's or recording's end)
  // rather than ended by the program.
  bool stopped = false;
};

// Runs the program on `host`; messages go to standard error.
RunOutcome RunProgram(Host& host, const RunSettings& settings);

// Puts on standard error, in one line, what the program's end left for the
// player to read: the fatal error report, or (when `programEnded` by
// itself) a message it printed and nobody answered, such as the title
// picture's refusal.
void ReportEndScreen(bool programEnded);

// Whether the end files and the recording the options name can be written,
// checked before the program starts so that a refused run writes nothing;
// says why on standard error when not.
bool CheckOutputFiles(const RunOptions& options);
