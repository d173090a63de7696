// The real-time host's steered replay (replay_deck.h): the program on the
// headless runner's virtual clock (a wait moves it to its deadline, an
// empty keyboard read by kEmptyReadTicks), paced to real time at the
// deck's speed, unseen and unheard while seeking.
#include <algorithm>
#include <cmath>

#include "frontends/common/real_time/real_time_host.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "platform/display.h"

namespace {

constexpr Ticks kNever = std::numeric_limits<Ticks>::max();
// A replay run ahead of its pace by less than this goes on without a
// sleep: a busy poll reads the keyboard a hundred thousand times a second
// of the program's time, and sleeps in 2 ms steps.
constexpr Ticks kPaceSlack = 2 * kTicksPerSecond / 1000;
// While unseen (seeking) or as fast as the machine goes, the events are
// looked at, and a front end that must give its thread back does so, this
// often.
constexpr Ticks kUnseenLook = kTicksPerSecond / 20;
constexpr Ticks kFastestLook = kTicksPerSecond / 60;

}  // namespace

ReplayDeck* RealTimeHost::SteerReplay() {
  steering_ = true;
  deck_.Start();
  return &deck_;
}

Ticks RealTimeHost::WallAt(Ticks moment) const {
  if (paceSpeed_ <= 0) return paceReal_;
  return paceReal_ + static_cast<Ticks>(static_cast<double>(moment - paceProgram_) / paceSpeed_);
}

Ticks RealTimeHost::SoundTime(Ticks moment) const {
  const double speed = paceSpeed_ > 0 ? paceSpeed_ : 1;
  return soundAnchor_ + static_cast<Ticks>(static_cast<double>(moment - paceProgram_) / speed);
}

void RealTimeHost::Follow() {
  if (deck_.Changes() == followed_) return;
  followed_ = deck_.Changes();
  // The sound's timeline only goes forward, also when a seek back has
  // started the program's clock again: what was queued is cut where it is
  // heard now, and what comes next is anchored afresh after it.
  const Ticks soundNow = std::max(soundAnchor_, SoundTime(deck_.now));
  if (audible_) SoundStopped(soundNow);
  soundAnchor_ = soundNow;
  paceProgram_ = deck_.now;
  paceReal_ = Real();
  paceSpeed_ = deck_.Speed();
  audible_ = !deck_.Silent();
}

void RealTimeHost::Breathe() {
  if (Real() - lastLook_ < kUnseenLook) return;
  // A seek of a long recording takes a moment; the page's thread is given
  // back meanwhile, and a key the player presses is kept for later.
  Sleep(Real(), false);
  TakeEvents();
  StopIfRequested();
  Follow();
}

void RealTimeHost::GoLive() {
  // The live clock goes on from the replay's time; what sounds was
  // scheduled on the replay's sound timeline, which the live one carries
  // on from.
  if (audible_ && paceSpeed_ != 1) SoundStopped(std::max(soundAnchor_, SoundTime(deck_.now)));
  soundOffset_ = std::max<Ticks>(0, std::max(soundAnchor_, SoundTime(deck_.now)) - deck_.now);
  audible_ = false;
  realOffset_ = deck_.now - RealTime();
  clock_ = ModelClock(kCatchUpLimit);
  busyPoll_ = BusyPollDetector();
  lastWaitEnd_ = lastPresent_ = deck_.now;
  lastSleep_ = Real();
}

void RealTimeHost::PaceTo(Ticks moment) {
  for (;;) {
    TakeEvents();
    StopIfRequested();
    Follow();
    if (deck_.Live()) return GoLive();
    if (deck_.Unseen()) return;
    FeedSound();
    if (deck_.CurrentMode() == ReplayDeck::Mode::Paused) {
      PresentIfChanged();
      Sleep(std::min(Real() + BusyPollDetector::kTimeout, FeedDue()), true);
      continue;
    }
    if (paceSpeed_ <= 0) {
      // As fast as the machine goes: only a look at the events now and then.
      if (Real() - shownAt_ >= kFastestLook) PresentIfChanged();
      return;
    }
    const Ticks wall = WallAt(moment);
    if (Real() >= wall) return;
    const Ticks look = settings_.eventInterval > 0 ? Real() + settings_.eventInterval : kNever;
    Sleep(std::min({wall, look, FeedDue()}), false);
  }
}

void RealTimeHost::ReplayWait(Ticks moment) {
  Follow();
  if (moment > deck_.now) deck_.now = moment;
  deck_.FrameAt(deck_.now, DisplayChanges());
  Follow();
  if (deck_.Unseen()) return Breathe();
  if (paceSpeed_ > 0) PresentIfChanged();
  PaceTo(deck_.now);
}

void RealTimeHost::ReplayEmptyRead() {
  Follow();
  deck_.now += kEmptyReadTicks;
  deck_.ReadAt(deck_.now);
  Follow();
  if (deck_.Unseen()) return Breathe();
  if (deck_.CurrentMode() == ReplayDeck::Mode::Paused || paceSpeed_ <= 0 ||
      WallAt(deck_.now) > Real() + kPaceSlack) {
    if (paceSpeed_ > 0 && Real() - shownAt_ >= kTicksPerSecond / 60) PresentIfChanged();
    PaceTo(deck_.now);
  }
}

void RealTimeHost::ReplayPoll() {
  Follow();
  if (deck_.Unseen()) return Breathe();
  // The keyboard is the recording's; the player's keys are looked at when
  // the pace sleeps, or now and then when it does not.
  if (Real() - lastLook_ >= kFastestLook) PaceTo(deck_.now);
}

void RealTimeHost::ReplaySound(Ticks start, const SpeakerItem& item) {
  Follow();
  if (!audible_) return;
  SpeakerItem scaled = item;
  if (paceSpeed_ != 1) {
    scaled.periods = std::max(1, static_cast<int>(std::lround(static_cast<double>(item.periods) / paceSpeed_)));
  }
  SoundQueued(SoundTime(deck_.now), SoundTime(start), scaled);
  FeedSound();
}

void RealTimeHost::ReplayExit() {
  // The program ended by itself. While the deck runs it unseen that is the
  // recording's end; once it stands there, the player may still go back.
  Follow();
  if (deck_.EndAt(deck_.now)) throw ReplayRestart{};
  Follow();
  while (deck_.CurrentMode() == ReplayDeck::Mode::Paused) {
    PresentIfChanged();
    PaceTo(deck_.now);
  }
}
