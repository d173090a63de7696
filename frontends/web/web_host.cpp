#include "frontends/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "frontends/common/command_line.h"
#include "frontends/common/time_of_day.h"
#include "frontends/web/page_calls.h"
#include "frontends/web/web_keys.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/platform.h"

namespace {

constexpr double kTicksPerMillisecond = static_cast<double>(kTicksPerSecond) / 1000.0;
// The screen is shown at most this often while the program only draws.
constexpr Ticks kPresentInterval = kTicksPerSecond / 60;
// A stretch of work with neither a wait nor an empty keyboard read (the
// speed calibration) gives the page a moment this often, so that it stays
// responsive.
constexpr Ticks kYieldInterval = kTicksPerSecond / 20;
// The sound is handed over this far ahead of its playing, and fed at
// least this often while it plays: the output never runs dry between two
// feeds, and a tone is heard well within 50 ms of the frame that started
// it.
constexpr double kSoundLeadSeconds = 0.030;
constexpr Ticks kFeedInterval = kTicksPerSecond / 100;
// After a tone the speaker's filter rings on a little; fed this long.
constexpr double kSoundTailSeconds = 0.050;

Ticks Milliseconds(double ms) { return static_cast<Ticks>(ms * kTicksPerMillisecond + 0.5); }

}  // namespace

WebHost::WebHost()
    : clock_(kCatchUpLimit),
      typematic_(Milliseconds(WindowOptions{}.repeatDelayMs),
                 static_cast<Ticks>(static_cast<double>(kTicksPerSecond) / WindowOptions{}.repeatPerSecond + 0.5)) {
  startMs_ = emscripten_get_now();
  startTicksOfDay_ = static_cast<Ticks>(qx_page_time_of_day_ms() * kTicksPerMillisecond);
}

// The program's time runs as in the window (ModelClock): real time, less a
// late wake-up, held at the end of the queued rests; a tab the browser
// throttled goes on at the original pace when it comes back.
Ticks WebHost::Now() { return clock_.Now(RealTime()); }

Ticks WebHost::RealTime() const { return static_cast<Ticks>((emscripten_get_now() - startMs_) * kTicksPerMillisecond); }

std::int64_t WebHost::TimeOfDay(Ticks moment) { return TimeOfDayAt(startTicksOfDay_, moment); }

void WebHost::SleepUntil(Ticks moment) {
  if (recorder_ != nullptr) recorder_->Flush();
  const Ticks wait = std::max<Ticks>(moment - RealTime(), 0);
  // Whole milliseconds, rounded up: a timer fires at its time or after.
  qx_page_wait(std::ceil(static_cast<double>(wait) / kTicksPerMillisecond));
  lastYield_ = RealTime();
}

bool WebHost::Sounding() const {
  return sound_ != nullptr && sound_->Position() < soundingUntil_ + static_cast<std::int64_t>(kSoundTailSeconds * rate_);
}

Ticks WebHost::NextFeed() const {
  if (!Sounding()) return std::numeric_limits<Ticks>::max();
  return RealTime() + kFeedInterval;
}

void WebHost::WaitUntil(Ticks moment) {
  busyPoll_.Waited();
  for (;;) {
    const bool reached = clock_.Reached(moment, RealTime());
    HandleEvents();
    PresentIfChanged();
    FeedSound();
    if (reached) break;
    Ticks wake = moment;
    const Ticks repeat = typematic_.NextRepeat();
    if (repeat >= 0) wake = std::min(wake, clock_.RealAt(std::max(repeat, Now())));
    SleepUntil(std::min(wake, NextFeed()));
  }
  lastWaitEnd_ = Now();
}

void WebHost::PollKeyboard() {
  HandleEvents();
  if (Now() - std::max(lastPresent_, lastWaitEnd_) >= kPresentInterval) PresentIfChanged();
  FeedSound();
  if (RealTime() - lastYield_ >= kYieldInterval) SleepUntil(RealTime());
}

void WebHost::KeyboardEmpty() {
  if (!busyPoll_.EmptyRead(DisplayChanges())) return;
  // A busy poll: nothing happens until a key comes, so sleep until one
  // does (or a repeat or the sound falls due). The program sees only one
  // more empty read.
  PresentIfChanged();
  FeedSound();
  Ticks wake = RealTime() + BusyPollDetector::kTimeout;
  const Ticks repeat = typematic_.NextRepeat();
  if (repeat >= 0) wake = std::min(wake, clock_.RealAt(std::max(repeat, Now())));
  SleepUntil(std::min(wake, NextFeed()));
  HandleEvents();
}

void WebHost::HandleEvents() {
  char code[64];
  char key[64];
  int flags = 0;
  for (;;) {
    const int kind = qx_page_next_key(code, sizeof code, key, sizeof key, &flags);
    if (kind == 0) break;
    if (kind == 3) {
      typematic_.ReleaseAll();
    } else if (kind == 2) {
      typematic_.Release(KeyNumber(code));
    } else {
      // A modifier ends the repeat of the key held, as on the PC, and
      // types nothing.
      if (IsModifierCode(code)) {
        typematic_.ReleaseAll();
        continue;
      }
      std::vector<std::string> keystrokes = KeystrokesForKeyDown(code, key, (flags & 1) != 0, (flags & 2) != 0);
      // A full type-ahead drops them, as the BIOS did; a replay turns them away.
      for (const std::string& k : keystrokes) PushKey(k);
      typematic_.Press(KeyNumber(code), Now(), keystrokes);
    }
  }
  std::vector<std::string> repeats;
  typematic_.Due(Now(), repeats);
  for (const std::string& k : repeats) PushKey(k);
}

void WebHost::Present() {
  if (Now() - lastPresent_ >= kPresentInterval) PresentIfChanged();
}

void WebHost::PresentIfChanged() {
  int width = 0, height = 0;
  qx_page_viewport(&width, &height);
  const ScreenRect rect = LayoutFor(std::max(width, 1), std::max(height, 1), false).target;
  const std::uint64_t changes = DisplayChanges();
  if (changes == presentedChanges_ && rect == shown_) return;
  // The canvas takes bytes R, G, B, A; the scaler works channel by channel.
  const int sourceWidth = ScreenColours(display, colours_, true);
  if (qx_page_scales() != 0) {
    qx_page_present_screen(reinterpret_cast<const std::uint8_t*>(colours_.data()), sourceWidth, rect.x, rect.y, rect.w,
                           rect.h);
  } else {
    // No GPU for the page: the window's own scaler, on the CPU.
    ScaleAndPresent(rect, sourceWidth);
  }
  presentedChanges_ = changes;
  shown_ = rect;
  lastPresent_ = Now();
}

void WebHost::ScaleAndPresent(const ScreenRect& rect, int sourceWidth) {
  std::vector<ScreenRect> areas;
  if (rect.w != scaler_.Width() || rect.h != scaler_.Height() || sourceWidth != scaler_.SourceWidth() ||
      previous_.size() != colours_.size()) {
    scaler_.Resize(rect.w, rect.h, sourceWidth);
    pixels_.assign(static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h), 0);
    scaler_.Scale(colours_.data(), pixels_.data(), rect.w * 4);
    areas.push_back(ScreenRect{0, 0, rect.w, rect.h});
  } else {
    // Only the output areas that the changed screen pixels reach are
    // scaled and handed over: the browser copies and draws no more than
    // changed.
    areas = scaler_.ScaleChanges(colours_.data(), previous_.data(), pixels_.data(), rect.w * 4);
    if (areas.empty()) return;
  }
  areaNumbers_.clear();
  for (const ScreenRect& area : areas) areaNumbers_.insert(areaNumbers_.end(), {area.x, area.y, area.w, area.h});
  qx_page_present(reinterpret_cast<const std::uint8_t*>(pixels_.data()), rect.x, rect.y, rect.w, rect.h,
                  areaNumbers_.data(), static_cast<int>(areas.size()));
  // What was shown is kept; the next frame's colours go over the old ones.
  previous_.swap(colours_);
}

void WebHost::FeedSound() {
  const int rate = qx_page_audio_rate();
  if (rate <= 0) return;
  if (rate != rate_) {
    rate_ = rate;
    sound_ = std::make_unique<SpeakerSound>(SpeakerSoundSettings{rate, false, 50});
    timeline_.SetRate(rate);
    soundingUntil_ = 0;
  }
  if (!Sounding()) return;
  const int lead = static_cast<int>(kSoundLeadSeconds * rate);
  const int wanted = std::min(lead - qx_page_audio_backlog(), rate);
  if (wanted <= 0) return;
  samples_.resize(static_cast<std::size_t>(wanted));
  sound_->Render(samples_.data(), wanted);
  qx_page_audio_push(samples_.data(), wanted);
}

void WebHost::SpeakerQueued(Ticks start, const SpeakerItem& item) {
  const Ticks end = start + static_cast<Ticks>(item.periods) * kTicksPerPeriod;
  clock_.SoundUntil(end);
  if (item.divisor > 0) qx_page_tone(static_cast<double>(start) / static_cast<double>(kTicksPerSecond), TimerFrequency(item.divisor));
  if (sound_ == nullptr) return;
  if (item.divisor > 0 && soundingUntil_ <= sound_->Position()) {
    // Silent since the last tone: the output is fed afresh from here, the
    // tone a lead ahead of what plays now.
    const std::int64_t playing = sound_->Position() - qx_page_audio_backlog();
    timeline_.Anchor(Now(), playing + static_cast<std::int64_t>(kSoundLeadSeconds * rate_));
  }
  const std::int64_t first = timeline_.SampleAt(start), last = timeline_.SampleAt(end);
  if (item.divisor > 0) soundingUntil_ = std::max(soundingUntil_, last);
  sound_->Queue(first, last, item.divisor);
  FeedSound();
}

void WebHost::SpeakerStopped(Ticks moment) {
  clock_.SoundUntil(moment);
  if (sound_ == nullptr) return;
  const std::int64_t at = timeline_.SampleAt(moment);
  soundingUntil_ = std::min(soundingUntil_, at);
  sound_->StopAt(at);
}

void WebHost::Exit(int status) { throw ProgramExit{status}; }

void WebHost::FileFlushed() { qx_page_persist(); }
