#include "frontends/common/real_time/replay_pacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "frontends/common/clocks/busy_poll.h"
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

ReplayDeck* ReplayPacer::SteerReplay() {
  steering_ = true;
  deck_.Start();
  return &deck_;
}

void ReplayPacer::RewindIfAsked(Ticks lookedAt) {
  commands_.clear();
  if (!rewindAsked_) return;
  rewindAsked_ = false;
  lastLook_ = lookedAt;
  rewind_(*this);
}

void ReplayPacer::Rewind(ReplayPacer& pacer) {
  pacer.host_.SoundStopped(pacer.host_.Now() + pacer.soundOffset_);
  pacer.host_.ReleaseKeys();
  pacer.steering_ = true;
  pacer.deck_.StartRewound();
  throw ReplayRestart{true};
}

Ticks ReplayPacer::WallAt(Ticks moment) const {
  if (paceSpeed_ <= 0) return paceReal_;
  return paceReal_ + static_cast<Ticks>(static_cast<double>(moment - paceProgram_) / paceSpeed_);
}

Ticks ReplayPacer::SoundTime(Ticks moment) const {
  const double speed = paceSpeed_ > 0 ? paceSpeed_ : 1;
  return soundAnchor_ + static_cast<Ticks>(static_cast<double>(moment - paceProgram_) / speed);
}

// The sound's timeline only goes forward, also when a seek back has
// started the program's clock again.
Ticks ReplayPacer::SoundNow() const { return std::max(soundAnchor_, SoundTime(deck_.now)); }

void ReplayPacer::Look() {
  host_.PumpEvents();
  lastLook_ = host_.Real();
  // The player's keys steer the replay; they never reach the program. What
  // a seek back cut short of the last batch is dropped.
  batch_.clear();
  batch_.swap(commands_);
  for (const Steered& steered : batch_) {
    if (steered.seekTo >= 0) {
      deck_.SeekTo(steered.seekTo);
    } else {
      deck_.Do(steered.command);
    }
  }
  host_.StopIfRequested();
  Follow();
}

void ReplayPacer::Follow() {
  if (deck_.Changes() == followed_) return;
  followed_ = deck_.Changes();
  // What was queued is cut where it is heard now, and what comes next is
  // anchored afresh after it.
  const Ticks soundNow = SoundNow();
  if (audible_) host_.SoundStopped(soundNow);
  soundAnchor_ = soundNow;
  paceProgram_ = deck_.now;
  paceReal_ = host_.Real();
  paceSpeed_ = deck_.Speed();
  audible_ = !deck_.Silent();
}

bool ReplayPacer::RunsUnseen() {
  Follow();
  if (!deck_.Unseen()) return false;
  // A seek of a long recording takes a moment; the page's thread is given
  // back meanwhile, and a key the player presses is kept for later.
  if (host_.Real() - lastLook_ >= kUnseenLook) {
    host_.Sleep(host_.Real(), false);
    Look();
  }
  return true;
}

void ReplayPacer::GoLive() {
  // The live clock goes on from the replay's time; what sounds was
  // scheduled on the replay's sound timeline, which the live one carries
  // on from.
  const Ticks soundNow = SoundNow();
  if (audible_ && paceSpeed_ != 1) host_.SoundStopped(soundNow);
  soundOffset_ = std::max<Ticks>(0, soundNow - deck_.now);
  audible_ = false;
  host_.GoLive(deck_.now);
}

void ReplayPacer::PaceTo(Ticks moment) {
  for (;;) {
    Look();
    if (deck_.Live()) return GoLive();
    if (deck_.Unseen()) return;
    host_.FeedSound();
    // Paused, the sleep is a wait for input (or the sound's next feed).
    const bool paused = deck_.CurrentMode() == ReplayDeck::Mode::Paused;
    Ticks until = 0;
    if (paused) {
      host_.Present();
      until = host_.Real() + BusyPollDetector::kTimeout;
    } else if (paceSpeed_ <= 0) {
      // As fast as the machine goes: only a look at the events now and then.
      if (host_.Real() - host_.ShownAt() >= kFastestLook) host_.Present();
      return;
    } else {
      const Ticks wall = WallAt(moment);
      if (host_.Real() >= wall) return;
      until = std::min(wall, eventInterval_ > 0 ? host_.Real() + eventInterval_ : kNever);
    }
    host_.Sleep(std::min(until, host_.FeedDue()), paused);
  }
}

// --- The program's calls while the replay plays ------------------------------------

void ReplayPacer::Wait(Ticks moment) {
  Follow();
  if (moment > deck_.now) deck_.now = moment;
  deck_.FrameAt(deck_.now, DisplayChanges());
  if (RunsUnseen()) return;
  if (paceSpeed_ > 0) host_.Present();
  PaceTo(deck_.now);
}

void ReplayPacer::EmptyRead() {
  Follow();
  deck_.now += kEmptyReadTicks;
  deck_.ReadAt(deck_.now);
  if (RunsUnseen()) return;
  if (deck_.CurrentMode() == ReplayDeck::Mode::Paused || paceSpeed_ <= 0 ||
      WallAt(deck_.now) > host_.Real() + kPaceSlack) {
    if (paceSpeed_ > 0 && host_.Real() - host_.ShownAt() >= kTicksPerSecond / 60) host_.Present();
    PaceTo(deck_.now);
  }
}

void ReplayPacer::Poll() {
  if (RunsUnseen()) return;
  // The keyboard is the recording's; the player's keys are looked at when
  // the pace sleeps, or now and then when it does not.
  if (host_.Real() - lastLook_ >= kFastestLook) PaceTo(deck_.now);
}

void ReplayPacer::Sound(Ticks start, const SpeakerItem& item) {
  Follow();
  if (!audible_) return;
  SpeakerItem scaled = item;
  if (paceSpeed_ != 1) {
    scaled.periods = std::max(1, static_cast<int>(std::lround(static_cast<double>(item.periods) / paceSpeed_)));
  }
  host_.SoundQueued(SoundTime(deck_.now), SoundTime(start), scaled);
  host_.FeedSound();
}

void ReplayPacer::SoundCut(Ticks moment) {
  if (audible_) host_.SoundStopped(SoundTime(moment));
}

void ReplayPacer::Ending() {
  // The program ended by itself. While the deck runs it unseen that is the
  // recording's end; once it stands there, the player may still go back.
  Follow();
  if (deck_.EndAt(deck_.now)) throw ReplayRestart{};
  Follow();
  while (deck_.CurrentMode() == ReplayDeck::Mode::Paused) {
    host_.Present();
    PaceTo(deck_.now);
  }
}
