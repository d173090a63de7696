// The speaker's items on a sound output, as the window and the page place
// them: a tone after a silence starts a lead after what is heard, tones
// that follow keep the program's spacing to the sample however the output's
// clock drifts, and a stop cuts what was queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "frontends/common/sound/speaker_output.h"

namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kLead = 1920;
constexpr Ticks kPeriod = kTicksPerPeriod;

// The first sample from `from` on that is not silent, or -1.
std::int64_t FirstSound(SpeakerOutput& output, std::int64_t from, std::int64_t count) {
  std::vector<float> samples(static_cast<std::size_t>(count));
  output.Sound().Render(samples.data(), static_cast<int>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    if (std::fabs(samples[static_cast<std::size_t>(i)]) > 1e-4f) return from + i;
  }
  return -1;
}

std::int64_t SamplesOf(Ticks t) { return (t * kRate + kTicksPerSecond / 2) / kTicksPerSecond; }

TEST(SpeakerOutputTest, AToneAfterASilenceStartsALeadAfterWhatIsHeard) {
  // The program's time and the output's samples owe each other nothing:
  // a tone queued at a moment of the program far from zero, while the
  // output has played 1000 samples, starts a lead after them.
  SpeakerOutput output(SpeakerSoundSettings{kRate, true, 50}, kLead, 0);
  const Ticks now = 1000 * kTicksPerSecond;
  output.Queued(now, now, SpeakerItem{440, 8, 2711}, 1000);
  EXPECT_TRUE(output.Sounding());
  std::vector<float> before(1000);
  output.Sound().Render(before.data(), 1000);
  const std::int64_t first = FirstSound(output, 1000, 4 * kLead);
  ASSERT_GE(first, 0);
  EXPECT_NEAR(static_cast<double>(first), 1000.0 + kLead + SpeakerSound::kDelay, SpeakerSound::kDelay);
  EXPECT_FALSE(output.Sounding());
}

TEST(SpeakerOutputTest, TonesThatFollowKeepTheProgramsSpacingAndASilenceAnchorsAfresh) {
  SpeakerOutput output(SpeakerSoundSettings{kRate, true, 50}, kLead, 0);
  // Two tones back to back, the second queued when the output's clock has
  // drifted 300 samples against the program's: it still starts where the
  // first ends.
  output.Queued(0, 0, SpeakerItem{440, 4, 2711}, 0);
  output.Queued(kPeriod, 4 * kPeriod, SpeakerItem{880, 4, 1355}, 300);
  const std::int64_t firstEnd = kLead + SamplesOf(4 * kPeriod);
  std::vector<float> samples(static_cast<std::size_t>(firstEnd + SamplesOf(4 * kPeriod) + 4 * SpeakerSound::kDelay));
  output.Sound().Render(samples.data(), static_cast<int>(samples.size()));
  // The two tones make one sound with no gap between them.
  for (std::int64_t i = kLead + 3 * SpeakerSound::kDelay; i < firstEnd + SamplesOf(4 * kPeriod) - SpeakerSound::kDelay;
       i += SamplesOf(4 * kPeriod) / 8) {
    float loudest = 0;
    for (std::int64_t k = i; k < std::min<std::int64_t>(i + 120, static_cast<std::int64_t>(samples.size())); ++k) {
      loudest = std::max(loudest, std::fabs(samples[static_cast<std::size_t>(k)]));
    }
    EXPECT_GT(loudest, 0.01f) << "silent at sample " << i;
  }
  EXPECT_FALSE(output.Sounding());
  // After the silence the next tone is placed afresh: a lead after what is
  // heard then, not where the old anchor would put it.
  const std::int64_t heard = static_cast<std::int64_t>(samples.size());
  output.Queued(10 * kTicksPerSecond, 10 * kTicksPerSecond, SpeakerItem{440, 4, 2711}, heard);
  const std::int64_t first = FirstSound(output, heard, 4 * kLead);
  EXPECT_NEAR(static_cast<double>(first), static_cast<double>(heard + kLead + SpeakerSound::kDelay),
              SpeakerSound::kDelay);
}

TEST(SpeakerOutputTest, AStopCutsWhatWasQueuedAndTheRingIsCountedAsSounding) {
  const std::int64_t tail = 2400;
  SpeakerOutput output(SpeakerSoundSettings{kRate, false, 50}, kLead, tail);
  output.Queued(0, 0, SpeakerItem{440, 100, 2711}, 0);
  output.Stopped(kPeriod);
  std::vector<float> samples(static_cast<std::size_t>(kLead + SamplesOf(kPeriod)));
  output.Sound().Render(samples.data(), static_cast<int>(samples.size()));
  EXPECT_TRUE(output.Sounding()) << "the filter's ring after the tone is not fed";
  std::vector<float> ring(static_cast<std::size_t>(tail));
  output.Sound().Render(ring.data(), static_cast<int>(ring.size()));
  EXPECT_FALSE(output.Sounding());
  // Nothing of the 100 periods queued sounds after the stop and its ring.
  std::vector<float> after(4800);
  output.Sound().Render(after.data(), 4800);
  for (float s : after) ASSERT_LT(std::fabs(s), 0.01f);
}

}  // namespace
