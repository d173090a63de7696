// Steering a replay in real time, the same in the window and on the page:
// pause, speed, skips, seeks, frame steps and taking over. The program
// keeps no saved states: a replay runs on the headless runner's virtual
// clock, paced to the real one at the chosen speed, and a seek re-runs the
// program in virtual time, from the start when it goes back, to the frame
// wanted (a whole game takes milliseconds). Positions are the program's
// time on that clock, so a replay stopped at a moment shows what a
// headless replay stopped there shows.
//
// The deck holds what the player asked for and what the run has passed;
// the real-time host's pacer (replay_pacer.h) does the pacing and the
// re-runs, and the recording layer hands the keyboard over when the deck
// says so.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/host.h"

// Thrown from a host call to run the program again from power-on (a seek
// back): caught by RunProgram, which starts the run over with the
// recording from its first line. Not a std::exception, so that nothing on
// the way takes it for a failure.
struct ReplayRestart {
  // The live game is to be replayed from what it recorded so far (the
  // rewind key) rather than from the replay loaded.
  bool fromRecording = false;
};

class ReplayDeck {
 public:
  enum class Command {
    PauseOrGo,
    Slower,
    Faster,
    Back5,
    Forward5,
    Back30,
    Forward30,
    ToStart,
    ToEnd,
    FrameBack,
    FrameForward,
    TakeOver,
  };
  // The speeds, slowest first; 0 is as fast as the machine goes.
  static constexpr double kSpeeds[] = {0.25, 0.5, 1, 2, 4, 8, 0};
  static constexpr int kSpeedCount = static_cast<int>(std::size(kSpeeds));
  static constexpr int kNormalSpeed = 2;
  // Above this the speaker is silent (and always while seeking).
  static constexpr double kLoudestSpeed = 2;

  // What the player's keys do while a replay plays, by their places
  // (key_positions.h); false for a key that steers nothing.
  static bool CommandForKey(int position, Command& command);
  // The keys, for --help, the strip and the page: one line.
  static const char* KeysText();

  enum class Mode {
    Measuring,  // running to the end once, unseen, to learn the length
    Seeking,    // running unseen to the target
    Playing,    // paced to real time at the speed
    Paused,
    Live,       // taken over: the player's keyboard plays
  };

  // A replay starts: it is first run to its end unseen, to learn its
  // length, then from the start.
  void Start();
  // The live game becomes a replay of itself, run unseen to where it
  // stands and paused there (the rewind key).
  void StartRewound();
  // Does what the player asked. A seek back throws ReplayRestart (from a
  // host call only: the program is re-run).
  void Do(Command command);
  // Seeks to the program's time `moment` (the page's seek bar).
  void SeekTo(Ticks moment);

  // --- From the host, at every wait and empty keyboard read ----------------
  // The program's time `now` at the end of a wait (a frame), with the
  // display's change count then. True when the run has reached the target
  // of a seek (the deck is then playing or paused as it was).
  bool FrameAt(Ticks now, std::uint64_t displayChanges);
  // The same at an empty keyboard read (a busy poll passes no frames).
  bool ReadAt(Ticks now);
  // The replay's program time (the virtual clock's, kept by the host).
  Ticks now = 0;
  // The recording ran out, or the recorded run was stopped here, or the
  // program ended by itself, at `now`. While measuring, this is the
  // length: the program is run again from the start. While seeking, the
  // seek ends here, paused. Returns true when the run must start again.
  bool EndAt(Ticks now);
  // The program was started again from power-on (after ReplayRestart).
  void Restarted();
  // How many empty keyboard reads in a row the run may pass at once, the
  // clock moving as they would have moved it: all while it runs unseen to
  // a frame or to the end, those short of a moment it seeks, none while
  // it is seen.
  std::int64_t SkippableReads() const;

  // --- What the host and the front ends read ---------------------------------
  Mode CurrentMode() const { return mode_; }
  bool Unseen() const { return mode_ == Mode::Measuring || mode_ == Mode::Seeking; }
  bool Live() const { return mode_ == Mode::Live; }
  // Whether the keyboard is to be handed over now (taken over, or the
  // replay ran out while playing).
  bool HandOverDue() const { return mode_ == Mode::Live; }
  // Whether the player took over (rather than the replay running out).
  bool TakenOver() const { return takenOver_; }
  // Whether the replay is of the live game (the rewind key).
  bool Rewound() const { return rewound_; }
  // The speed playing is paced at (0: as fast as the machine goes).
  double Speed() const { return kSpeeds[speed_]; }
  bool Silent() const;
  Ticks Position() const { return position_; }
  Ticks Length() const { return length_; }
  bool LengthKnown() const { return length_ >= 0; }
  // Whether the replay has been run out to its end (nothing of it left).
  bool AtEnd() const { return ranOut_; }
  // Bumped by every change a front end shows (a command, the end of a
  // seek), so that the window's strip and the page's controls redraw.
  std::uint64_t Changes() const { return changes_; }
  // One line: the position and length, the speed or "paused", the keys.
  std::string StripText() const;
  // "1:05.20"-style time on the program's clock.
  static std::string TimeText(Ticks moment);

 private:
  struct Frame {
    Ticks time;
    std::uint64_t changes;
  };
  struct Target {
    Ticks time = -1;           // the first frame at or after this time
    std::int64_t frame = -1;   // or this frame (a step back)
    bool untilChange = false;  // or the first frame whose screen differs
    std::uint64_t changes = 0; //   from this change count (a step on)
  };
  void SeekTarget(Target target, bool pausedAfter);
  bool Reached(Ticks now, bool atFrame) const;
  void Arrive();

  Mode mode_ = Mode::Playing;
  bool pausedAfter_ = false;  // what a seek ends in
  int speed_ = kNormalSpeed;
  Ticks position_ = 0;
  Ticks length_ = -1;
  bool ranOut_ = false;
  bool takenOver_ = false;
  bool rewound_ = false;  // a replay of the live game (the rewind key)
  Target target_;
  std::vector<Frame> frames_;  // of this run, in order
  std::uint64_t changes_ = 0;
};
