// The sound: the PC speaker as a front end sounds it (here), the player's
// items placed on a sound output's samples (speaker_output.h) along its
// timeline (speaker_timeline.h).
//
// The PC speaker's sound, without SDL: the speaker player's items placed on
// a timeline of output samples and rendered as a band-limited square wave,
// by default through a filter that imitates the small speaker of a PC.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// The frequency the 8253 timer makes from its 1,193,182 Hz clock with a
// divisor (0: none).
double TimerFrequency(int divisor);

struct SpeakerSoundSettings {
  int sampleRate = 48000;
  bool rawSpeaker = false;  // true: the bare square wave, no speaker filter
  int volume = 50;          // 0-100
};

class SpeakerSound {
 public:
  // Every edge of the wave is a band-limited step spread over 2 * kDelay
  // samples and centred kDelay samples after the moment it belongs to: the
  // output lags the timeline by this fixed number of samples.
  static constexpr int kDelay = 16;

  explicit SpeakerSound(const SpeakerSoundSettings& settings);

  // Program thread. The tone the timer makes with `divisor` (0: silence)
  // from output sample `start` up to (not including) sample `end`. Items
  // come in time order; one that starts before the end of an earlier one
  // cuts that one off.
  void Queue(std::int64_t start, std::int64_t end, int divisor);
  // Everything from sample `at` on falls silent.
  void StopAt(std::int64_t at);

  // Audio thread. The next `count` samples (mono, -1 to 1), continuing from
  // Position(); the wave keeps its phase from one call to the next.
  void Render(float* out, int count);
  // The sample the next Render starts at.
  std::int64_t Position() const;

 private:
  struct Item {
    std::int64_t start = 0;
    std::int64_t end = 0;
    // Half a period of the wave in time units (see kUnitsPerSample); 0 for
    // silence.
    std::int64_t halfPeriod = 0;
  };
  // An edge of the unfiltered wave: the level changes by `height` at `time`.
  struct Step {
    std::int64_t time = 0;
    double height = 0;
  };
  // Direct form I biquad; its state runs on from one Render to the next.
  struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Process(double x);
    bool AtRest() const;
  };

  // Time on the timeline is counted in units of 1 / (2 * 1,193,182) sample:
  // half a timer period of divisor d at rate r is then exactly d * r units,
  // so edges never drift however long a tone lasts.
  static constexpr std::int64_t kUnitsPerSample = 2 * 1193182;
  static constexpr int kPhases = 512;  // step table entries per sample
  static constexpr int kMaxSteps = 256;

  void AdvanceTimeline(std::int64_t sample);
  void AddStep(std::int64_t time, double height);
  double StepShape(std::int64_t offsetUnits) const;
  // The sample at position_ (which the caller then advances).
  double NextSample();
  bool AtRest() const;

  const SpeakerSoundSettings settings_;
  const double amplitude_;
  std::vector<double> stepTable_;  // the band-limited step, 0 to 1
  Biquad highPass_;
  Biquad lowPass_;

  mutable std::mutex mutex_;
  std::vector<Item> items_;  // in time order, not overlapping
  std::int64_t position_ = 0;

  // The oscillator: the level of the unfiltered wave after the last step
  // fully rendered, the half period sounding (0: speaker off) and the time
  // of its next edge.
  double settledLevel_ = 0;
  double level_ = 0;
  std::int64_t halfPeriod_ = 0;
  std::int64_t nextEdge_ = 0;
  // Steps still being spread over the output, oldest first (a ring).
  std::array<Step, kMaxSteps> steps_{};
  int stepsHead_ = 0;
  int stepsCount_ = 0;
};
