// The game over in process, in virtual time: the sequence's tune and the
// key that ends it, its rests, and the record on the disk before the last
// key, or not written for a score too wide to keep. The real binary's
// games to their loss are in tests/end_to_end/headless/test_game_over.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/game_over.h"
#include "game/game_state.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/screen_image.h"
#include "scores/best_score_file.h"
#include "tests/support/binary_run.h"
#include "tests/support/game_over_screen.h"
#include "tests/support/test_host.h"

namespace {

using namespace binary_run;
using namespace game_over_screen;

constexpr Ticks kPeriod = kTicksPerPeriod;
constexpr Ticks kSecond = kTicksPerSecond;
// Six notes of a 57-period tone and a 7-period silence each; a rest queued
// once the tune has returned starts after its last silence.
constexpr Ticks kTuneEnd = 6 * 64 * kPeriod;

// The screen and the best-score file as they stood at chosen moments (taken
// at the program's first wait or keyboard poll at or after each).
class ShotHost : public TestHost {
 public:
  struct Shot {
    DisplayState screen;
    std::string file;
    std::vector<std::string> Rows() const { return Lines(ScreenText(screen)); }
  };
  std::vector<Ticks> moments;  // ascending
  std::vector<Shot> shots;
  std::filesystem::path file;

  void WaitUntil(Ticks moment, KeySink& typeAhead) override {
    TakeDue(std::max(moment, now));
    TestHost::WaitUntil(moment, typeAhead);
  }
  void KeyboardEmpty(KeySink& typeAhead) override {
    TakeDue(now);
    TestHost::KeyboardEmpty(typeAhead);
  }

 private:
  void TakeDue(Ticks until) {
    while (shots.size() < moments.size() && moments[shots.size()] <= until) shots.push_back({display, ReadWhole(file)});
  }
};

class GameOverTest : public FilesDirectoryTest {
 protected:
  std::unique_ptr<ShotHost> run;

  // A fresh program in the graphics mode, with the best-score file holding
  // `bytes` (or no file); the sequence itself starts with Play().
  ShotHost& Start(float finalScore, const std::optional<std::string>& bytes) {
    run = std::make_unique<ShotHost>();
    run->file = dir / kFile;
    SetHost(run.get());
    ResetPlatform();
    ResetGameState();
    std::filesystem::remove(dir / kFile);
    if (bytes) Make(kFile, *bytes);
    SetScreenMode(13);
    score = finalScore;
    return *run;
  }
  void Play() { EXPECT_PROGRAM_EXIT(GameOver(), 0); }
  void TearDown() override {
    FilesDirectoryTest::TearDown();
    ResetGameState();
  }
};

TEST_F(GameOverTest, TheTunePlaysFirstAndTheKeyThatEndsItIsUsedUp) {
  const int notes[] = {415, 392, 370, 311, 294, 277};
  struct Case {
    const char* what;
    std::optional<Ticks> keyAt;  // none: waiting before the sequence starts
    Ticks firstRest;
  } cases[] = {
      {"a key waiting", std::nullopt, kTuneEnd},
      {"a key during the tune", 100 * kPeriod, kTuneEnd},
      {"a key after the tune", 1000 * kPeriod, 1000 * kPeriod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A score of 0 never beats the empty file: no name is asked.
    ShotHost& h = Start(0, std::nullopt);
    if (c.keyAt) {
      h.KeyAt(*c.keyAt, " ");
    } else {
      PushKey(" ");
    }
    h.KeyAt(3 * kSecond, " ");
    h.moments = {200 * kPeriod};
    Play();

    ASSERT_GE(h.queued.size(), 13u);
    for (int i = 0; i < 6; ++i) {
      const auto& [toneStart, tone] = h.queued[static_cast<std::size_t>(2 * i)];
      const auto& [silenceStart, silence] = h.queued[static_cast<std::size_t>(2 * i + 1)];
      EXPECT_EQ(toneStart, 64 * i * kPeriod) << "note " << i;
      EXPECT_EQ(tone.frequency, notes[i]);
      EXPECT_EQ(tone.periods, 57);
      EXPECT_EQ(silenceStart, (64 * i + 57) * kPeriod);
      EXPECT_EQ(silence.frequency, 0);
      EXPECT_EQ(silence.periods, 7);
    }
    // The first banner's rest: the screen was cleared as soon as both the
    // tune and the key were there.
    const auto& [restStart, rest] = h.queued[12];
    EXPECT_EQ(rest.frequency, 0);
    EXPECT_GE(restStart, c.firstRest);
    EXPECT_LT(restStart, c.firstRest + kPeriod);

    ASSERT_EQ(h.shots.size(), 1u);
    EXPECT_EQ(Cells(h.shots[0].Rows()[9], 15, 6), "OH NO!");  // the tune plays over the loss
    // The last key is the one at 3 s, not the one the tune's wait took.
    EXPECT_GE(h.now, 3 * kSecond);
    EXPECT_EQ(Contents(kFile), "");
  }
}

TEST_F(GameOverTest, TheLongRestShowsAfterTheFirstFinalScore) {
  const std::string stored = "Ann" + Blanks(12) + " 99999" + Blanks(4);
  ShotHost& h = Start(1234, stored);
  PushKey(" ");
  h.KeyAt(2 * kSecond, " ");
  // The rests of the banners follow the tune back to back: nine of Pause(0.2),
  // Pause(4), then 11 + 13 of Pause(0.2). The long one runs from 438 periods.
  h.moments = {504 * kPeriod, 3 * kSecond / 2};
  Play();

  std::vector<int> lengths;
  Ticks expectedStart = kTuneEnd;
  for (std::size_t i = 12; i < h.queued.size(); ++i) {
    const auto& [start, item] = h.queued[i];
    EXPECT_EQ(item.frequency, 0);
    EXPECT_EQ(start, expectedStart) << "rest " << i - 12;
    expectedStart = start + item.periods * kPeriod;
    lengths.push_back(item.periods);
  }
  std::vector<int> expected(9, 6);
  expected.push_back(132);
  expected.insert(expected.end(), 24, 6);
  EXPECT_EQ(lengths, expected);

  ASSERT_EQ(h.shots.size(), 2u);
  std::vector<std::string> during = Screen("", {});
  during[5] = Row(kMark + "Final Score");
  during[6] = Row("");
  EXPECT_EQ(h.shots[0].Rows(), during);
  EXPECT_EQ(h.shots[1].Rows(), Screen(" 1234", {}));
  EXPECT_EQ(Contents(kFile), stored);
}

TEST_F(GameOverTest, TheRecordIsOnTheDiskBeforeTheLastKeyOrNotWrittenAtAll) {
  const std::string before = "Ann" + Blanks(12) + " 435" + Blanks(6) + "tail";
  struct Case {
    float score;
    const char* scoreText;
    std::string file;  // at the last key and after the end
    std::string said;
  } cases[] = {
      {1234, " 1234", "Zed" + Blanks(12) + " 1234" + Blanks(5) + "tail", "Congratulations!"},
      {12300000, " 1.23E+07", "Zed" + Blanks(12) + " 1.23E+07 tail", "Congratulations!"},
      {12340000, " 1.234E+07", before, kScoreTooLongMessage},
      {12345678, " 1.234568E+07", before, kScoreTooLongMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scoreText);
    ShotHost& h = Start(c.score, before);
    PushKey(" ");
    Ticks at = 3 * kSecond / 2;
    for (const char* key : {"Z", "e", "d", "\r"}) h.KeyAt(at += kSecond / 100, key);
    h.KeyAt(5 * kSecond / 2, " ");
    h.moments = {2 * kSecond};
    Play();

    ASSERT_EQ(h.shots.size(), 1u);
    EXPECT_EQ(h.shots[0].Rows(),
              Screen(c.scoreText, {"You have gotten a high score!", "Please enter your name!", "Zed", c.said}))
       ;
    EXPECT_EQ(h.shots[0].file, c.file);
    EXPECT_EQ(Contents(kFile), c.file);
  }
}

}  // namespace
