#include "frontends/window/window_host.h"

#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include "frontends/common/messages/say.h"
#include "frontends/window/window_strip.h"
#include "platform/display.h"

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The strip's position is brought up to date this often while it shows,
// when nothing else draws the window; it stays this long after the deck
// last changed once the replay has been handed over.
constexpr Ticks kStripRefresh = kTicksPerSecond / 8;
constexpr Ticks kStripStays = 3 * kTicksPerSecond;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

Ticks NanosecondsToTicks(std::int64_t ns) {
  // 1 ns = 119.3182 ticks, exactly 1,193,182 / 10,000.
  return (ns / kNanosecondsPerSecond) * kTicksPerSecond + (ns % kNanosecondsPerSecond) * 1'193'182 / 10'000;
}

std::int64_t TicksToNanosecondsUp(Ticks t) {
  std::int64_t rest = t % kTicksPerSecond;
  return (t / kTicksPerSecond) * kNanosecondsPerSecond + (rest * 10'000 + 1'193'181) / 1'193'182;
}

// The time of day now, to the nanosecond; the clock then runs on the
// monotonic clock, as the PC's timer tick count did.
Ticks TicksOfDayNow() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  std::tm local{};
  localtime_r(&wall.tv_sec, &local);
  const std::int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds * kTicksPerSecond + NanosecondsToTicks(wall.tv_nsec);
}

RealTimeSettings WindowPace(const WindowOptions& options) {
  RealTimeSettings settings;
  settings.repeatDelayMs = options.repeatDelayMs;
  settings.repeatPerSecond = options.repeatPerSecond;
  // Waits wake this often to look at the window's events: a little longer
  // than a frame of play (27.5 ms), so that each of play's rests is one
  // sleep. Every wake-up costs the process a switch in and out, and the
  // program reads its keys only after the rest in any case.
  settings.eventInterval = kTicksPerSecond / 30;
  return settings;
}

// How long a thread of ours may run before the scheduler hands the core to
// another, where the kernel lets a program choose it (Linux 6.12 on, any
// user): 0.3 ms, under the 2.8 ms it gives every thread on a machine of 8
// cores or more (0.7 ms times 1 + log2 of the cores, up to 8). A thread
// that wakes on a core taken by a thread with a longer slice takes the
// core at once unless that thread's turn ends within our slice; with equal
// slices it waits for the other's to run out (or the next tick, 4 ms at
// 250 Hz), and under load the rests ended up to a few milliseconds late,
// whatever else the program did. The kernel looks again only at a tick or
// a wake-up, so the frame's work (about a millisecond) is cut no more
// often than with a longer slice; 1 ms slices left one rest in ten late by
// up to half a millisecond under load, 0.3 ms one in a hundred or fewer.
constexpr std::uint64_t kSliceNanoseconds = 300'000;

// The scheduler's settings of a thread: the first version of the kernel's
// struct sched_attr, which every kernel that has the call takes.
struct SchedulerSettings {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // the slice, for an ordinary thread
  std::uint64_t deadline;
  std::uint64_t period;
};

// The calling thread, and the threads it starts from now on, wake on time
// under load: the short slice above, and no timer slack (the kernel would
// otherwise end a sleep up to 50 us late, to wake several at once). Neither
// gives the program more of the machine, and neither needs a privilege. A
// thread the player has scheduled otherwise (nice keeps, a real-time or
// batch policy is left alone) keeps that; a kernel without chosen slices
// ignores the slice.
void WakeOnTime() {
#if defined(__linux__) && defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  SchedulerSettings settings{};
  if (syscall(SYS_sched_getattr, 0, &settings, sizeof settings, 0U) != 0 || settings.policy != SCHED_OTHER) return;
  constexpr std::uint64_t kResetOnFork = 0x01;
  settings.size = sizeof settings;
  settings.flags &= kResetOnFork;
  settings.runtime = kSliceNanoseconds;
  syscall(SYS_sched_setattr, 0, &settings, 0U);
#endif
}

}  // namespace

WindowHost::WindowHost(const WindowOptions& options, std::string gameDirectory)
    : RealTimeHost(WindowPace(options), TicksOfDayNow()),
      options_(options),
      gameDirectory_(std::move(gameDirectory)),
      startNanoseconds_(MonotonicNanoseconds()) {}

bool WindowHost::Open(std::string& error) {
  std::string note;
  if (!video_.Open(options_.scale, options_.width, options_.height, options_.squarePixels, options_.fullscreen, error,
                   note)) {
    return false;
  }
  if (!note.empty()) Say(note);
  openedFullscreen_ = video_.Fullscreen();
  video_.WindowedSize(openedWidth_, openedHeight_);
  pointerMovedAt_ = RealTime();
  eventDescriptor_ = video_.EventDescriptor();
  // The PC's screen is black from the moment it is switched on.
  PresentIfChanged();
  // Here: the thread that sleeps to every deadline and draws, and SDL's
  // sound thread, started below; not the many threads of an OpenGL
  // rasteriser that the window may have started.
  WakeOnTime();
  if (!options_.mute) {
    std::string why;
    if (!audio_.Open(options_.rawSpeaker, options_.volume, why)) Say("no sound: " + why + "; the game plays silently");
  }
  SDL_StartTextInput();
  return true;
}

Ticks WindowHost::RealTime() const { return NanosecondsToTicks(MonotonicNanoseconds() - startNanoseconds_); }

void WindowHost::SleepUntil(Ticks moment, bool forInput) {
  if (forInput) {
    const Ticks wait = std::max(moment - RealTime(), Ticks{0});
    const Ticks ms = MillisecondsToTicks(1);
    WaitForEvents(static_cast<int>(std::min<Ticks>((wait + ms - 1) / ms, 1000)));
    return;
  }
  // An absolute deadline on the monotonic clock, to the nanosecond: rests
  // neither drift nor round to whole milliseconds, and a late wake-up
  // leaves the next deadline where it was.
  const std::int64_t ns = startNanoseconds_ + TicksToNanosecondsUp(moment);
  timespec deadline{static_cast<time_t>(ns / kNanosecondsPerSecond), static_cast<long>(ns % kNanosecondsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void WindowHost::WaitForEvents(int ms) {
  if (eventDescriptor_ < 0) {
    SDL_WaitEventTimeout(nullptr, ms);
    return;
  }
  // Under X the wait is on the connection itself: SDL's own blocking wait
  // wakes itself with a message to the window, which can reach the server
  // after the window is gone when a key ends the program, and the X library
  // then ends it with status 1. The pump sends our drawing and reads what has
  // come, so that nothing waits unseen in a buffer; a signal (Ctrl+C in the
  // terminal) ends the wait too.
  SDL_PumpEvents();
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) return;
  pollfd connection{eventDescriptor_, POLLIN, 0};
  poll(&connection, 1, ms);
}

std::string WindowHost::StripNow() {
  const ReplayDeck* deck = Deck();
  if (deck == nullptr) return "";
  if (deck->Changes() != deckChanges_) {
    deckChanges_ = deck->Changes();
    deckChangedAt_ = RealTime();
  }
  StripState state;
  state.steered = true;
  state.live = deck->Live();
  state.takenOver = deck->TakenOver();
  state.rewound = deck->Rewound();
  state.recent = RealTime() - deckChangedAt_ < kStripStays;
  if (state.live) {
    state.position = ReplayDeck::TimeText(deck->Position());
  } else {
    state.deckText = deck->StripText();
  }
  return StripTextFor(state);
}

bool WindowHost::FrameStale() { return windowDirty_ || StripStale(); }

bool WindowHost::StripStale() {
  if (Deck() == nullptr) return false;
  // Only the strip's line changed (the position while the screen stands
  // still, or the strip going away): a few times a second is enough.
  const Ticks now = RealTime();
  if (now - stripLookedAt_ < kStripRefresh) return false;
  if (StripNow() != stripShown_) return true;  // until ShowFrame draws it
  stripLookedAt_ = now;
  return false;
}

void WindowHost::ShowFrame() {
  stripShown_ = StripNow();
  stripLookedAt_ = RealTime();
  video_.SetStrip(stripShown_);
  video_.Show(display);
  windowDirty_ = false;
}

void WindowHost::SoundQueued(Ticks now, Ticks start, const SpeakerItem& item) { audio_.Queued(now, start, item); }

void WindowHost::SoundStopped(Ticks moment) { audio_.Stopped(moment); }

std::vector<std::pair<std::string, std::string>> WindowHost::ChangedSettings() const {
  std::vector<std::pair<std::string, std::string>> changed;
  int width = 0, height = 0;
  video_.WindowedSize(width, height);
  if (width > 0 && height > 0 && (width != openedWidth_ || height != openedHeight_)) {
    changed.emplace_back("size", std::to_string(width) + "x" + std::to_string(height));
  }
  if (video_.Fullscreen() != openedFullscreen_) changed.emplace_back("fullscreen", video_.Fullscreen() ? "yes" : "no");
  return changed;
}
