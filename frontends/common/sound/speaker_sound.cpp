#include "frontends/common/sound/speaker_sound.h"

#include <algorithm>
#include <cmath>

#include "platform/speaker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The band-limited step: the running integral of a Kaiser-windowed sinc
// reaching 2 * kDelay samples across. Its cut-off at 0.42 of the sample
// rate keeps the top notes' overtones (and a whole 12 kHz tone) in the
// passband, while the window's stopband (about -80 dB) begins below half
// the sample rate, so nothing above it folds back as an audible whistle.
constexpr double kCutoff = 0.42;
constexpr double kKaiserBeta = 8.0;

// The small speaker of a PC gives out little below about 1.5 kHz and above
// about 6 kHz; two second-order Butterworth sections imitate that.
constexpr double kHighPassHz = 1500.0;
constexpr double kLowPassHz = 6000.0;
constexpr double kButterworthQ = 0.70710678118654752;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

double TimerFrequency(int divisor) {
  if (divisor <= 0) return 0;
  return static_cast<double>(kTimerClock) / static_cast<double>(divisor);
}

double SpeakerSound::Biquad::Process(double x) {
  double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  // A silence decays towards zero for ever; stop it before it reaches the
  // slow subnormal numbers.
  if (std::fabs(y) < 1e-30) y = 0;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

SpeakerSound::SpeakerSound(const SpeakerSoundSettings& settings)
    : settings_{std::max(settings.sampleRate, 1), settings.rawSpeaker,
                std::clamp(settings.volume, 0, 100)},
      // Volume 100 puts the bare wave at half of full scale: loud enough,
      // with room for the step's ringing and the filter's overshoot, and the
      // default 50 is a moderate quarter of full scale.
      amplitude_(0.5 * settings_.volume / 100.0) {
  // Step table: cumulative trapezoid sum of the windowed sinc, scaled so it
  // runs from exactly 0 to exactly 1.
  const int size = 2 * kDelay * kPhases + 1;
  std::vector<double> impulse(size);
  for (int i = 0; i < size; ++i) {
    const double x = static_cast<double>(i - kDelay * kPhases) / kPhases;
    const double u = 2 * kCutoff * x;
    const double sinc = u == 0 ? 1 : std::sin(kPi * u) / (kPi * u);
    const double r = x / kDelay;
    const double window =
        BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) /
        BesselI0(kKaiserBeta);
    impulse[i] = sinc * window;
  }
  stepTable_.assign(size, 0.0);
  for (int i = 1; i < size; ++i) {
    stepTable_[i] = stepTable_[i - 1] + (impulse[i - 1] + impulse[i]) / 2;
  }
  const double total = stepTable_.back();
  for (double& s : stepTable_) s /= total;
  stepTable_.back() = 1;

  const double rate = settings_.sampleRate;
  const auto design = [rate](double hz, bool high) {
    const double w0 = 2 * kPi * hz / rate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2 * kButterworthQ);
    const double a0 = 1 + alpha;
    Biquad q;
    q.b0 = (high ? (1 + c) : (1 - c)) / 2 / a0;
    q.b1 = (high ? -(1 + c) : (1 - c)) / a0;
    q.b2 = q.b0;
    q.a1 = -2 * c / a0;
    q.a2 = (1 - alpha) / a0;
    return q;
  };
  // At low sample rates the corners move down so that they stay below half
  // the rate.
  highPass_ = design(std::min(kHighPassHz, 0.2 * rate), true);
  lowPass_ = design(std::min(kLowPassHz, 0.45 * rate), false);

  items_.reserve(64);
}

void SpeakerSound::Queue(std::int64_t start, std::int64_t end,
                         int divisor) {
  std::int64_t halfPeriod = 0;
  if (divisor > 0) {
    halfPeriod = static_cast<std::int64_t>(divisor) * settings_.sampleRate;
    // A tone above half the sample rate has nothing in the audible band:
    // its band-limited wave is its mean, silence.
    if (halfPeriod < kUnitsPerSample) halfPeriod = 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  while (!items_.empty() && items_.back().start >= start) items_.pop_back();
  if (!items_.empty() && items_.back().end > start) items_.back().end = start;
  // Rests need no item: where none is, the speaker is off.
  if (end > start && halfPeriod != 0) {
    items_.push_back(Item{start, end, halfPeriod});
  }
}

void SpeakerSound::StopAt(std::int64_t at) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!items_.empty() && items_.back().start >= at) items_.pop_back();
  if (!items_.empty() && items_.back().end > at) items_.back().end = at;
}

std::int64_t SpeakerSound::Position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

void SpeakerSound::AddStep(std::int64_t time, double height) {
  if (height == 0) return;
  if (stepsCount_ == kMaxSteps) {
    // Cannot happen (tones above half the rate are silent, so at most a few
    // steps fall in each sample); if it did, the oldest step lands at once.
    settledLevel_ += steps_[stepsHead_].height;
    stepsHead_ = (stepsHead_ + 1) % kMaxSteps;
    --stepsCount_;
  }
  steps_[(stepsHead_ + stepsCount_) % kMaxSteps] = Step{time, height};
  ++stepsCount_;
}

// Runs the oscillator through timeline sample `sample`.
void SpeakerSound::AdvanceTimeline(std::int64_t sample) {
  while (!items_.empty() && items_.front().end <= sample) {
    items_.erase(items_.begin());
  }
  const std::int64_t wanted =
      !items_.empty() && items_.front().start <= sample
          ? items_.front().halfPeriod
          : 0;
  const std::int64_t now = sample * kUnitsPerSample;
  if (wanted != halfPeriod_) {
    if (wanted == 0) {
      // A rest switches the speaker off: the wave stops where it stands.
      AddStep(now, -level_);
      level_ = 0;
    } else if (halfPeriod_ == 0) {
      // After silence each tone begins with the high half of a new cycle.
      level_ = amplitude_;
      AddStep(now, level_);
      nextEdge_ = now + wanted;
    }
    // From one tone to the next the phase runs on: as on the 8253 in its
    // square-wave mode, the half cycle sounding ends at its own time and the
    // new frequency takes over from there.
    halfPeriod_ = wanted;
  }
  const std::int64_t limit = now + kUnitsPerSample;
  while (halfPeriod_ != 0 && nextEdge_ < limit) {
    AddStep(nextEdge_, -2 * level_);
    level_ = -level_;
    nextEdge_ += halfPeriod_;
  }
}

// The band-limited step `offsetUnits` after its centre.
double SpeakerSound::StepShape(std::int64_t offsetUnits) const {
  const std::int64_t span = kDelay * kUnitsPerSample;
  if (offsetUnits <= -span) return 0;
  if (offsetUnits >= span) return 1;
  const double pos = static_cast<double>(offsetUnits + span) *
                     (static_cast<double>(kPhases) / kUnitsPerSample);
  const int i = static_cast<int>(pos);
  const double frac = pos - i;
  return stepTable_[i] + (stepTable_[i + 1] - stepTable_[i]) * frac;
}

double SpeakerSound::NextSample() {
  AdvanceTimeline(position_);
  const std::int64_t centre = (position_ - kDelay) * kUnitsPerSample;
  const std::int64_t span = kDelay * kUnitsPerSample;
  while (stepsCount_ > 0 && centre - steps_[stepsHead_].time >= span) {
    settledLevel_ += steps_[stepsHead_].height;
    stepsHead_ = (stepsHead_ + 1) % kMaxSteps;
    --stepsCount_;
  }
  double y = settledLevel_;
  for (int k = 0; k < stepsCount_; ++k) {
    const Step& step = steps_[(stepsHead_ + k) % kMaxSteps];
    y += step.height * StepShape(centre - step.time);
  }
  if (!settings_.rawSpeaker) y = lowPass_.Process(highPass_.Process(y));
  return std::clamp(y, -1.0, 1.0);
}

bool SpeakerSound::Biquad::AtRest() const { return x1 == 0 && x2 == 0 && y1 == 0 && y2 == 0; }

// Whether every sample from here to the next item's start is exactly 0:
// the speaker is off, no step is still spreading, the wave settled at 0
// (+0: a sum of opposite steps) and the filters have run down to nothing.
bool SpeakerSound::AtRest() const {
  return halfPeriod_ == 0 && stepsCount_ == 0 && settledLevel_ == 0 && !std::signbit(settledLevel_) &&
         (settings_.rawSpeaker || (highPass_.AtRest() && lowPass_.AtRest()));
}

void SpeakerSound::Render(float* out, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  while (n < count) {
    if (AtRest()) {
      // Silence, which is most of the time in play (the game's rests are
      // silent), is filled in one go instead of sample by sample.
      while (!items_.empty() && items_.front().end <= position_) items_.erase(items_.begin());
      std::int64_t until = position_ + (count - n);
      if (!items_.empty()) until = std::min(until, items_.front().start);
      if (until > position_) {
        const auto quiet = static_cast<int>(until - position_);
        std::fill(out + n, out + n + quiet, 0.0f);
        n += quiet;
        position_ = until;
        continue;
      }
    }
    out[n++] = static_cast<float>(NextSample());
    ++position_;
  }
}
