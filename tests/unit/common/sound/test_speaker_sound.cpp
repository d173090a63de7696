/*
 * Queues tones on a SpeakerSound by start sample, end sample and timer divisor, renders them to
 * floats and measures the result. Pitch is read from zero crossings, lengths from which samples
 * are exactly zero, aliasing and filter gain from spectra, and chunking and cutting from bitwise
 * comparison of two renderings. Rendering moves a sound's position forward, so a test that
 * compares two ways of playing builds a new sound for each. Long sessions are held to stored
 * hashes, where a change of one bit in one sample fails.
 */
#include "frontends/common/sound/speaker_sound.h"
#include "platform/speaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The divisor the platform gives the timer for a tone of `hz`.
int D(int hz) { return TimerDivisor(hz); }


constexpr double kPi = 3.14159265358979323846;
// How long an edge goes on shaping the output: a tone ending at sample e can still be non-zero up
// to e + kSpread - 1. Tests add it to a tone's end before they expect silence.
constexpr int kSpread = 2 * SpeakerSound::kDelay;

// The true leaves the speaker filter out, so exact zeros and harmonics can be checked without its
// ring; 50 is the volume.
SpeakerSoundSettings Raw(int rate = 48000) {
  return SpeakerSoundSettings{rate, true, 50};
}

std::vector<float> RenderAll(SpeakerSound& sound, int count) {
  std::vector<float> out(count);
  sound.Render(out.data(), count);
  return out;
}

// The moments the signal crosses zero, in samples, interpolated; the
// ringing of the step the tone begins with is left out.
std::vector<double> ZeroCrossings(const std::vector<float>& s) {
  std::vector<double> at;
  for (size_t i = 2 * kSpread; i < s.size(); ++i) {
    // Exact zeros are skipped, so silence yields no crossings. The differing signs also keep the
    // divisor below from being zero: -0.25 followed by 0.75 gives 0.25, a crossing a quarter of
    // the way from sample i - 1.
    if ((s[i - 1] < 0) != (s[i] < 0) && s[i - 1] != 0 && s[i] != 0) {
      at.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
    }
  }
  return at;
}

// Radix-2 transform in place, without scaling. The size must be a power of two, since both loops
// halve or double their way through it.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    // Adds one to j with the carry running from the top bit down, which keeps j the bit-reversal
    // of i: for n = 8 it goes 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j moves each pair once
    // instead of swapping it back.
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * kPi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const auto u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// The platform gives the timer the nearest whole divisor, and the sound is
// made from that divisor alone.
TEST(SpeakerSoundTest, TimerFrequencyComesFromTheDivisorTheTimerGot) {
  // 1193182 / 415 is 2875.1 and gives 2875; 1193182 / 7902 is 150.998 and gives 151, so it rounds
  // and does not truncate. 1 Hz would need more than 16 bits and is held at 65535, while zero and
  // negative frequencies give 0, which stands for silence.
  const struct { int f; int divisor; } cases[] = {
      {415, 2875}, {7902, 151}, {4186, 285}, {1, 65535},
      {2000000, 1}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TimerDivisor(c.f), c.divisor) << c.f;
    EXPECT_DOUBLE_EQ(TimerFrequency(c.divisor), c.divisor == 0 ? 0 : 1193182.0 / c.divisor) << c.f;
  }
}

TEST(SpeakerSoundTest, ToneSoundsAtTheTimersFrequency) {
  for (const int rate : {44100, 48000}) {
    for (const int f : {415, 392, 370, 311, 294, 277, 4186, 7902}) {
      SpeakerSound sound(Raw(rate));
      sound.Queue(0, rate, D(f));
      const auto at = ZeroCrossings(RenderAll(sound, rate));
      // Besides demanding a real tone, this keeps front() and back() below from being called on an
      // empty vector.
      ASSERT_GT(at.size(), 100u);
      // A square wave crosses zero twice a period, so n crossings span (n - 1) / 2 periods;
      // dividing by the span in samples and multiplying by the rate gives Hz.
      const double measured =
          static_cast<double>(at.size() - 1) / (2 * (at.back() - at.front())) *
          rate;
      EXPECT_NEAR(measured, TimerFrequency(D(f)), TimerFrequency(D(f)) * 0.001)
          << f << " Hz at " << rate;
    }
  }
}

// Each tone is heard from its first sample to its last, delayed and spread by
// the band-limited step, and all else is exactly silent.
TEST(SpeakerSoundTest, ToneAndRestLengthsAreExactToTheSample) {
  SpeakerSound sound(Raw());
  struct Tone { std::int64_t start, end; int f; };
  // Covers a gap with nothing queued (5693 to 6269), a rest that follows its tone directly, and a
  // tone one sample long.
  const Tone tones[] = {{1000, 5693, 415}, {6269, 10962, 392},
                        {10962, 11538, 0}, {11538, 11539, 370},
                        {12000, 16693, 7902}};
  for (const Tone& t : tones) sound.Queue(t.start, t.end, D(t.f));
  const auto out = RenderAll(sound, 20000);
  std::vector<bool> heard(out.size(), false);
  for (const Tone& t : tones) {
    if (t.f == 0) continue;
    // Ranges are only ever added, so a tone's tail stays marked where it runs into the rest queued
    // after it.
    for (std::int64_t i = t.start + 1; i < t.end + kSpread; ++i) heard[i] = true;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i] != 0, heard[i]) << "sample " << i;
  }
}

TEST(SpeakerSoundTest, RenderingInChunksGivesTheSameSamples) {
  // Both settings are run because a filter carries state from one Render call to the next, which a
  // chunk border could disturb.
  for (const bool raw : {true, false}) {
    const auto queue = [](SpeakerSound& s) {
      s.Queue(100, 3000, D(415));
      s.Queue(3000, 5000, D(7902));  // tone to tone: phase runs on
      s.Queue(5000, 5300, D(0));
      s.Queue(5300, 9000, D(11840));
      s.Queue(9500, 30000, D(277));
    };
    SpeakerSound whole(SpeakerSoundSettings{44100, raw, 80});
    queue(whole);
    const auto expected = RenderAll(whole, 30000);

    SpeakerSound chunked(SpeakerSoundSettings{44100, raw, 80});
    queue(chunked);
    std::vector<float> got(expected.size());
    // The sizes cycle through 4616 samples; after six cycles and the chunks of 1, 7 and 512, the
    // last one is clipped from 4096 to 1784 to end at 30000.
    const int sizes[] = {1, 7, 512, 4096};
    for (size_t done = 0, k = 0; done < got.size(); ++k) {
      const int n = std::min<int>(sizes[k % 4], int(got.size() - done));
      chunked.Render(got.data() + done, n);
      done += n;
      ASSERT_EQ(chunked.Position(), static_cast<std::int64_t>(done));
    }
    EXPECT_EQ(std::memcmp(got.data(), expected.data(),
                          got.size() * sizeof(float)),
              0)
        << (raw ? "raw" : "filtered");
  }
}

// Every way of ending a tone at 8000 sounds like the tone queued to end
// there.
TEST(SpeakerSoundTest, LaterQueueAndStopAtCutTheSound) {
  SpeakerSound reference(Raw());
  reference.Queue(0, 8000, D(440));
  const auto expected = RenderAll(reference, 20000);
  // Checks the reference itself first; otherwise the comparisons below could all agree on a tone
  // that never stopped.
  for (size_t i = 8000 + kSpread; i < expected.size(); ++i) {
    ASSERT_EQ(expected[i], 0) << i;
  }
  const struct {
    const char* name;
    void (*run)(SpeakerSound&, std::vector<float>&);
  } cases[] = {
      {"rest queued over the tone",
       [](SpeakerSound& s, std::vector<float>& out) {
         s.Queue(0, 20000, D(440));
         // The rest ends at 9000 but the tone was queued to 20000: it must not come back after the
         // rest, since the reference is silent there.
         s.Queue(8000, 9000, D(0));
         s.Render(out.data(), 20000);
       }},
      {"stop while playing",
       [](SpeakerSound& s, std::vector<float>& out) {
         s.Queue(0, 20000, D(440));
         s.Render(out.data(), 3000);
         // The stop lies 5000 samples ahead of what has been rendered, so the tone must go on
         // until 8000 and not end at once.
         s.StopAt(8000);
         s.Render(out.data() + 3000, 17000);
       }},
      {"stop drops later items",
       [](SpeakerSound& s, std::vector<float>& out) {
         s.Queue(0, 8000, D(440));
         s.Queue(8000, 10000, D(0));
         s.Queue(10000, 15000, D(440));
         s.StopAt(8000);
         s.Render(out.data(), 20000);
       }},
  };
  for (const auto& c : cases) {
    SpeakerSound sound(Raw());
    std::vector<float> out(20000);
    c.run(sound, out);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(),
                          out.size() * sizeof(float)),
              0)
        << c.name;
  }
}

// Whatever the spectrum holds besides the square wave's own odd harmonics
// (below half the rate) is aliasing.
TEST(SpeakerSoundTest, HighNotesDoNotAlias) {
  const struct { int rate, f; } cases[] = {
      {44100, 7902}, {48000, 7902}, {44100, 11840}, {48000, 12000}};
  for (const auto& c : cases) {
    SpeakerSound sound(Raw(c.rate));
    constexpr int kN = 16384;
    // The tone outlasts the rendering, and the analysis starts at sample 500, so neither the
    // starting step nor an end falls inside the window.
    sound.Queue(0, kN + 1000, D(c.f));
    const auto out = RenderAll(sound, kN + 500);
    std::vector<std::complex<double>> bins(kN);
    for (int i = 0; i < kN; ++i) {
      // The window fades both ends out, so a tone that does not fit a whole number of periods does
      // not leak across the spectrum and pass for aliasing.
      const double x = 2 * kPi * i / kN;  // Blackman-Harris window
      const double w = 0.35875 - 0.48829 * std::cos(x) +
                       0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
      bins[i] = w * out[i + 500];
    }
    Fft(bins);
    const double f = TimerFrequency(D(c.f));
    const double binHz = double(c.rate) / kN;
    double fundamental = 0, worst = 0;
    for (int k = 1; k < kN / 2; ++k) {
      const double hz = k * binHz;
      // The odd number nearest to hz / f: 2.6 gives 3 and 1.9 gives 1. Bins within 8 of that
      // harmonic count as the tone's own, which leaves room for the window's widened peak.
      const double harmonic = std::round((hz / f - 1) / 2) * 2 + 1;
      const bool near = harmonic >= 1 && std::fabs(hz - harmonic * f) < 8 * binHz;
      const double m = std::abs(bins[k]);
      if (near && harmonic == 1) fundamental = std::max(fundamental, m);
      if (!near) worst = std::max(worst, m);
    }
    // -40 dB means the strongest stray bin stays below a hundredth of the fundamental.
    EXPECT_LT(20 * std::log10(worst / fundamental), -40)
        << c.f << " Hz at " << c.rate;
  }
}

// The fundamental's gain through the filter, from the output with and
// without it.
TEST(SpeakerSoundTest, SpeakerFilterPassesTheMiddleBand) {
  const auto fundamental = [](bool raw, int f) {
    SpeakerSound sound(SpeakerSoundSettings{48000, raw, 100});
    sound.Queue(0, 48000, D(f));
    const auto out = RenderAll(sound, 48000);
    const double w = 2 * kPi * TimerFrequency(D(f)) / 48000;
    std::complex<double> sum = 0;
    // Starts a tenth of a second in, past the onset, and correlates the remaining 43200 samples
    // with the one frequency of interest. The Hann weight keeps the square wave's other harmonics
    // from leaking into the sum.
    for (int i = 4800; i < 48000; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * kPi * (i - 4800) / 43200.0);
      sum += hann * out[i] * std::polar(1.0, -w * i);
    }
    return std::abs(sum);
  };
  const struct { int f; double minDb, maxDb; } cases[] = {
      {200, -100, -25}, {3000, -3, 1}, {12000, -100, -10}};
  for (const auto& c : cases) {
    // Volume and window scale are the same in both runs and cancel in the ratio. A bound of -25 dB
    // is a gain of about 0.056, and -3 to 1 dB is about 0.71 to 1.12.
    const double db =
        20 * std::log10(fundamental(false, c.f) / fundamental(true, c.f));
    EXPECT_GT(db, c.minDb) << c.f;
    EXPECT_LT(db, c.maxDb) << c.f;
  }
}

TEST(SpeakerSoundTest, VolumeZeroIsSilent) {
  for (const bool raw : {true, false}) {
    SpeakerSound sound(SpeakerSoundSettings{48000, raw, 0});
    sound.Queue(0, 20000, D(415));
    for (const float v : RenderAll(sound, 20000)) ASSERT_EQ(v, 0);
  }
}

}  // namespace

namespace {

// FNV-1a over the samples' bits.
std::uint64_t SampleHash(const std::vector<float>& samples) {
  std::uint64_t hash = 14695981039346656037ull;
  for (float s : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, sizeof bits);
    // Takes the bytes by shifting, lowest first, so the hash does not depend on the machine's byte
    // order. Working on bits also tells -0 from 0, which a float comparison would not.
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((bits >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

// The samples of a session with long silences, before, between and after
// the tones, exactly as they were before silences were rendered in bulk:
// the hashes were taken from the renderer that worked sample by sample, and
// the chunk sizes are the window's 480 and odd ones that cut the silences
// anywhere.
TEST(SpeakerSoundTest, SilencesRenderedInBulkLeaveEverySampleAsItWas) {
  struct Case {
    int rate;
    bool raw;
    int volume;
    std::uint64_t hash;
  };
  const Case table[] = {
      {48000, false, 50, 0x55d3cbb008c9a315ull},
      {48000, true, 50, 0xff6bb76e58d5e426ull},
      {44100, false, 73, 0x020b7ba7f434ff89ull},
      {22050, true, 100, 0xcdac9869325cfbf4ull},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.raw ? " raw" : " filtered"));
    SpeakerSound sound(SpeakerSoundSettings{c.rate, c.raw, c.volume});
    sound.Queue(7000, 9000, D(880));
    sound.Queue(9000, 9400, D(0));
    sound.Queue(9400, 12000, D(523));
    sound.Queue(30000, 30600, D(2000));
    sound.Queue(30600, 40000, D(150));
    // Cuts the 150 Hz tone short of its 40000. The tone queued next starts later and must still
    // sound, so a stop does not bar what is queued after it.
    sound.StopAt(35123);
    sound.Queue(61000, 61001, D(440));  // a tone a sample long
    sound.Queue(70000, 90000, D(0));
    std::vector<float> out(100000);
    const int sizes[] = {480, 480, 1, 4093, 480, 13, 2000};
    for (std::size_t done = 0, k = 0; done < out.size(); ++k) {
      // Thirteen cycles of 7547 samples and three more chunks reach 99072, so the last chunk is
      // clipped to 928 and the buffer is filled exactly.
      const int n = std::min<int>(sizes[k % 7], static_cast<int>(out.size() - done));
      sound.Render(out.data() + done, n);
      done += static_cast<std::size_t>(n);
      if (done == 50000) sound.Queue(50100, 52000, D(330));  // queued while it plays
    }
    EXPECT_EQ(SampleHash(out), c.hash) << std::hex << SampleHash(out);
    // The filtered cases must also have died away to exactly zero by the end, not merely to
    // something too small to hear.
    EXPECT_EQ(out.back(), 0.0f);
  }
}
