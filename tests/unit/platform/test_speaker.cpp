// The speaker player's timeline: Pause rests, the busy rule and tunes.
#include <vector>

#include "platform/speaker.h"
#include "tests/support/test_host.h"

namespace {

constexpr Ticks P = kTicksPerPeriod;

class SpeakerTest : public PlatformTest {};

// Calls Pause(ticks) `count` times and gives the period at which each call returned.
std::vector<double> PauseReturns(TestHost& host, float ticks, int count) {
  std::vector<double> at;
  for (int i = 0; i < count; ++i) {
    Pause(ticks);
    at.push_back(static_cast<double>(host.now) / P);
  }
  return at;
}

TEST_F(SpeakerTest, ThreePausesOfOneTickReturnAt0And32And65Periods) {
  EXPECT_EQ(PauseReturns(host, 1, 3), (std::vector<double>{0, 32, 65}));
  ASSERT_EQ(host.queued.size(), 3u);
  for (const auto& [start, item] : host.queued) {
    EXPECT_EQ(item.frequency, 0);
    EXPECT_EQ(item.periods, 33);
  }
  EXPECT_EQ(host.queued[1].first, 33 * P);  // each rest follows the one before
}

TEST_F(SpeakerTest, PlayFramesComeSixteenPeriodsApart) {
  EXPECT_EQ(PauseReturns(host, 0.5f, 5), (std::vector<double>{0, 15, 31, 47, 63}));
}

TEST_F(SpeakerTest, RestLengthsFollowTicksTimes22) {
  struct Case {
    float ticks;
    int periods;
  } cases[] = {{1, 33}, {0.5f, 16}, {0.2f, 6}, {18.2f, 600}, {65535, 65535}};
  for (const Case& c : cases) {
    ResetSpeaker();
    host.queued.clear();
    Pause(c.ticks);
    ASSERT_EQ(host.queued.size(), 1u) << c.ticks;
    EXPECT_EQ(host.queued[0].second.periods, c.periods) << c.ticks;
  }
}

TEST_F(SpeakerTest, WorkLongerThanTheRestIsNotSlowedFurther) {
  Pause(1);
  host.now += kTicksPerSecond / 10;  // 100 ms of work
  Ticks before = host.now;
  Pause(1);
  EXPECT_EQ(host.now, before);
}

TEST_F(SpeakerTest, PauseThatRoundsToNothingNeitherWaitsNorDelays) {
  Pause(0.02f);
  EXPECT_TRUE(host.queued.empty());
  Pause(1);
  Pause(0.02f);
  EXPECT_EQ(host.now, 0);  // n = 0 returns before the busy wait
}

TEST_F(SpeakerTest, PauseZeroSilencesATune) {
  PlayTune("MB L4 C D E");
  EXPECT_TRUE(speaker.Running(host.now));
  EXPECT_EQ(host.now, 0);  // background tunes do not wait
  host.now += 10 * P;
  Pause(0);
  EXPECT_FALSE(speaker.Running(host.now));
  EXPECT_EQ(host.stops, (std::vector<Ticks>{10 * P}));
  Pause(1);
  EXPECT_EQ(host.queued.back().first, 10 * P);  // a new rest starts at once
}

TEST_F(SpeakerTest, BadPausesStopTheProgram) {
  EXPECT_EQ(FatalMessageOf([] { Pause(-1); }), "Illegal function call");
  ResetPlatform();
  EXPECT_EQ(FatalMessageOf([] { Pause(65536); }), "Illegal function call");
}

TEST_F(SpeakerTest, TheGamesTuneHasSixNotesAndReturnsBeforeItsLastSilence) {
  PlayTune("L18 MF O2 G# G G- D# D D-");
  const int frequencies[] = {415, 392, 370, 311, 294, 277};
  // What the timer is given: the whole divisor nearest 1,193,182 / f.
  const int divisors[] = {2875, 3044, 3225, 3837, 4058, 4308};
  ASSERT_EQ(host.queued.size(), 12u);
  for (int note = 0; note < 6; ++note) {
    const auto& [toneStart, tone] = host.queued[2 * note];
    const auto& [restStart, rest] = host.queued[2 * note + 1];
    EXPECT_EQ(tone.frequency, frequencies[note]);
    EXPECT_EQ(tone.divisor, divisors[note]);
    EXPECT_EQ(tone.periods, 57);
    EXPECT_EQ(rest.frequency, 0);
    EXPECT_EQ(rest.divisor, 0);
    EXPECT_EQ(rest.periods, 7);
    EXPECT_EQ(toneStart, note * 64 * P);
    EXPECT_EQ(restStart, (note * 64 + 57) * P);
  }
  // Returns when the last tone has fewer than two periods left: 5 notes of
  // 64 periods, then 56 of the last tone's 57 (about 0.65 s).
  EXPECT_EQ(host.now, (5 * 64 + 56) * P);
  EXPECT_EQ(tuneState.noteLength, 18);
  EXPECT_EQ(tuneState.octave, 2);
}

TEST_F(SpeakerTest, NotesQueuedDuringAPauseFollowIt) {
  Pause(1);
  PlayTune("L4 C");
  ASSERT_EQ(host.queued.size(), 3u);
  EXPECT_EQ(host.queued[1].first, 33 * P);
  // Quarter note at tempo 120: u = 200 units: 175 units of tone, 25 of silence.
  EXPECT_EQ(host.queued[1].second.periods, 262);
  EXPECT_EQ(host.queued[2].second.periods, 37);
}

TEST_F(SpeakerTest, NoteFrequencies) {
  struct Case {
    int semitone, octave, hz;
  } cases[] = {{10, 2, 440}, {1, 2, 262}, {1, 4, 1047}, {12, 6, 7902}, {1, 0, 65}, {10, 0, 110}, {9, 2, 415}, {2, 2, 277}};
  for (const Case& c : cases) EXPECT_EQ(NoteFrequency(c.semitone, c.octave), c.hz) << c.semitone << " " << c.octave;
}

TEST_F(SpeakerTest, TuneLanguageIsReadWithBlanksAndEitherCase) {
  PlayTune("  mb l 3 2 o3 c+ e- ");
  ASSERT_EQ(host.queued.size(), 4u);
  EXPECT_EQ(tuneState.noteLength, 32);
  EXPECT_EQ(host.queued[0].second.frequency, NoteFrequency(2, 3));
  EXPECT_EQ(host.queued[2].second.frequency, NoteFrequency(4, 3));
}

TEST_F(SpeakerTest, TunesOutsideTheLanguageStopTheProgram) {
  for (const char* tune : {"B#", "E+", "C-", "F-", "L0", "L65", "L", "O7", "X", "MX", "C5", "T120"}) {
    ResetPlatform();
    EXPECT_EQ(FatalMessageOf([&] { PlayTune(tune); }), "Illegal function call") << tune;
  }
}

TEST_F(SpeakerTest, ALongTuneWaitsForRoomInTheQueue) {
  std::string tune = "MB L64";
  for (int i = 0; i < 30; ++i) tune += " C";
  PlayTune(tune);  // 60 items
  EXPECT_EQ(host.queued.size(), 60u);
  EXPECT_LE(speaker.Waiting(host.now), SpeakerPlayer::kQueueSize);
  EXPECT_GT(host.now, 0);
}

}  // namespace
