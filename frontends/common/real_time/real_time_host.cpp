#include "frontends/common/real_time/real_time_host.h"

#include <algorithm>
#include <functional>
#include <type_traits>

#include "frontends/common/clocks/time_of_day.h"
#include "platform/display.h"

namespace {

// Between waits the screen is shown at most this often: a program that
// draws and reads the keyboard between its rests (play) is shown at the
// rests, once a frame.
constexpr Ticks kPresentInterval = kTicksPerSecond / 60;
constexpr Ticks kNever = std::numeric_limits<Ticks>::max();
// A wait or a keyboard read may hand the replay over (Answer).
constexpr bool kMayHandOver = true;

}  // namespace

Ticks MillisecondsToTicks(double ms) {
  return static_cast<Ticks>(ms * static_cast<double>(kTicksPerSecond) / 1000.0 + 0.5);
}

RealTimeHost::RealTimeHost(const RealTimeSettings& settings, Ticks startTicksOfDay)
    : settings_(settings),
      startTicksOfDay_(startTicksOfDay),
      typematic_(MillisecondsToTicks(settings.repeatDelayMs),
                 static_cast<Ticks>(static_cast<double>(kTicksPerSecond) / settings.repeatPerSecond + 0.5)),
      pacer_(*this, settings.eventInterval) {}

// The program's calls go to whoever keeps its clock, the pacer while a
// replay plays. A call in which the replay is handed over (taken over, or
// run out) is finished by the live clock, which goes on from there. Only
// the player's keys (KeyPressed) ask again.
template <auto Paced, auto Live, bool MayHandOver, typename... Args>
auto RealTimeHost::Answer(Args... args) {
  if (Replaying()) {
    if constexpr (std::is_void_v<decltype((pacer_.*Paced)(args...))>) {
      (pacer_.*Paced)(args...);
      if (!MayHandOver || Replaying()) return;
    } else {
      return (pacer_.*Paced)(args...);
    }
  }
  return (this->*Live)(args...);
}

Ticks RealTimeHost::Now() { return Answer<&ReplayPacer::Now, &RealTimeHost::LiveNow>(); }

// The keys the events bring go to the sink of the keyboard call that looks
// at them. (A replay that stands at its end looks at the events in Exit
// too, where keys only steer it.)
class RealTimeHost::KeysOfCall {
 public:
  KeysOfCall(RealTimeHost& host, KeySink& keys) : host_(host) { host_.keys_ = &keys; }
  KeysOfCall(const KeysOfCall&) = delete;
  KeysOfCall& operator=(const KeysOfCall&) = delete;
  ~KeysOfCall() { host_.keys_ = nullptr; }

 private:
  RealTimeHost& host_;
};

void RealTimeHost::Type(const std::string& key) {
  // A full type-ahead drops it, as the BIOS did; a replay turns it away.
  if (keys_ != nullptr) keys_->Enter(key);
}

void RealTimeHost::WaitUntil(Ticks moment, KeySink& keys) {
  const KeysOfCall call(*this, keys);
  StopIfRequested();
  Answer<&ReplayPacer::Wait, &RealTimeHost::LiveWait, kMayHandOver>(moment);
}

void RealTimeHost::PollKeyboard(KeySink& keys) {
  const KeysOfCall call(*this, keys);
  StopIfRequested();
  Answer<&ReplayPacer::Poll, &RealTimeHost::LivePoll, kMayHandOver>();
}

void RealTimeHost::KeyboardEmpty(KeySink& keys) {
  const KeysOfCall call(*this, keys);
  Answer<&ReplayPacer::EmptyRead, &RealTimeHost::LiveEmptyRead, kMayHandOver>();
}

void RealTimeHost::Present() {
  if (!Answer<&ReplayPacer::Shows, &RealTimeHost::LiveShows>()) return;
  const std::uint64_t changes = DisplayChanges();
  // The deck's line changes with what the player does, and a front end
  // shows it with the screen.
  const std::uint64_t deck = pacer_.Changes();
  if (changes == presentedChanges_ && deck == shownDeck_ && !FrameStale()) return;
  ShowFrame();
  presentedChanges_ = changes;
  shownDeck_ = deck;
  shownAt_ = Real();
  lastPresent_ = Now();
}

void RealTimeHost::SpeakerQueued(Ticks start, const SpeakerItem& item) {
  // The item by reference: Answer passes its arguments on by value.
  Answer<&ReplayPacer::Sound, &RealTimeHost::LiveSound>(start, std::cref(item));
}

void RealTimeHost::SpeakerStopped(Ticks moment) {
  Answer<&ReplayPacer::SoundCut, &RealTimeHost::LiveSoundCut>(moment);
}

void RealTimeHost::Exit(int status) {
  Answer<&ReplayPacer::Ending, &RealTimeHost::LiveEnding>();
  throw ProgramExit{status};
}

// The program's time is the model clock's: real time, less what the last
// wait's wake-up was late by (under a frame), held short of the end of the
// speaker's queue while the program is on its way to its next rest, and
// real time again once the speaker has been silent a while. So the platform
// queues the next rest where the last one ends, as on the PC, and every
// later deadline stays on the real clock's grid. Everything runs on that
// time: a moment that is not a wait's deadline (a key's repeat, the next
// look at the events, the end of a busy poll's wait for input) is slept to
// through RealAt, and the sound is anchored at the program's time, so tones
// keep their places on the speaker player's timeline.
Ticks RealTimeHost::LiveNow() { return clock_.Now(Real()); }

std::int64_t RealTimeHost::TimeOfDay(Ticks moment) { return TimeOfDayAt(startTicksOfDay_, moment); }

Ticks RealTimeHost::WakeFor(Ticks wake) {
  const Ticks repeat = typematic_.NextRepeat();
  if (repeat >= 0 && repeat < wake) wake = std::max(repeat, Now());
  const Ticks real = wake == kNever ? kNever : clock_.RealAt(wake);
  return std::min(real, FeedDue());
}

void RealTimeHost::Sleep(Ticks realMoment, bool forInput) {
  SleepUntil(realMoment == kNever ? kNever : realMoment - realOffset_, forInput);
  lastSleep_ = Real();
}

void RealTimeHost::LiveWait(Ticks moment) {
  busyPoll_.Waited();
  for (;;) {
    const bool reached = clock_.Reached(moment, Real());
    TakeEvents();
    StopIfRequested();
    PresentIfChanged();
    FeedSound();
    if (reached) break;
    // Deadlines are real moments (ModelClock); the other moments are the
    // program's.
    const Ticks look = settings_.eventInterval > 0 ? Now() + settings_.eventInterval : kNever;
    Sleep(std::min(moment, WakeFor(look)), false);
  }
  lastWaitEnd_ = Now();
}

void RealTimeHost::LivePoll() {
  TakeEvents();
  StopIfRequested();
  if (Now() - std::max(lastPresent_, lastWaitEnd_) >= kPresentInterval) PresentIfChanged();
  FeedSound();
  if (settings_.breatheInterval > 0 && Real() - lastSleep_ >= settings_.breatheInterval) {
    Sleep(Real(), false);
  }
}

void RealTimeHost::LiveEmptyRead() {
  if (!busyPoll_.EmptyRead(DisplayChanges())) return;
  // A busy poll: nothing happens until a key comes, so wait for one (or a
  // repeat, or the sound's next feed). The program sees only one more
  // empty read. A stop asked for here ends the program at its next keyboard
  // read or wait.
  PresentIfChanged();
  FeedSound();
  Sleep(WakeFor(Now() + BusyPollDetector::kTimeout), true);
  TakeEvents();
}

void RealTimeHost::LiveSound(Ticks start, const SpeakerItem& item) {
  const Ticks soundOffset = pacer_.SoundOffset();
  SoundQueued(Now() + soundOffset, start + soundOffset, item);
  clock_.SoundUntil(item.EndFrom(start));
  FeedSound();
}

void RealTimeHost::LiveSoundCut(Ticks moment) {
  SoundStopped(moment + pacer_.SoundOffset());
  clock_.SoundUntil(moment);
}

void RealTimeHost::ReleaseKeys() { typematic_.ReleaseAll(); }

void RealTimeHost::GoLive(Ticks now) {
  realOffset_ = now - RealTime();
  clock_ = ModelClock(kCatchUpLimit);
  busyPoll_ = BusyPollDetector();
  lastWaitEnd_ = lastPresent_ = now;
  lastSleep_ = Real();
}

void RealTimeHost::TakeEvents() {
  PumpEvents();
  // The rewind key turns the live game into a replay of itself here.
  pacer_.RewindIfAsked(Real());
  std::vector<std::string> repeats;
  typematic_.Due(Now(), repeats);
  for (const std::string& key : repeats) Type(key);
}

void RealTimeHost::KeyPressed(int position, const std::vector<std::string>& keystrokes) {
  if (Replaying()) {
    ReplayDeck::Command command;
    if (ReplayDeck::CommandForKey(position, command)) Steer(command);
    return;
  }
  for (const std::string& key : keystrokes) Type(key);
  if (keystrokes.empty()) {
    // As on the PC, a key pressed while another repeats ends that repeat,
    // Shift and the other modifiers too, which type nothing.
    typematic_.ReleaseAll();
  } else {
    typematic_.Press(position, Now(), keystrokes);
  }
}

void RealTimeHost::KeyReleased(int position) { typematic_.Release(position); }

void RealTimeHost::AllKeysReleased() { typematic_.ReleaseAll(); }
