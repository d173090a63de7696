// The browser page's program: the game on the page's host, its files in
// the browser's storage (the page mounts and loads the game directory
// before this starts), a recording always being made so that a game can
// be downloaded or shared as a link, and a link's recording replayed
// first, steered by the page's controls and the player's keys, then the
// player's keys.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "frontends/common/files/input_file.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/run/run_opening.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "frontends/web/page_calls.h"
#include "frontends/web/web_host.h"
#include "frontends/web/web_verify.h"
#include "generators/title_picture.h"
#include "platform/fatal.h"

namespace {

// Where the page puts things (its storage.js and links.js use the same names).
constexpr const char* kGameDirectory = "/game";
constexpr const char* kTitlePicture = "/assets/Tazels.efx";
constexpr const char* kRecording = "/run/recording.rec";
constexpr const char* kLinkRecording = "/run/link.rec";
// The files a run ended with (a replay's directory of its own is gone by
// the time the page asks).
constexpr const char* kEndFiles = "/run/end";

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

// The title picture is drawn and encoded here rather than downloaded: the
// code is smaller than the picture's LZW bytes, which do not compress. Its
// bytes are assets/Tazels.efx's, so that a recording made here names the
// same picture as one made anywhere else. Only a lack of memory stops it,
// which ends the program anyway; without the file the program says it has
// no picture.
void MakeTitlePicture() {
  const std::string file = TitlePictureFile();
  mkdir("/assets", 0755);
  if (std::FILE* out = std::fopen(kTitlePicture, "wb")) {
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  }
}

// The host while the program runs, for the page's controls.
WebHost* steered = nullptr;

// The page's numbers for the deck's commands (deck.js's kSteer).
constexpr ReplayDeck::Command kCommands[] = {
    ReplayDeck::Command::PauseOrGo,  ReplayDeck::Command::Slower,      ReplayDeck::Command::Faster,
    ReplayDeck::Command::Back5,      ReplayDeck::Command::Forward5,    ReplayDeck::Command::Back30,
    ReplayDeck::Command::Forward30,  ReplayDeck::Command::ToStart,     ReplayDeck::Command::ToEnd,
    ReplayDeck::Command::FrameBack,  ReplayDeck::Command::FrameForward, ReplayDeck::Command::TakeOver,
};

// What the link's recording proves, said before its replay starts.
void SayResult() {
  std::string text;
  int error = 0;
  // The page wrote it, bounded as links are; this bound only guards.
  if (ReadWholeFile(kLinkRecording, kMaxInputBytes, true, text, error) != WholeRead::Read) return;
  const std::string line = LinkResultLine(text, kTitlePicture, kGameDirectory);
  qx_page_result(line.empty() ? "" : ("This link's game: " + line).c_str());
}

}  // namespace

// The page's replay controls (deck.js calls these from its event handlers;
// the host does what they ask at its next look at the events, and the
// page's wait ends so that it looks at once).
extern "C" {
EMSCRIPTEN_KEEPALIVE void qx_steer(int command) {
  if (steered == nullptr || !steered->Steering()) return;
  if (command < 0 || command >= static_cast<int>(sizeof kCommands / sizeof kCommands[0])) return;
  steered->Steer(kCommands[command]);
}
EMSCRIPTEN_KEEPALIVE void qx_seek_to(double seconds) {
  if (steered == nullptr || !steered->Steering() || !(seconds >= 0)) return;
  // The program's clock counts whole ticks; a bar's end is past any frame.
  const double most = static_cast<double>(kMaxRunTicks);
  steered->SteerTo(static_cast<Ticks>(std::min(seconds * static_cast<double>(kTicksPerSecond), most)));
}
// What the player would lose if the page went now (Stakes::Stake).
EMSCRIPTEN_KEEPALIVE int qx_stake() { return steered == nullptr ? Stakes::kNone : steered->Stake(); }
}

int main() {
  MakeTitlePicture();
  RunOptions options;
  options.directory = kGameDirectory;
  options.record = kRecording;
  options.endFiles = kEndFiles;
  if (std::FILE* link = std::fopen(kLinkRecording, "rb")) {
    std::fclose(link);
    options.replay = kLinkRecording;
  }
  // A shared game that does not fit, or a recording that cannot be made, is
  // said in one line, and the game starts as usual.
  RunPlan plan = RunPlan::PageOpening([](const std::string& line) { qx_page_notice(line.c_str()); });
  plan.givePicture = true;
  plan.picture = kTitlePicture;
  plan.replayName = "the link's recording";
  plan.directoryReady = [](const std::string&) {
    qx_page_directory_ready();
    return true;
  };
  plan.whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
  GameRun run;
  if (!run.Open(options, plan)) {
    qx_page_ended(run.Status(), run.Why().c_str(), 0);
    return run.Status();
  }
  qx_page_files(run.Settings().filesDirectory.c_str(), kEndFiles);
  if (run.Replaying()) {
    SayResult();
    qx_page_replaying();
  } else if (!options.replay.empty()) {
    qx_page_link_refused();
  }

  WebHost host;
  host.SetRecorder(run.Recording());
  host.GameStakes().WatchIn(run.Settings().filesDirectory);
  // A link's game is steered by the player's keys and the page's controls
  // until it is taken over.
  if (run.Replaying()) run.Settings().deck = host.SteerReplay();
  steered = &host;
  const RunOutcome outcome = run.Play(host);
  steered = nullptr;
  const std::string line = EndScreenLine(!outcome.stopped).value_or("");
  qx_page_ended(outcome.status, line.c_str(), EndedOnStoredFile(outcome) ? 1 : 0);
  return outcome.status;
}
