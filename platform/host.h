// The one seam between the modelled PC and the outside world. A front end
// (headless script runner, SDL window, browser) implements Host; nothing
// above the platform knows which one is running.
#pragma once

#include <cstdint>
#include <string>

// Platform time. One second is 119,318,200,000 ticks, so that a speaker
// period (2048 / 1,193,182 s), a hundredth of a second and 10 us are all
// whole numbers of ticks and virtual time never needs a floating-point sum.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerSecond = 119'318'200'000;
inline constexpr Ticks kTicksPerPeriod = 204'800'000;
inline constexpr Ticks kTicksPerHundredth = 1'193'182'000;
inline constexpr Ticks kTicksPerTenMicroseconds = 1'193'182;
inline constexpr std::int64_t kHundredthsPerDay = 8'640'000;

// One item of the speaker player: a tone of `frequency` Hz, or a silence
// when `frequency` is 0, lasting `periods` speaker periods. `divisor` is
// what the 8253 timer was given for the tone: it sounds at 1,193,182 /
// divisor Hz, the frequency a PC really made (0 for a silence).
struct SpeakerItem {
  int frequency = 0;
  int periods = 0;
  int divisor = 0;
  // The moment the item ends when it starts at `start`.
  Ticks EndFrom(Ticks start) const;
};

inline Ticks SpeakerItem::EndFrom(Ticks start) const { return start + static_cast<Ticks>(periods) * kTicksPerPeriod; }

// Thrown (by Host::Exit implementations that unwind) to end the program.
struct ProgramExit {
  int status = 0;
};

// Where the keystrokes that arrive during a host call go, each at once as
// it comes: the BIOS type-ahead buffer (keyboard.h), or a layer's in front
// of it (a recording's, which writes down those that enter and, while a
// recording plays, turns the others away).
class KeySink {
 public:
  // `key` as the program reads it (one character, or the character 0 and
  // the scan code); false when it did not enter (the buffer was full and
  // dropped it, or it was turned away).
  virtual bool Enter(const std::string& key) = 0;

 protected:
  ~KeySink() = default;
};

// Which calls may hand control to the outside world for a while (in a
// browser, return to its event loop and resume later): the waits
// (WaitUntil), a keyboard read that found nothing (KeyboardEmpty), and
// PollKeyboard and Present, which a host may use to yield after a long
// stretch with neither. The others return at once and never yield, so the
// platform's state is the same before and after them.
class Host {
 public:
  virtual ~Host() = default;

  // Monotonic time since the program started.
  virtual Ticks Now() = 0;
  // Time of day at `moment`, in hundredths of a second since midnight
  // (0 to 8,639,999).
  virtual std::int64_t TimeOfDay(Ticks moment) = 0;
  // The keyboard. Only these three calls hand keystrokes over: each offers
  // `keys` the ones that arrived, one at a time in the order they came,
  // before it returns or ends the program; one that arrives during any
  // other call waits for the next of these. Whether a key enters (a full
  // type-ahead drops it, a replay takes only its own) is the sink's answer.
  // Blocks until Now() >= moment, handing over the keystrokes that arrive
  // meanwhile as they come; the host may present the screen.
  virtual void WaitUntil(Ticks moment, KeySink& keys) = 0;
  // Called by every ReadKey before it looks at the type-ahead buffer: hands
  // over the keystrokes that arrived since the last of these calls.
  virtual void PollKeyboard(KeySink& keys) = 0;
  // Called when a ReadKey found no key waiting (a busy poll goes on); a
  // host that waits here for input hands over what it waited for.
  virtual void KeyboardEmpty(KeySink& keys) = 0;
  // The modelled screen may have changed; the host decides when to show it.
  virtual void Present() = 0;
  // The speaker player has taken on `item`, to start sounding at `start`.
  virtual void SpeakerQueued(Ticks start, const SpeakerItem& item) = 0;
  // Everything queued for the speaker is cut off at `moment`.
  virtual void SpeakerStopped(Ticks moment) = 0;
  // Ends the program with `status`; never returns.
  [[noreturn]] virtual void Exit(int status) = 0;
  // A file of the program's reached the disk (flushed, or replaced whole).
  // A host whose files live in storage of its own persists them now; on a
  // desktop there is nothing to do.
  virtual void FileFlushed() {}
  // The game's watch points (game_watch.h): a game begins, its ball is
  // lost. For a front end that follows the games (what a run proved, what
  // the player would lose); it reads the game's state itself. Neither takes
  // keys nor yields; nothing by default.
  virtual void GameStarted() {}
  virtual void GameLost() {}
};

// The host the platform services use. Must be set before any service runs.
void SetHost(Host* host);
Host& CurrentHost();
