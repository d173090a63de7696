#include "frontends/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/keys/key_positions.h"
#include "frontends/web/page_calls.h"
#include "game/game_state.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "scores/best_score_file.h"

namespace {

constexpr double kTicksPerMillisecond = static_cast<double>(kTicksPerSecond) / 1000.0;
// The sound is handed over this far ahead of its playing, and fed at
// least this often while it plays: the output never runs dry between two
// feeds, and a tone is heard well within 50 ms of the frame that started
// it.
constexpr double kSoundLeadSeconds = 0.030;
constexpr Ticks kFeedInterval = kTicksPerSecond / 100;
// After a tone the speaker's filter rings on a little; fed this long.
constexpr double kSoundTailSeconds = 0.050;
// While a replay runs unseen the browser's clock is read once in this many
// asks (a few microseconds of the program's work apart).
constexpr unsigned kUnseenClockAsks = 64;
// The page's seek bar and play time follow a replay this often at most.
constexpr double kDeckReportMs = 100;
// No sleep is longer (a browser's timer takes up to 24 days).
constexpr Ticks kLongestSleep = 3600 * kTicksPerSecond;

RealTimeSettings PagePace() {
  RealTimeSettings settings;  // the PC's power-on typematic
  // A stretch of work with neither a wait nor an empty keyboard read (the
  // speed calibration) gives the page a moment this often, so that it
  // stays responsive. The page's sleeps end by themselves on a key.
  settings.breatheInterval = kTicksPerSecond / 20;
  return settings;
}

}  // namespace

WebHost::WebHost()
    : RealTimeHost(PagePace(), static_cast<Ticks>(qx_page_time_of_day_ms() * kTicksPerMillisecond)),
      startMs_(emscripten_get_now()) {}

Ticks WebHost::RealTime() const {
  // A replay run unseen (a seek) asks the time at every keyboard read only
  // to give the page its thread back now and then, and the browser's clock
  // costs a call out of the program: there it is read every so many asks.
  // Everything else reads it each time.
  const ReplayDeck* deck = Deck();
  if (deck != nullptr && deck->Unseen() && ++unseenAsks_ % kUnseenClockAsks != 0) return unseenTime_;
  unseenTime_ = static_cast<Ticks>((emscripten_get_now() - startMs_) * kTicksPerMillisecond);
  return unseenTime_;
}

void WebHost::SleepUntil(Ticks moment, bool forInput) {
  if (recorder_ != nullptr) recorder_->Flush();
  // A seek or a paused replay shows no new frame for a while.
  ReportDeck();
  // The moment on the page's clock, a nanosecond on: the clock read there
  // gives `moment` or later, never a tick short of it by the rounding.
  const Ticks until = std::min(moment, RealTime() + kLongestSleep);
  const double due = startMs_ + static_cast<double>(until) / kTicksPerMillisecond + 1e-6;
  // A key ends every sleep; a wait for input needs no more than the timer.
  qx_page_wait(due, !forInput);
}

void WebHost::PumpEvents() {
  char code[64];
  char key[64];
  int flags = 0;
  for (;;) {
    const int kind = qx_page_next_key(code, sizeof code, key, sizeof key, &flags);
    if (kind == 0) break;
    if (kind == 3) {
      AllKeysReleased();
    } else if (kind == 2) {
      KeyReleased(KeyPositionOfCode(code));
    } else {
      // A modifier types nothing and ends the repeat of the key held.
      KeyPressed(KeyPositionOfCode(code), KeystrokesForDomKey(code, key, (flags & 1) != 0, (flags & 2) != 0));
    }
  }
}

ScreenRect WebHost::Target() const {
  int width = 0, height = 0;
  qx_page_viewport(&width, &height);
  return LayoutFor(std::max(width, 1), std::max(height, 1), false).target;
}

bool WebHost::FrameStale() { return !(Target() == shown_); }

void WebHost::ShowFrame() {
  const ScreenRect rect = Target();
  // The canvas takes bytes R, G, B, A; the scaler works channel by channel.
  const int sourceWidth = ScreenColours(display, colours_, true);
  if (qx_page_scales() != 0) {
    qx_page_present_screen(reinterpret_cast<const std::uint8_t*>(colours_.data()), sourceWidth, rect.x, rect.y, rect.w,
                           rect.h);
  } else {
    // No GPU for the page: the window's own scaler, on the CPU.
    ScaleAndPresent(rect, sourceWidth);
  }
  shown_ = rect;
  ReportDeck();
}

void WebHost::ReportDeck() {
  const ReplayDeck* deck = Deck();
  if (deck == nullptr || reportedLive_) return;
  const double now = emscripten_get_now();
  if (deck->Changes() == reportedChanges_ &&
      (deck->Position() == reportedPosition_ || now - reportedMs_ < kDeckReportMs)) {
    return;
  }
  const char* mode = "live";
  switch (deck->CurrentMode()) {
    case ReplayDeck::Mode::Measuring:
      mode = "measuring";
      break;
    case ReplayDeck::Mode::Seeking:
      mode = "seeking";
      break;
    case ReplayDeck::Mode::Playing:
      mode = "playing";
      break;
    case ReplayDeck::Mode::Paused:
      mode = deck->AtEnd() ? "end" : "paused";
      break;
    case ReplayDeck::Mode::Live:
      // Said once: from here the player's keyboard plays.
      reportedLive_ = true;
      break;
  }
  const double second = static_cast<double>(kTicksPerSecond);
  qx_page_deck(mode, static_cast<double>(deck->Position()) / second,
               deck->LengthKnown() ? static_cast<double>(deck->Length()) / second : -1, deck->Speed());
  reportedChanges_ = deck->Changes();
  reportedPosition_ = deck->Position();
  reportedMs_ = now;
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
    output_ = std::make_unique<SpeakerOutput>(SpeakerSoundSettings{rate, false, 50},
                                              static_cast<std::int64_t>(kSoundLeadSeconds * rate),
                                              static_cast<std::int64_t>(kSoundTailSeconds * rate));
  }
  if (!output_->Sounding()) return;
  const int wanted = std::min(static_cast<int>(output_->LeadSamples()) - qx_page_audio_backlog(), rate);
  if (wanted <= 0) return;
  samples_.resize(static_cast<std::size_t>(wanted));
  output_->Sound().Render(samples_.data(), wanted);
  qx_page_audio_push(samples_.data(), wanted);
}

Ticks WebHost::NextFeed() const {
  if (output_ == nullptr || !output_->Sounding()) return std::numeric_limits<Ticks>::max();
  return RealTime() + kFeedInterval;
}

void WebHost::SoundQueued(Ticks now, Ticks start, const SpeakerItem& item) {
  if (item.divisor > 0) qx_page_tone(static_cast<double>(start) / static_cast<double>(kTicksPerSecond), TimerFrequency(item.divisor));
  if (output_ != nullptr) output_->Queued(now, start, item, output_->Sound().Position() - qx_page_audio_backlog());
}

void WebHost::SoundStopped(Ticks moment) {
  if (output_ != nullptr) output_->Stopped(moment);
}

void WebHost::FileFlushed() {
  qx_page_persist();
  // Once the page keeps it: what waited for the record may go on.
  stakes_.Flushed();
}

void Stakes::GameStarted() { Set(kPlay); }

void Stakes::GameLost() {
  // Read as the program will read it after the banners: nothing writes
  // the file meanwhile. The score's field ends at byte 25.
  char bytes[25];
  std::size_t got = 0;
  if (std::FILE* file = std::fopen(InDirectory(directory_, kBestScoreFileName).c_str(), "rb")) {
    got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
  }
  Set(score > BestScoreOfFile(std::string(bytes, got)) ? kNaming : kNone);
}

void Stakes::Flushed() {
  if (stake_ == kNaming) Set(kNone);
}

int Stakes::Now(bool steering) const { return steering || difficultyKey.empty() ? kNone : stake_; }

void Stakes::Set(Stake stake) {
  stake_ = stake;
  qx_page_stake(stake, NumberText(score).c_str());
}
