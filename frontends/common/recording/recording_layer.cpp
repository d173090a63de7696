#include "frontends/common/recording/recording_layer.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "frontends/common/clocks/busy_poll.h"
#include "frontends/common/messages/say.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"

namespace {

// A recording that still holds clock readings but no keystroke can only be
// finished by the program on its own. The calibration reads the keyboard
// 100,000 times between two readings; a program that goes on a hundred
// times longer is waiting for a key the recording does not have.
constexpr std::int64_t kMaxIdlePolls = 10'000'000;
// A steered replay plays such a wait at the game's pace: it stands at its
// end after 10 s of it (the title's wait for a key, say), which is also ten
// times the calibration's stretch.
constexpr std::int64_t kMaxSteeredIdlePolls = 1'000'000;

}  // namespace

RecordingLayer::RecordingLayer(Host& inner, Recorder* recorder, Replay* replay, WhenReplayEnds whenReplayEnds)
    : inner_(inner), recorder_(recorder), replay_(replay), replayed_(replay), whenReplayEnds_(whenReplayEnds) {}

// --- Keys from the host, and the recorded ones ----------------------------------

class RecordingLayer::LiveKeys final : public KeySink {
 public:
  // `atPoll`: handed over by PollKeyboard (see Entered).
  LiveKeys(RecordingLayer& layer, KeySink& keys, bool atPoll) : layer_(layer), keys_(keys), atPoll_(atPoll) {}

  bool Enter(const std::string& key) override {
    // While a recording plays, its keystrokes are the only ones.
    if (layer_.replay_ != nullptr || !keys_.Enter(key)) return false;
    layer_.Entered(key, atPoll_);
    return true;
  }

 private:
  RecordingLayer& layer_;
  KeySink& keys_;
  const bool atPoll_;
};

void RecordingLayer::Entered(const std::string& key, bool atPoll) {
  if (recorder_ == nullptr) return;
  // A key that comes while the program waits is written down at its next
  // keyboard read, if it is still in the type-ahead then.
  if (atPoll) {
    recorder_->Key(polls_, key);
  } else {
    recorder_->KeyEntered(key);
  }
}

namespace {

// A replay standing at its end, where the player steers it: no key reaches
// the program.
class TurnedAway final : public KeySink {
 public:
  bool Enter(const std::string&) override { return false; }
};

}  // namespace

// --- Stops ---------------------------------------------------------------------

void RecordingLayer::Exit(int status) {
  inner_.Exit(status);
  std::abort();  // Exit never returns
}

void RecordingLayer::StopHere(bool recordQuit) {
  if (!ended_) {
    stopped_ = true;
    if (recordQuit && recorder_ != nullptr) recorder_->Quit(polls_, waits_, RestsPassed());
  }
  ended_ = true;
  throw ProgramExit{FatalErrorShown() ? 1 : 0};
}

void RecordingLayer::PassOnHostStop() {
  if (!ended_) {
    stopped_ = true;
    ended_ = true;
    if (recorder_ != nullptr) recorder_->Quit(polls_, waits_, RestsPassed());
  }
  // As any stop from outside: a failure if the fatal error report showed.
  throw ProgramExit{FatalErrorShown() ? 1 : 0};
}

void RecordingLayer::EnterWaitOrPoll(bool atPoll) {
  if (ended_) StopHere(false);
  if (liveUnannounced_) {
    liveUnannounced_ = false;
    Say(deck_ != nullptr && deck_->TakenOver() ? "taken over here; the keyboard is live"
                                               : "the recording has ended; the keyboard is live");
    if (!takeOverLine_.empty()) Say(takeOverLine_);
  }
  // Taken over, or the steered replay has run out and goes on: from here
  // the player's keys.
  if (deck_ != nullptr && replay_ != nullptr && deck_->HandOverDue()) GoLive();
  // The recorded run was stopped here; so is this one.
  if (replay_ != nullptr &&
      replay_->QuitDue(polls_, waits_, RestsPassed(), atPoll ? Replay::Call::Poll : Replay::Call::Wait) &&
      SteeredStop()) {
    StopHere(true);
  }
}

void RecordingLayer::RecordRewoundHere() {
  if (recorder_ != nullptr) recorder_->Quit(polls_, waits_, RestsPassed());
}

bool RecordingLayer::SteeredStop() {
  if (deck_ == nullptr) return true;
  // A replay on the virtual clock comes here within microseconds of its
  // last drawing: the screen the run ends on is shown.
  inner_.Present();
  if (deck_->EndAt(inner_.Now())) throw ReplayRestart{};
  // Standing at the end, the player may still go back; going on reaches
  // the recorded stop, and taking over plays on from it.
  try {
    TurnedAway keys;
    while (deck_->CurrentMode() == ReplayDeck::Mode::Paused) inner_.WaitUntil(inner_.Now(), keys);
  } catch (const ProgramExit&) {
    PassOnHostStop();
  }
  if (!deck_->TakenOver()) return true;
  GoLive();
  return false;
}

void RecordingLayer::GoLive() {
  replay_ = nullptr;
  liveUnannounced_ = true;  // said once the program goes on to read them
  // A rewound game's recording stood as the game was played until now.
  if (recorder_ != nullptr) recorder_->Release();
}

void RecordingLayer::SkipThroughBusyPoll() {
  if (emptyReads_ < BusyPollDetector::kReads || DisplayChanges() != emptyChanges_) return;
  const std::int64_t due = replay_->NextPolls();
  if (due > polls_ + kSkipReads) {
    polls_ = due;
    return;
  }
  // A steered replay running unseen passes the reads up to the one before
  // the next recorded read at once, its clock moved as they would have
  // moved it: the program sees the same, and a seek is quicker.
  if (deck_ == nullptr || due < 0) return;
  const std::int64_t reads = std::min(due - 1 - polls_, deck_->SkippableReads());
  if (reads <= 0) return;
  polls_ += reads;
  deck_->now += reads * kEmptyReadTicks;
}

void RecordingLayer::SpeakerQueued(Ticks start, const SpeakerItem& item) {
  // A host that did not wait in the rest the recorded run stopped in finds
  // that place here, before the program draws on.
  if (replay_ != nullptr && !ended_ && replay_->QuitDue(polls_, waits_, RestsPassed(), Replay::Call::Sound) &&
      SteeredStop()) {
    StopHere(true);
  }
  inner_.SpeakerQueued(start, item);
}

void RecordingLayer::HandOverOrStop() {
  if (whenReplayEnds_ == WhenReplayEnds::StopTheRun) {
    recordingRanOut_ = true;
    StopHere(true);
  }
  if (deck_ != nullptr) {
    if (deck_->EndAt(inner_.Now())) throw ReplayRestart{};
    // Reached unseen or paused: the replay stands at its end until the
    // player goes on (EnterWaitOrPoll hands over then).
    if (!deck_->HandOverDue()) return;
  }
  GoLive();
}

void RecordingLayer::RefuseOverlongReplay() const {
  std::string where = replayed_->FileName();
  if (int line = replayed_->PendingLine(); line != 0) {
    where += ':';
    where += std::to_string(line);
  }
  throw RunFailure{where + ": not reached in " + std::to_string(kMaxRunSeconds) +
                   " seconds of virtual time, the longest a headless run may last"};
}

// --- The host's calls ------------------------------------------------------------

std::int64_t RecordingLayer::TimeOfDay(Ticks moment) {
  std::int64_t hundredths = 0;
  if (replay_ != nullptr && replay_->NextClock(hundredths)) {
    if (replay_->Exhausted() && whenReplayEnds_ == WhenReplayEnds::HandOver) HandOverOrStop();
  } else {
    if (replay_ != nullptr) {
      // No reading left for this one. Not a wait or a keyboard read, so no
      // quit line: a replay of what is recorded here ends at this same
      // reading.
      if (whenReplayEnds_ == WhenReplayEnds::StopTheRun) {
        recordingRanOut_ = true;
        StopHere(false);
      }
      HandOverOrStop();
    }
    hundredths = inner_.TimeOfDay(moment);
  }
  if (recorder_ != nullptr) recorder_->Clock(hundredths);
  return hundredths;
}

void RecordingLayer::WaitUntil(Ticks moment, KeySink& keys) {
  EnterWaitOrPoll(false);
  const bool bounded = replay_ != nullptr && whenReplayEnds_ == WhenReplayEnds::StopTheRun;
  // A replay never runs past the longest a headless run may last: the
  // recording that would take it there is not of this program.
  if (bounded && moment > kMaxRunTicks) RefuseOverlongReplay();
  try {
    LiveKeys live(*this, keys, false);
    inner_.WaitUntil(moment, live);
  } catch (const ProgramExit&) {
    PassOnHostStop();
  }
  ++waits_;
  emptyReads_ = 0;
  // A rest is the moment for the lines written since the last one to go
  // down, so that a run that stops loses no more than its last moments.
  if (recorder_ != nullptr) recorder_->AtWait();
}

void RecordingLayer::PollKeyboard(KeySink& keys) {
  EnterWaitOrPoll(true);
  if (replay_ != nullptr && TypeAheadCount() == 0) SkipThroughBusyPoll();
  if (recorder_ != nullptr) recorder_->Polling(polls_, TypeAheadCount());
  if (replay_ != nullptr) {
    int dropped = 0;
    for (const std::string& key : replay_->KeysDue(polls_)) {
      if (keys.Enter(key)) {
        Entered(key, true);
      } else {
        ++dropped;
      }
    }
    // Only keys the type-ahead took are recorded, so this recording was not
    // made by this program.
    if (dropped > 0) {
      if (const std::string line = replay_->KeysDropped(dropped); !line.empty()) Say(line);
    }
    if (whenReplayEnds_ == WhenReplayEnds::HandOver) {
      if (replay_->Exhausted()) {
        HandOverOrStop();
      } else if (deck_ != nullptr && TypeAheadCount() == 0 && replay_->OnlyClocksLeft()) {
        // A steered replay runs unseen as fast as the machine goes: a
        // program waiting for a keystroke the recording does not have has
        // come to the recording's end.
        if (++idlePolls_ > kMaxSteeredIdlePolls) HandOverOrStop();
      } else {
        idlePolls_ = 0;
      }
    } else if (TypeAheadCount() == 0) {
      if (replay_->Exhausted()) HandOverOrStop();
      if (replay_->OnlyClocksLeft()) {
        if (++idlePolls_ > kMaxIdlePolls) {
          throw RunFailure{replay_->Unused() + " (the program went on waiting for a keystroke)"};
        }
      } else {
        idlePolls_ = 0;
      }
    } else {
      idlePolls_ = 0;
    }
  }
  try {
    LiveKeys live(*this, keys, true);
    inner_.PollKeyboard(live);
  } catch (const ProgramExit&) {
    PassOnHostStop();
  }
  ++polls_;
}

void RecordingLayer::KeyboardEmpty(KeySink& keys) {
  if (ended_) StopHere(false);
  const std::uint64_t changes = DisplayChanges();
  if (emptyReads_ == 0 || changes != emptyChanges_) {
    emptyChanges_ = changes;
    emptyReads_ = 0;
  }
  ++emptyReads_;
  try {
    LiveKeys live(*this, keys, false);
    inner_.KeyboardEmpty(live);
  } catch (const ProgramExit&) {
    PassOnHostStop();
  }
  if (replay_ != nullptr && whenReplayEnds_ == WhenReplayEnds::StopTheRun && inner_.Now() > kMaxRunTicks) {
    RefuseOverlongReplay();
  }
}
