// The modelled PC in real time, for the window and the page: the twin of
// VirtualClockHost. Pause rests end at their exact moments on the front
// end's clock however late the process wakes (ModelClock), waits sleep,
// the original's busy polls of the keyboard are spotted and turned into
// waits for input so that the program never burns a core, the screen is
// shown when it changed, and the typematic repeat is the PC's. A steered
// replay is paced by a ReplayPacer the host holds. A front end gives only
// what its platform differs in: its clock, a sleep, its events, showing a
// frame and sounding.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frontends/common/clocks/busy_poll.h"
#include "frontends/common/keys/keys.h"
#include "frontends/common/clocks/model_clock.h"
#include "frontends/common/real_time/replay_pacer.h"
#include "platform/host.h"

struct RealTimeSettings {
  // The typematic repeat: the delay before a held key repeats, and how
  // often it then does.
  int repeatDelayMs = 500;
  double repeatPerSecond = 10.9;
  // A wait looks at the front end's events at least this often; 0 when the
  // front end's sleep ends by itself on an event.
  Ticks eventInterval = 0;
  // A stretch of work with neither a wait nor a busy poll (the speed
  // calibration) sleeps for a moment this often, so that a front end that
  // must give its thread back (the page) stays responsive; 0: never.
  Ticks breatheInterval = 0;
};

// Milliseconds as ticks, to the nearest.
Ticks MillisecondsToTicks(double ms);

class RealTimeHost : public PacedHost {
 public:
  // `startTicksOfDay`: the time of day at the start, in ticks since midnight.
  RealTimeHost(const RealTimeSettings& settings, Ticks startTicksOfDay);

  Ticks Now() final;
  std::int64_t TimeOfDay(Ticks moment) final;
  void WaitUntil(Ticks moment, KeySink& keys) final;
  void PollKeyboard(KeySink& keys) final;
  void KeyboardEmpty(KeySink& keys) final;
  void Present() final;
  void SpeakerQueued(Ticks start, const SpeakerItem& item) final;
  void SpeakerStopped(Ticks moment) final;
  [[noreturn]] void Exit(int status) final;

  // What the front end's events say, from PumpEvents. A key at `position`
  // (key_positions.h) went down and typed `keystrokes` (none for a key that
  // types nothing, which still ends the repeat of the key held before):
  // they go to the keyboard call that looks at the events.
  void KeyPressed(int position, const std::vector<std::string>& keystrokes);
  void KeyReleased(int position);
  // Every key was let go (the focus went elsewhere).
  void AllKeysReleased();
  // The player wants the program to end (the window closed, Ctrl+C): it
  // ends at its next keyboard read or wait, the moments a replay can find
  // again, as if stopped there.
  void StopRequested() { stopRequested_ = true; }

  // A replay is to be played steerably (replay_deck.h): on the virtual
  // clock paced to real time, the player's keys steering it until it is
  // taken over or runs out. The deck is given to the run (RunSettings).
  ReplayDeck* SteerReplay() { return pacer_.SteerReplay(); }
  // The deck while a replay is steered (also once taken over), or null.
  const ReplayDeck* Deck() const { return pacer_.Deck(); }
  // The live game may be turned into a paused replay of itself, to be
  // rewound and taken over (the settings' rewind key): the deck is given
  // to the run, which must be recording.
  ReplayDeck* AllowRewind() { return pacer_.AllowRewind(); }
  // The rewind key: done at the next look at the events, in the live game.
  void RewindRequested() { pacer_.RewindRequested(); }
  // A command from the front end's own controls (the page's buttons),
  // done at the next look at the events.
  void Steer(ReplayDeck::Command command) { pacer_.Steer(command); }
  void SteerTo(Ticks moment) { pacer_.SteerTo(moment); }

 protected:
  // Real time since the start, on a monotonic clock.
  Ticks RealTime() const override = 0;
  // Sleeps until real time `moment` at the latest. `forInput`: the program
  // waits only for input (a busy poll), so an event should end the sleep.
  virtual void SleepUntil(Ticks moment, bool forInput) = 0;
  // Hands what has come from the outside (keys, a closed window) to the
  // calls above.
  void PumpEvents() override = 0;
  // Whether the screen must be shown again although the display did not
  // change (the window was exposed or resized).
  virtual bool FrameStale() { return false; }
  // Shows the modelled display.
  virtual void ShowFrame() = 0;
  // Sound: the speaker player took on `item` at the program's time `now`;
  // everything from `moment` on was cut off. A front end without sound
  // leaves these.
  void SoundQueued(Ticks /*now*/, Ticks /*start*/, const SpeakerItem& /*item*/) override {}
  void SoundStopped(Ticks /*moment*/) override {}
  // Hands the output the sound it needs now, for a front end that pushes
  // its samples; and the real moment by which it must do so again.
  void FeedSound() override {}
  Ticks NextFeed() const override { return std::numeric_limits<Ticks>::max(); }

  // Shows the screen if it changed since it was last shown (never what a
  // replay passes unseen).
  void PresentIfChanged() { Present(); }
  // Whether a steered replay plays (it has not been taken over or run out).
  bool Replaying() const { return pacer_.Playing(); }

 private:
  // Who answers a program's call: the pacer's `Paced` while a replay
  // plays, `Live` (the live clock's answers below) otherwise, and `Live`
  // too when the pacer handed the replay over in a call that `MayHandOver`.
  template <auto Paced, auto Live, bool MayHandOver = false, typename... Args>
  auto Answer(Args... args);

  Ticks LiveNow();
  void LiveWait(Ticks moment);
  void LivePoll();
  void LiveEmptyRead();
  void LiveSound(Ticks start, const SpeakerItem& item);
  void LiveSoundCut(Ticks moment);
  bool LiveShows() const { return true; }
  void LiveEnding() {}

  // Events, then the repeats due.
  void TakeEvents();
  // Hands `key` to the sink of the keyboard call in progress.
  void Type(const std::string& key);
  class KeysOfCall;
  // The earliest of `wake` (the program's time), the next repeat and the
  // next feed, as a real moment.
  Ticks WakeFor(Ticks wake);

  // What the pacer needs (PacedHost).
  void Sleep(Ticks realMoment, bool forInput) final;
  void ReleaseKeys() final;
  void GoLive(Ticks now) final;

  RealTimeSettings settings_;
  Ticks startTicksOfDay_;
  ModelClock clock_{kCatchUpLimit};
  Typematic typematic_;
  BusyPollDetector busyPoll_;
  KeySink* keys_ = nullptr;  // the keyboard call's (KeysOfCall); null outside them
  std::uint64_t presentedChanges_ = ~std::uint64_t{0};
  Ticks lastPresent_ = 0;
  Ticks lastWaitEnd_ = 0;
  Ticks lastSleep_ = 0;  // real time

  std::uint64_t shownDeck_ = ~std::uint64_t{0};
  ReplayPacer pacer_;
};
