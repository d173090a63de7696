// How a run is opened, the same for every front end but for its plan: the
// replay loaded, the outputs checked, the game directory ready and held,
// the recording begun, and the settings RunProgram takes (run.h).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/run/run.h"
#include "frontends/common/run/run_options.h"
#include "frontends/common/run/scratch_directory.h"
#include "frontends/common/screen_files/screen_files.h"
#include "platform/host.h"

// The steps of opening a run that only the desktop's front ends take: the
// outputs checked before anything is written, the player's default home,
// a named directory made, the directory locked. Reached through the
// desktop's plan (RunPlan::DesktopOpening), so that the page's program,
// which takes none of them, does not carry them.
struct DesktopSteps {
  bool (*checkOutput)(const std::string& path, std::string& error);
  bool (*checkOutputDirectory)(const std::string& directory, std::string& error);
  std::string (*defaultDirectory)(std::string& error);
  bool (*makeDirectory)(const std::string& directory, std::string& error);
  GameDirectoryLock (*lock)(const std::string& directory, std::string& error);
};

// How a front end opens a run: one of the two openings, made by the
// function of its name, and what differs between the front ends that open
// alike. The defaults are the headless runner's but for `whenReplayEnds`.
class RunPlan {
 public:
  enum class Opening {
    // The headless runner's and the window's: lines go to standard error,
    // whatever will not open refuses the run before anything is written,
    // and the desktop's steps (DesktopSteps) are taken.
    Desktop,
    // The page's, where a game always starts: every line goes to its
    // notice, nothing is checked ahead, and a replay or a recording that
    // will not open is only said, the run going on without it; only the
    // directory ends it.
    Page,
  };
  // The desktop's opening (run_desktop.cpp).
  static RunPlan DesktopOpening();
  // The page's opening, its lines said by `notice` (a callable taking the
  // line; taken as a template, so that the page's program carries no
  // std::function made on the way).
  template <typename Notice>
  static RunPlan PageOpening(Notice notice) {
    RunPlan plan(Opening::Page, nullptr);
    plan.notice_ = std::move(notice);
    return plan;
  }

  Opening Which() const { return opening_; }
  // The desktop's steps: in the desktop's opening only.
  const DesktopSteps& Steps() const { return *desktop_; }
  // What says the page's lines: in the page's opening only.
  const std::function<void(const std::string& line)>& Notice() const { return notice_; }

  // The game directory when the options name none: the current directory,
  // or (in the desktop's opening) the player's default home
  // (DefaultGameDirectory).
  bool defaultHome = false;
  // Whether the directory is given the installed title picture
  // (PrepareGameDirectory, with `picture` and `lookedIn` as
  // FindInstalledPicture gives them); without, a directory the options
  // name is only made when missing.
  bool givePicture = false;
  std::string picture;
  std::string lookedIn;
  // The replay's name in its messages; empty: its path.
  std::string replayName;
  // Called once the directory is ready and held, before the recording
  // opens (the window opens its window here, the page keeps its storage):
  // false ends the opening with status 1, having said why. May be empty.
  std::function<bool(const std::string& directory)> directoryReady;
  // In the desktop's opening, a recording that will not open fails the
  // start as the window's own opening does (its line alone, status 1)
  // rather than refusing the run ("--record: ...", status 2).
  bool recordingFailsStart = false;
  RecordingLayer::WhenReplayEnds whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
  // Writes the end files (WriteEndFiles); empty where there are none.
  bool (*writeEndFiles)(const EndFiles& files) = nullptr;

 private:
  RunPlan(Opening opening, const DesktopSteps* desktop) : opening_(opening), desktop_(desktop) {}

  Opening opening_;
  const DesktopSteps* desktop_;
  std::function<void(const std::string& line)> notice_;
};

// One run, opened from the shared options as `plan` says: the replay
// loaded, the outputs checked, the game directory ready and held, the
// recording begun, and what RunProgram takes. What can refuse the run is
// looked at in that order, before anything is written; in the page's
// opening, the replay only once the directory is ready.
class GameRun {
 public:
  GameRun() = default;
  GameRun(const GameRun&) = delete;  // the settings point into it
  GameRun& operator=(const GameRun&) = delete;

  // False when the run does not start, having said why.
  bool Open(const RunOptions& options, const RunPlan& plan);
  // After a failed Open: the exit status (1, or 2 when the run is refused)
  // and the line said (empty when the front end's own `directoryReady`
  // said it).
  int Status() const { return status_; }
  const std::string& Why() const { return why_; }

  // The recording being made, or null.
  Recorder* Recording() const { return settings_.recorder; }
  // Whether a replay was loaded.
  bool Replaying() const { return settings_.replay != nullptr; }
  // Records in memory when no recording is made to a file: a game that may
  // be rewound replays what it recorded.
  void RecordInMemory() {
    if (settings_.recorder != nullptr) return;
    recorder_.OpenInMemory(settings_.starting);
    settings_.recorder = &recorder_;
  }
  // What RunProgram is given; a front end may add its `afterProgram`.
  RunSettings& Settings() { return settings_; }
  // Runs the program on `host`.
  RunOutcome Play(Host& host) { return RunProgram(host, settings_); }
  // The game directory of the player's that the run was opened on (a
  // replay's files are elsewhere: Settings().filesDirectory).
  const std::string& PlayerDirectory() const { return playerDirectory_; }

 private:
  bool Refuse(int status, const std::string& line, const RunPlan& plan, bool bare = false);

  // A replay's own directory, filled with its starting files.
  bool PrepareScratch(const std::string& playerDirectory, const RunPlan& plan, std::string& error);

  Replay replay_;
  Recorder recorder_;
  ScratchDirectory scratch_;
  GameDirectoryLock lock_;
  EndFiles endFiles_;
  std::string endFilesDirectory_;
  std::string playerDirectory_;
  RunSettings settings_;
  int status_ = 0;
  std::string why_;
};
