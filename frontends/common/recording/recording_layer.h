// Recording and replaying for every front end at once: a Host wrapped
// around the front end's own, which writes down everything the program
// takes from outside (each clock reading, each keystroke with the count of
// keyboard reads before it, a stop from outside) and, when replaying, hands
// the program the recorded ones instead. The front end's host knows
// nothing of it: the keys it hands over in its keyboard calls go through
// the layer's sink on their way to the type-ahead, and its stops (a closed
// window, a script's end) come as the ProgramExit its calls throw.
//
// The counts are the layer's: `polls` is the number of PollKeyboard calls
// that have completed, `waits` the number of WaitUntil calls (see
// recording.h for how a recording is made of them).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "frontends/common/recording/recording.h"
#include "frontends/common/recording/replay_deck.h"
#include "platform/host.h"

// The run cannot go on, and whatever it would write could mislead (a
// screen file that could not be written, a recording that does not fit the
// program): said in one line, and the run ends with status 2.
struct RunFailure {
  std::string message;
};

class RecordingLayer : public Host {
 public:
  // What a replay does when it runs out while the program goes on: the
  // window hands over to the player's keys and the live clock; the
  // headless runner stops the run there.
  enum class WhenReplayEnds { HandOver, StopTheRun };

  // `recorder` (open) and `replay` (loaded) may each be null.
  RecordingLayer(Host& inner, Recorder* recorder, Replay* replay, WhenReplayEnds whenReplayEnds);
  RecordingLayer(const RecordingLayer&) = delete;
  RecordingLayer& operator=(const RecordingLayer&) = delete;

  Ticks Now() override { return inner_.Now(); }
  std::int64_t TimeOfDay(Ticks moment) override;
  void WaitUntil(Ticks moment, KeySink& keys) override;
  void PollKeyboard(KeySink& keys) override;
  void KeyboardEmpty(KeySink& keys) override;
  void Present() override { inner_.Present(); }
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override;
  void SpeakerStopped(Ticks moment) override { inner_.SpeakerStopped(moment); }
  [[noreturn]] void Exit(int status) override;
  void FileFlushed() override { inner_.FileFlushed(); }
  void GameStarted() override { inner_.GameStarted(); }
  void GameLost() override { inner_.GameLost(); }

  // After the program's end: any further wait or keyboard read ends it at
  // once (the run is over; nothing may spin on, nor wait for a key).
  void FinishRun() { ended_ = true; }
  // Whether the run was stopped from outside (by the host, or where the
  // recorded run was stopped) rather than ended by the program.
  bool Stopped() const { return stopped_; }
  // A replay that stops the run when it runs out did so before the program
  // ended.
  bool RecordingRanOut() const { return recordingRanOut_; }
  // Whether a recording is still being played (it has not run out).
  bool Replaying() const { return replay_ != nullptr; }
  // A replay steered in real time (replay_deck.h): the deck says when the
  // keyboard is handed over, and the recording's end is the deck's.
  void SteerBy(ReplayDeck* deck) { deck_ = deck; }
  // The live game is rewound at this host call: its recording says it was
  // stopped here, so that its replay stands paused where it was rewound.
  void RecordRewoundHere();
  // A line said after the hand-over's own, when the replay ran on files of
  // its own (TakeOverLine); empty: none.
  void SetTakeOverLine(std::string line) { takeOverLine_ = std::move(line); }

 private:
  // The keys the front end's host hands over in one of the layer's calls,
  // on their way to the type-ahead `keys`.
  class LiveKeys;
  // `key` has entered the type-ahead: handed over by PollKeyboard
  // (`atPoll`), where the program takes it at once, or during a wait.
  void Entered(const std::string& key, bool atPoll);

  // Ends the run from outside at this host call; with `recordQuit`, a
  // recording says so, so that its replay stops at the same call.
  [[noreturn]] void StopHere(bool recordQuit);
  // The inner host stopped the run from one of its calls: passes the stop
  // on.
  [[noreturn]] void PassOnHostStop();
  // Checks at the start of a wait or a keyboard read, the moments a replay
  // can find again.
  void EnterWaitOrPoll(bool atPoll);
  // The replay has run out: hands over to the player, or stops the run
  // there, as `whenReplayEnds_` says.
  void HandOverOrStop();
  // A replay that would take the run past kMaxRunTicks: the run fails.
  [[noreturn]] void RefuseOverlongReplay() const;
  // A steered replay came to where the recorded run was stopped: whether
  // this run stops there too (not when the player took over).
  bool SteeredStop();
  // The replay is over from here: the player's keys and the live clock.
  void GoLive();
  // Jumps the count of reads to the next recorded one in a long busy poll.
  void SkipThroughBusyPoll();

  Host& inner_;
  Recorder* recorder_;
  Replay* replay_;  // null once it has run out, when it hands over
  Replay* const replayed_;
  const WhenReplayEnds whenReplayEnds_;
  std::int64_t polls_ = 0;
  std::int64_t waits_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
  bool recordingRanOut_ = false;
  bool liveUnannounced_ = false;  // handed over; not yet said
  std::int64_t idlePolls_ = 0;    // empty polls in a row with only clock readings left
  ReplayDeck* deck_ = nullptr;
  std::int64_t emptyReads_ = 0;   // in a row, with no wait and nothing drawn
  std::uint64_t emptyChanges_ = 0;
  std::string takeOverLine_;
};
