// The PC speaker player: a queue of tones and silences played in the
// background, and the two services built on it, Pause and PlayTune. The
// silent rests of Pause pace the whole game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

class SpeakerPlayer {
 public:
  static constexpr int kQueueSize = 38;
  static constexpr int kMaxPeriods = 65535;

  // Appends an item; it starts when the one before it ends, or at `now` if
  // the player is idle. `counted` items (tones and the rests of Pause) are
  // the ones the busy rule counts while they wait; the silences that
  // articulate a tune are not. Returns the moment the item starts.
  Ticks Queue(Ticks now, const SpeakerItem& item, bool counted);
  // Busy while the item playing and the counted items waiting behind it are
  // two or more, or the item playing has two or more periods left. This is
  // the reading under which three Pause(1) return at 0, 32 and 65 periods,
  // frames of Pause(0.5) come 16 periods apart and a tune returns when its
  // last tone has fewer than two periods left.
  bool Busy(Ticks now);
  // The first moment at or after `now` when the player is not busy.
  Ticks NotBusyAt(Ticks now);
  // Items waiting behind the one playing.
  int Waiting(Ticks now);
  // The moment the item playing at `now` ends (now if idle).
  Ticks CurrentEnd(Ticks now);
  bool Running(Ticks now);
  // Empties the queue: the speaker falls silent.
  void Stop();

 private:
  struct Entry {
    SpeakerItem item;
    bool counted = false;
    Ticks start = 0;
    Ticks end = 0;
  };
  void DropFinished(Ticks now);
  std::vector<Entry> entries_;
};

extern SpeakerPlayer speaker;

// The tune language's state, kept from one tune to the next.
struct TuneState {
  int tempo = 120;
  int noteLength = 4;
  int octave = 4;
  bool foreground = true;
};
extern TuneState tuneState;

// Resets the player and the tune state to their values at program start.
void ResetSpeaker();

// Stops the player at once and tells the host: the queue empties and the
// speaker falls silent (Pause(0) and the end of the program).
void SilenceSpeaker();

void Pause(float ticks);
void PlayTune(const std::string& tune);

// How many of the program's rests it has passed: each Pause, each note of
// a tune (which may wait for room in the queue), a foreground tune's end
// and the fatal error report's pause, whether or not the host was asked
// to wait there. Whether it is asked depends on how far the host's clock
// has run (a slow machine finds the speaker no longer busy); this count
// depends only on what the program did, so a recording marks a stop by
// it and a replay on another host stops at the same place.
std::int64_t RestsPassed();
// Called by the rests outside the speaker (the fatal error report's).
void PassRest();

// The frequency in Hz of semitone s (1 = C ... 12 = B) in `octave` 0-6.
int NoteFrequency(int semitone, int octave);

// The 8253 timer's input clock, and the whole divisor nearest to
// kTimerClock / frequency (1 to 65535) that makes a tone of `frequency` Hz;
// 0 for none (a frequency of 0 or less).
inline constexpr int kTimerClock = 1'193'182;
int TimerDivisor(int frequency);
