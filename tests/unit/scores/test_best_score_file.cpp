// The best-score file: what its readers make of whatever bytes it holds, and
// the record its writer leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "game/game_state.h"
#include "platform/files.h"
#include "scores/best_score_file.h"
#include "tests/support/test_host.h"

namespace {

// Drives the best-score file through its number, as a reader and as a writer, and compares values
// and raw bytes. A record is 25 bytes: the name in bytes 1 to 15, the score as text in bytes 16 to
// 25. Each table case goes through With, which puts the starting bytes in place, opens the file,
// runs the check and closes it. The bytes on disk are compared only after that close.
const char* const kFile = "TazelDat.tzl";
// Its bytes 16 to 25 are "hello, wor", which hold no number, so the score read from it is 0.
const std::string kForeign = "#!/bin/sh\necho hello, world\nexit 0\n";

class BestScoreFileTest : public FilesDirectoryTest {
 protected:
  void SetUp() override {
    FilesDirectoryTest::SetUp();
    ResetGameState();
  }
  // Opens the file holding `bytes` (or none at all), runs `body`, closes it.
  template <typename Body>
  void With(const std::optional<std::string>& bytes, Body body) {
    // Removing the last case's file first makes nullopt mean that no file exists, while an empty
    // string makes a file of no bytes.
    std::filesystem::remove(dir / kFile);
    if (bytes) Make(kFile, *bytes);
    OpenBestScoreFile();
    body();
    CloseFile(kBestScoreFileNumber);
  }
};

std::string Blanks(std::size_t n) { return std::string(n, ' '); }
// Built by count, since a plain literal turned into a string would end at its first NUL.
std::string Nuls(std::size_t n) { return std::string(n, '\0'); }

TEST_F(BestScoreFileTest, TheScoreIsReadFromBytes16To25Only) {
  struct Case {
    const char* what;
    std::optional<std::string> bytes;
    float score;
  } cases[] = {
      {"no file", std::nullopt, 0},
      {"empty file", "", 0},
      {"a name only", "Bob", 0},
      {"a record", "Bob" + Blanks(12) + " 1234" + Blanks(5), 1234},
      {"a field cut short", "Bob" + Blanks(12) + " 12", 12},
      {"digits in the name do not count", "123456789012345" + Blanks(10), 0},
      {"digits after byte 25 do not count", Blanks(25) + "99", 0},
      {"a negative score", Blanks(15) + "-5" + Blanks(8), -5},
      {"an exponent", Blanks(15) + " 1.23E+07 ", 12300000},
      {"NUL bytes", Nuls(25), 0},
      {"a foreign file", kForeign, 0},
      // More than a single holds: still above every score, not wrapped.
      {"a huge number", Blanks(15) + " 1E+99" + Blanks(4), INFINITY},
  };
  for (const Case& c : cases) {
    With(c.bytes, [&] { EXPECT_EQ(ReadBestScore(), c.score) << c.what; });
    // For "no file" the expected contents are empty too, so opening and reading must not leave a
    // record behind.
    EXPECT_EQ(Contents(kFile), c.bytes.value_or("")) << c.what << ": reading changed the file";
    // The page's own reading of the same bytes.
    EXPECT_EQ(BestScoreOfFile(c.bytes.value_or("")), c.score) << c.what;
  }
}

// The text is the 25 record bytes and the two after them, so "xyz!?" behind a record gives only
// "xy". What the file lacks is filled with NULs, not blanks: "Bob" is followed by 24 of them.
TEST_F(BestScoreFileTest, TheRecordTextIs27BytesNulFilled) {
  const std::string record = "Bob" + Blanks(12) + " 1234" + Blanks(5);
  struct Case {
    const char* what;
    std::optional<std::string> bytes;
    std::string text;
  } cases[] = {
      {"no file", std::nullopt, Nuls(27)},
      {"empty file", "", Nuls(27)},
      {"a short file", "Bob", "Bob" + Nuls(24)},
      {"a record", record, record + Nuls(2)},
      {"a longer file", record + "xyz!?", record + "xy"},
  };
  for (const Case& c : cases) {
    With(c.bytes, [&] { EXPECT_EQ(ReadBestRecordText(), c.text) << c.what; });
  }
}

// The score's text starts with a blank and must leave at least one of its ten bytes free. 12300000
// becomes " 1.23E+07", nine characters, and is kept; 12340000 becomes " 1.234E+07", ten, and is
// refused with the old bytes untouched.
TEST_F(BestScoreFileTest, TheRecordIsBothFieldsBlankFilled) {
  const std::string old = "ABCDEFGHIJKLMNO" + std::string(" 99999") + Blanks(4);
  struct Case {
    const char* what;
    std::string before;
    std::string name;
    float score;
    std::string after;  // the same as `before` when the score cannot be kept
  } cases[] = {
      {"a short name", "", "Bob", 1234, "Bob" + Blanks(12) + " 1234" + Blanks(5)},
      {"a full name", "", "ABCDEFGHIJKLMNO", 7, "ABCDEFGHIJKLMNO 7" + Blanks(8)},
      {"a shorter name covers a longer one", old, "Al", 1, "Al" + Blanks(13) + " 1" + Blanks(8)},
      {"an empty name", old, "", 5, Blanks(15) + " 5" + Blanks(8)},
      {"bytes from 26 on stay", old + "xyz!?", "Bob", 8, "Bob" + Blanks(12) + " 8" + Blanks(8) + "xyz!?"},
      {"a foreign file", kForeign, "Bob", 8, "Bob" + Blanks(12) + " 8" + Blanks(8) + kForeign.substr(25)},
      {"nine characters, the widest that fits", old, "Bob", 12300000, "Bob" + Blanks(12) + " 1.23E+07 "},
      {"ten characters", old, "Bob", 12340000, old},
      {"thirteen characters", old + "xyz", "Bob", 12345678, old + "xyz"},
  };
  for (const Case& c : cases) {
    // A case whose text does not change is a refused one, so a new case that is kept must differ
    // from its starting bytes.
    const bool kept = c.after != c.before;
    With(c.before, [&] {
      EXPECT_EQ(WriteBestRecord(c.name, c.score), kept) << c.what;
      if (kept) {
        // Read while the file is still open, so the new score must be visible without opening it
        // again.
        EXPECT_EQ(ReadBestScore(), c.score) << c.what;
      }
    });
    EXPECT_EQ(Contents(kFile), c.after) << c.what;
  }
}

}  // namespace
