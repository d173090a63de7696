// The browser page's program: the game on the page's host, its files in
// the browser's storage (the page mounts and loads the game directory
// before this starts), a recording always being made so that a game can
// be downloaded or shared as a link, and a link's recording replayed
// first, then the player's keys.
#include <emscripten.h>

#include <cstdio>
#include <string>

#include "frontends/common/game_directory.h"
#include "frontends/common/input_file.h"
#include "frontends/common/recording.h"
#include "frontends/common/run.h"
#include "frontends/web/page_calls.h"
#include "frontends/web/web_host.h"
#include "platform/fatal.h"
#include "platform/platform.h"

namespace {

// Where the page puts things (page.js uses the same names).
constexpr const char* kGameDirectory = "/game";
constexpr const char* kTitlePicture = "/assets/Tazels.efx";
constexpr const char* kRecording = "/run/recording.rec";
constexpr const char* kLinkRecording = "/run/link.rec";

// Whether the program ended on something its stored files (the title
// picture, the best score) hold: the picture's refusal (the only other end
// with status 1) or a fatal report from a file service or the picture. On
// the page nobody can delete such a file by hand, so the page offers to.
bool EndedOnStoredFile(const RunOutcome& outcome) {
  if (outcome.stopped || outcome.status != 1) return false;
  if (!FatalErrorShown()) return true;
  switch (FatalErrorSite()) {
    case Site::OpenBinary:
    case Site::ReadAt:
    case Site::WriteAt:
    case Site::ReadNext:
    case Site::TitleImage:
      return true;
    default:
      return false;
  }
}

}  // namespace

int main() {
  std::string error;
  if (!PrepareGameDirectory(kGameDirectory, kTitlePicture, error)) {
    qx_page_notice(error.c_str());
    qx_page_ended(1, error.c_str(), 0);
    return 1;
  }
  qx_page_directory_ready();

  // A shared game: refused in one line when it does not fit, and the game
  // then starts as usual.
  Replay replay;
  bool replaying = false;
  if (std::FILE* link = std::fopen(kLinkRecording, "rb")) {
    std::fclose(link);
    std::string text;
    if (ReadInputFile(kLinkRecording, "recording", text, error) && replay.Parse(text, "the link's recording", error)) {
      replaying = true;
      qx_page_replaying();
    } else {
      qx_page_notice(error.c_str());
    }
  }

  Recorder recorder;
  if (!recorder.Open(kRecording, error)) qx_page_notice(error.c_str());

  WebHost host;
  host.SetRecorder(recorder.IsOpen() ? &recorder : nullptr);
  RunSettings settings;
  settings.filesDirectory = kGameDirectory;
  settings.recorder = recorder.IsOpen() ? &recorder : nullptr;
  settings.replay = replaying ? &replay : nullptr;
  settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
  const RunOutcome outcome = RunProgram(host, settings);

  std::string line;
  if (FatalErrorShown()) {
    line = FatalReportLine();
  } else if (!outcome.stopped && ScreenAwaitsPlayer()) {
    line = ScreenMessage();
  }
  qx_page_ended(outcome.status, line.c_str(), EndedOnStoredFile(outcome) ? 1 : 0);
  return outcome.status;
}
