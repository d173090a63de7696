// A replay run in process to its recorded stop, on the files of a game
// directory: what the tests of the layer, the watch points and --verify
// replay their recordings by.
#pragma once

#include <string>

#include "frontends/common/recording/recording.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/run/run.h"
#include "platform/host.h"

inline RunOutcome ReplayToItsStop(Host& host, const std::string& filesDirectory, Replay& replay) {
  RunSettings settings;
  settings.filesDirectory = filesDirectory;
  settings.replay = &replay;
  settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::StopTheRun;
  return RunProgram(host, settings);
}
