// The run: running the program (here), how a run is opened (run_opening.h)
// with its options (run_options.h), a replay's own directory
// (scratch_directory.h), and what a recording proves (verify.h).
//
// One run of the program, the same for every front end: the host set and
// wrapped in the recording layer, the platform as at power-on, the program
// run to its end or until it is stopped, what its end left for the player
// said on the terminal, the replay checked for what the program never
// took, the files closed and the end files and the recording written
// (run_program.cpp); the files a replay runs on and those a run ended with
// (run_files.cpp). How a run is opened is run_opening.h's.
//
// The five Run* types, side by side:
//   RunOptions   what the player asked of a run: replay, record, outputs, directory (run_options.h)
//   RunPlan      how a front end opens a run: the desktop's opening or the page's (run_opening.h)
//   GameRun      one run opened from those two, holding all it runs with (run_opening.h)
//   RunSettings  what RunProgram is given: the files, recorder, replay and steps at the end
//   RunOutcome   what RunProgram gives back: the exit status, and whether it was stopped
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "frontends/common/recording/recording.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/recording/replay_deck.h"
#include "frontends/common/run/scratch_directory.h"
#include "platform/host.h"

// The exit status of a run refused before it started, or whose outputs
// could not be written or whose recording does not fit: 2.
inline constexpr int kRefusedStatus = 2;

struct RewindSteps;

struct RunSettings {
  std::string filesDirectory;  // where the program's files are; empty: the current directory
  Recorder* recorder = nullptr;  // open, or null
  Replay* replay = nullptr;      // loaded, or null
  RecordingLayer::WhenReplayEnds whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
  // The files the run started with (a replay's: its recording's).
  StartingFiles starting;
  // The files directory is a replay's own (ScratchDirectory): the player's
  // is neither read nor written, also once the player takes over.
  bool scratch = false;
  // Writes the end files once the program's files are closed; false when
  // one could not be written (said on standard error). May be empty.
  std::function<bool(const std::string& filesDirectory)> writeEndFiles;
  // Said right after the program's end, with whether it was stopped from
  // outside (the headless runner's commands left over). May be empty.
  std::function<void(bool stopped)> afterProgram;
  // A replay steered in real time (the real-time host's); null otherwise.
  ReplayDeck* deck = nullptr;
  // What the rewind key does (RewindRunSteps()); null where a live game is
  // never rewound.
  const RewindSteps* rewind = nullptr;
};

// What the rewind key keeps of the player's live game.
struct Rewound {
  // The player's game directory, where the live game began (empty: the
  // live game was a replay's, taken over, and keeps its own files).
  std::string playersDirectory;
  // The best-score file as the game left it where it was last rewound.
  std::optional<std::string> best;
};

// The rewind key's steps (rewind.cpp), reached through a plan as the
// desktop's are, so that the page's program, where no live game is
// rewound, does not carry them.
struct RewindSteps {
  // The live game, its files closed, becomes a replay of what it recorded
  // so far (`own`), on a directory of its own (`scratch`) holding the files
  // it started with; the player's best score stays as the live game left
  // it, and the recording stands as the game was played until the player
  // takes over. False, having said why.
  bool (*turnToReplay)(RunSettings& run, Replay& own, ScratchDirectory& scratch, Rewound& rewound);
  // At the run's end, its files closed: a rewound game of the player's,
  // taken over and played on their own keys, keeps the best score it set in
  // their file where it beats the one there now, and says where it went.
  // `live`: the run ended in the game taken over (else while it was
  // watched again, where the game as played is the one last rewound).
  void (*keepBest)(const RunSettings& run, const Rewound& rewound, bool live);
};
const RewindSteps* RewindRunSteps();

struct RunOutcome {
  int status = 0;
  // Stopped from outside (a closed window, a script's or recording's end)
  // rather than ended by the program.
  bool stopped = false;
};

// Runs the program on `host`; messages go to standard error.
RunOutcome RunProgram(Host& host, const RunSettings& settings);

// Puts the starting files back into a replay's own directory before the
// program is run again from its start: the starting best-score bytes, or
// no best-score file. Only where `settings.scratch`; false with the one
// line in `error`.
bool RestoreStartingFiles(const RunSettings& settings, std::string& error);

// Said once when a replay on a directory of its own hands over to the
// player's keys.
std::string TakeOverLine();
// The same for a rewound live game of the player's: a best score it sets
// is kept in the player's file where it beats the one there at the end.
std::string RewoundTakeOverLine();

// Copies the files a run ended with in `filesDirectory` (the best-score
// file and the title picture, as the program finds them) into `directory`,
// each by a temporary renamed over the old one. False, having said why
// ("--end-files: ..."), when one cannot be written.
bool CopyEndFiles(const std::string& filesDirectory, const std::string& directory);

// What the program's end left for the player to read, in one line: the
// fatal error report, or (when `programEnded` by itself) a message it
// printed and nobody answered, such as the title picture's refusal. None
// when it left nothing. The terminal gets it on standard error, the page
// under its screen.
std::optional<std::string> EndScreenLine(bool programEnded);

// Where a replay takes its files from; it runs on a directory of its own
// (ScratchDirectory). The player's game directory is only looked at (empty:
// the current one; none: there is none); the installed title picture
// (empty: none) is a
// candidate for a recording's picture, and goes to a version-1
// recording's replay whose directory has none where the front end gives
// every game directory it (`givePicture`: the window's, the page's).
struct ReplaySources {
  std::optional<std::string> playerDirectory;
  std::string installedPicture;
  bool givePicture = false;
};

// Fills `scratch` (made here) with the files the replay of `replay` runs
// on, the same for every front end and for --verify: the recorded best
// score and the first of the player's and the installed pictures that is
// the recorded one (ChoosePicture; `differs` says so when none is), or for
// a version-1 recording copies of the player's directory's files, which
// `replay` then takes as its starting files. False with the one line in
// `error`.
bool PrepareReplayFiles(Replay& replay, const ReplaySources& sources, ScratchDirectory& scratch, std::string& differs,
                        std::string& error);
