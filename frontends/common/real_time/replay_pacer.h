// The pace of a steered replay (replay_deck.h) in the real-time host: the
// program on the headless runner's virtual clock (a wait moves it to its
// deadline, an empty keyboard read by kEmptyReadTicks), paced to real time
// at the deck's speed, unseen and unheard while seeking, its sound on a
// timeline that only goes forward. The pacer owns the deck, the pace and
// the sound's offsets; it reaches the host only through PacedHost, which
// the host implements.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "frontends/common/recording/replay_deck.h"
#include "platform/host.h"

// What the pacer needs of the real-time host, which implements it: the
// clock, the events, the sound, the hand-over, and the Host calls (the
// program's time, the screen shown if it changed). A Host, so that the
// host has no second base whose calls would need thunks; and what is only
// read (the clock, the feed's deadline, a stop asked for, when the screen
// was last shown) is read here, not called through a table: the page
// would carry the unwinding code of every such call (ASYNCIFY).
class PacedHost : public Host {
 public:
  // Real time on the program's side of a take-over: a replay hands over at
  // its virtual time, from which the live clock goes on.
  Ticks Real() const { return RealTime() + realOffset_; }
  // Sleeps until the real `moment`. `forInput`: only input is awaited, so
  // an event should end the sleep.
  virtual void Sleep(Ticks realMoment, bool forInput) = 0;
  // The real moment by which the sound must be fed.
  Ticks FeedDue() const {
    const Ticks feed = NextFeed();
    return feed == std::numeric_limits<Ticks>::max() ? feed : feed + realOffset_;
  }
  // The front end's events handed on (the player's commands reach the
  // pacer through the host's Steer), and the end of the program when the
  // player asked for it.
  virtual void PumpEvents() = 0;
  void StopIfRequested() const {
    if (stopRequested_) throw ProgramExit{0};
  }
  // The real moment the screen was last shown.
  Ticks ShownAt() const { return shownAt_; }
  // The front end's sound, on the sound's timeline.
  virtual void SoundQueued(Ticks now, Ticks start, const SpeakerItem& item) = 0;
  virtual void SoundStopped(Ticks moment) = 0;
  virtual void FeedSound() = 0;
  // The player's held keys repeat no more.
  virtual void ReleaseKeys() = 0;
  // The live clock goes on from the replay's time `now`.
  virtual void GoLive(Ticks now) = 0;

 protected:
  // The front end's clock, and when it is next to feed its sound on it.
  virtual Ticks RealTime() const = 0;
  virtual Ticks NextFeed() const = 0;

  Ticks realOffset_ = 0;        // see Real(), set by the hand-over
  bool stopRequested_ = false;  // kept by the host
  Ticks shownAt_ = 0;           // kept by the host
};

class ReplayPacer {
 public:
  // `eventInterval`: how often a sleep looks at the events at the latest
  // (RealTimeSettings), 0 when the front end's sleep ends on an event.
  ReplayPacer(PacedHost& host, Ticks eventInterval) : host_(host), eventInterval_(eventInterval) {}

  // A replay is to be steered from its start; its deck, for the run.
  ReplayDeck* SteerReplay();
  // The live game may be turned into a paused replay of itself (the
  // rewind key); the deck, for the run.
  ReplayDeck* AllowRewind() {
    rewind_ = &Rewind;
    return &deck_;
  }
  // The deck while a replay is steered (also once taken over), or null.
  const ReplayDeck* Deck() const { return steering_ ? &deck_ : nullptr; }
  // Whether a steered replay plays: it has not been handed over.
  bool Playing() const { return steering_ && !deck_.Live(); }
  // The deck's count of changes a front end shows; 0 with no deck.
  std::uint64_t Changes() const { return steering_ ? deck_.Changes() : 0; }

  // What the player asks of the replay, done at its next look at the
  // events.
  void Steer(ReplayDeck::Command command) { commands_.push_back({command, -1}); }
  void SteerTo(Ticks moment) { commands_.push_back({ReplayDeck::Command::PauseOrGo, moment}); }
  // The rewind key: the live game is to be rewound at its next look.
  void RewindRequested() { rewindAsked_ = rewind_ != nullptr && (!steering_ || deck_.Live()); }
  // The live game looked at its events at the real moment `lookedAt`:
  // what was asked of a replay is dropped, and the rewind key's request
  // is done. Nothing of the live game goes on (its sound, its held keys):
  // it becomes a replay of itself, run from the start to where it stands
  // (ReplayRestart).
  void RewindIfAsked(Ticks lookedAt);
  // The sound's time less the program's on the live clock, once a replay
  // has been handed over (its sound's timeline goes on there).
  Ticks SoundOffset() const { return soundOffset_; }

  // --- The program's calls while the replay plays -------------------------
  Ticks Now() const { return deck_.now; }
  // A wait, a keyboard read (after their checks for a stop), an empty
  // keyboard read. The replay may be handed over in them (taken over, or
  // run out), and the host's live clock then finishes the call.
  void Wait(Ticks moment);
  void Poll();
  void EmptyRead();
  // Whether the screen may be shown now (Host::Present, and a front end's
  // own): never what the replay passes while it runs unseen (a seek); the
  // deck's change at the end of the seek shows the screen it reached.
  bool Shows() const { return !deck_.Unseen(); }
  // Host::SpeakerQueued and SpeakerStopped.
  void Sound(Ticks start, const SpeakerItem& item);
  void SoundCut(Ticks moment);
  // The program ends by itself (Host::Exit), before it unwinds.
  void Ending();

 private:
  // Sleeps until the program's time `moment` is due at the speed, looking
  // at the events; returns early when the deck leaves playing.
  void PaceTo(Ticks moment);
  // Looks at the events: the player's commands are done, and the deck's
  // changes taken (Follow).
  void Look();
  // Takes the deck's changes: the pace re-anchored, the sound cut.
  void Follow();
  // Takes the deck's changes (Follow) and says whether the replay runs
  // unseen (a seek): the call then neither shows nor paces anything, and
  // the events are looked at now and then.
  bool RunsUnseen();
  void GoLive();
  // The rewind itself, reached only through AllowRewind: the page, which
  // has no rewind key, links none of it.
  [[noreturn]] static void Rewind(ReplayPacer& pacer);
  Ticks WallAt(Ticks moment) const;
  Ticks SoundTime(Ticks moment) const;
  Ticks SoundNow() const;

  PacedHost& host_;
  Ticks paceProgram_ = 0;       // the pace's anchor: this program time
  Ticks paceReal_ = 0;          //   was due at this real time
  double paceSpeed_ = 1;
  Ticks soundAnchor_ = 0;       // the sound's time at the pace's anchor
  Ticks soundOffset_ = 0;       // see SoundOffset()
  Ticks lastLook_ = 0;          // real time of the last look at the events
  std::uint64_t followed_ = 0;  // the deck's changes taken
  const Ticks eventInterval_;
  bool audible_ = false;        // the sound is being passed on
  bool steering_ = false;
  bool rewindAsked_ = false;
  void (*rewind_)(ReplayPacer&) = nullptr;
  ReplayDeck deck_;
  struct Steered {
    ReplayDeck::Command command;
    Ticks seekTo;  // >= 0: a seek to this moment instead
  };
  std::vector<Steered> commands_;
  std::vector<Steered> batch_;  // the commands being done (Look)
};
