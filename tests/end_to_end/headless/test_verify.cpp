// What a recording proves (--verify), end to end: the scores the corpus's
// end screens show, the best-score record the replay leaves, the JSON for
// programs, the refusal of a recording that does not fit, the player's
// files left alone, and the files it replays on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/support/recording_data.h"

namespace {

namespace fs = std::filesystem;
using namespace binary_run;

// The recordings of the corpus and the demo's, each with the best-score
// file it starts from (none: empty).
struct Recording {
  fs::path path;
  fs::path startingBest;
};

std::vector<Recording> AllRecordings() {
  std::vector<Recording> all;
  for (const auto& entry : fs::directory_iterator(kRecordings / "corpus")) {
    if (entry.path().extension() != ".rec") continue;
    fs::path start = entry.path();
    start.replace_extension(".start.tzl");
    all.push_back({entry.path(), fs::exists(start) ? start : fs::path()});
  }
  all.push_back({kRecordings / "demo.rec", {}});
  return all;
}

// The run directory as the recording was made in: the title picture and
// its starting best score.
void StartingFiles(const TempDir& dir, const Recording& recording) {
  InstallTitle(dir);
  if (!recording.startingBest.empty()) fs::copy_file(recording.startingBest, dir.run() / "TazelDat.tzl");
}

// Where character `column` (from 0) of a UTF-8 row starts, and the other
// way round: the field beside the score holds characters of several bytes.
std::size_t ByteAt(const std::string& row, std::size_t column) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < row.size(); ++at) {
    if ((static_cast<unsigned char>(row[at]) & 0xC0) == 0x80) continue;
    if (seen++ == column) return at;
  }
  return at;
}
std::size_t ColumnOf(const std::string& row, std::size_t byte) {
  std::size_t column = 0;
  for (std::size_t at = 0; at < byte; ++at) column += (static_cast<unsigned char>(row[at]) & 0xC0) != 0x80;
  return column;
}

// The score an end screen shows, if it shows one: the number under "Final
// Score" in the game over (after the banner's marks), or under "SCORE"
// beside the field in play.
bool ShownScore(const std::string& endText, std::string& score) {
  const std::vector<std::string> rows = Lines(endText);
  static const std::regex number(R"(^(\xe2\x96\xba)* *(-?[0-9][0-9.E+]*) *$)");
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    std::size_t column = std::string::npos;
    if (rows[r].find("Final Score") != std::string::npos) {
      column = 0;
    } else if (std::size_t at = rows[r].find("SCORE"); at != std::string::npos) {
      column = ColumnOf(rows[r], at);
    }
    if (column == std::string::npos) continue;
    const std::string& below = rows[r + 1];
    std::smatch match;
    const std::string tail = below.substr(std::min(below.size(), ByteAt(below, column)));
    if (!std::regex_match(tail, match, number)) continue;
    score = match[2];
    return true;
  }
  return false;
}

// jq's answer to `filter` on `file`; false when it is not JSON or the
// filter fails.
bool Jq(const TempDir& dir, const fs::path& file, const std::string& filter, std::string& answer) {
  const fs::path out = dir.root() / "jq.txt";
  const std::string command = "jq -e -r " + Quote(filter) + " " + Quote(file.string()) + " >" + Quote(out.string()) + " 2>&1";
  const int status = std::system(command.c_str());
  answer = ReadWhole(out);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return status == 0;
}

// The best-score file's record as --verify's JSON gives it: name and score,
// or "null" when there is none.
std::string RecordOf(const std::string& bytes) {
  if (bytes.empty()) return "null";
  std::string name = bytes.substr(0, 15);
  name.erase(name.find_last_not_of(' ') + 1);
  std::string score = bytes.size() > 15 ? bytes.substr(15, 10) : "";
  score.erase(score.find_last_not_of(' ') + 1);
  score.erase(0, score.find_first_not_of(' '));
  return name + " " + score;
}

// Each recording replayed headless ends on a screen; --verify, given the
// same starting files, says the score that screen shows and the best-score
// record the replay left, and leaves the directory it copied from as it
// was.
TEST(VerifyEndToEnd, TheCorpusProvesTheScoresItsEndScreensShow) {
  int scoresShown = 0;
  int recordsLeft = 0;
  for (const Recording& recording : AllRecordings()) {
    SCOPED_TRACE(recording.path.filename().string());
    TempDir replayed;
    StartingFiles(replayed, recording);
    // The replay's own files are its end files: the directory is not its.
    RunResult replay = RunBinary(replayed, "--headless --replay " + Quote(recording.path.string()) +
                                               " --end-text end.txt --end-files ends");
    ASSERT_EQ(replay.status, 0);

    TempDir verified;
    StartingFiles(verified, recording);
    const std::set<std::string> before = FilesIn(verified.run());
    const std::string bestBefore = ReadWhole(verified.run() / "TazelDat.tzl");
    RunResult verify =
        RunBinary(verified, "--verify " + Quote(recording.path.string()) + " --json --dir " + Quote(verified.run().string()));
    ASSERT_EQ(verify.status, 0);
    EXPECT_EQ(verify.errLines, std::vector<std::string>{});
    EXPECT_EQ(FilesIn(verified.run()), before);
    EXPECT_EQ(ReadWhole(verified.run() / "TazelDat.tzl"), bestBefore);

    std::string answer;
    ASSERT_TRUE(Jq(verified, verified.root() / "out.txt", ".", answer)) << verify.out;
    std::string shown;
    if (ShownScore(ReadWhole(replayed.run() / "end.txt"), shown)) {
      ++scoresShown;
      ASSERT_TRUE(Jq(verified, verified.root() / "out.txt", ".games[0].score", answer)) << verify.out;
      EXPECT_EQ(answer, shown);
    }
    const std::string record = RecordOf(ReadWhole(replayed.run() / "ends" / "TazelDat.tzl"));
    if (record != "null") ++recordsLeft;
    ASSERT_TRUE(Jq(verified, verified.root() / "out.txt", "if .best then \"\\(.best.name) \\(.best.score)\" else \"null\" end",
                   answer));
    EXPECT_EQ(answer, record);
  }
  // A corpus whose end screens showed no score would prove nothing here.
  EXPECT_GE(scoresShown, 5);
  EXPECT_GE(recordsLeft, 5);
}

// The text and the JSON say the same of a game: the demo's, which typed a
// new best score, and one of the corpus that does not beat the record it
// started from.
TEST(VerifyEndToEnd, TextAndJsonSayTheSameGame) {
  struct Case {
    fs::path recording;
    fs::path startingBest;
    const char* text;
    const char* json;
  } cases[] = {
      {kRecordings / "demo.rec", {},
       "game 1: difficulty 3, final score 436, level 1, 0:06.12 of play, a new best score\n"
       "best score: Demo 436\n",
       R"({"games":[{"difficulty":"3","score":436,"level":1,"playSeconds":6.12,"playTime":"0:06.12","lost":true,)"
       R"("setBest":true}],"best":{"name":"Demo","score":436}})"
       "\n"},
      {kRecordings / "corpus" / "17-beaten.rec", kRecordings / "corpus" / "17-beaten.start.tzl",
       "game 1: difficulty 1, final score 0, level 1, 0:06.18 of play\n"
       "best score: Demo 436\n",
       R"({"games":[{"difficulty":"1","score":0,"level":1,"playSeconds":6.18,"playTime":"0:06.18","lost":true,)"
       R"("setBest":false}],"best":{"name":"Demo","score":436}})"
       "\n"},
      {kRecordings / "corpus" / "01-menu.rec", {}, "no game played\nbest score: none\n",
       "{\"games\":[],\"best\":null}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording.filename().string());
    TempDir dir;
    StartingFiles(dir, {c.recording, c.startingBest});
    const std::string options = " --dir " + Quote(dir.run().string());
    RunResult text = RunBinary(dir, "--verify " + Quote(c.recording.string()) + options);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, c.text);
    RunResult json = RunBinary(dir, "--verify " + Quote(c.recording.string()) + " --json" + options);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, c.json);
  }
}

// A recording that does not fit the program is refused with its line and
// status 2, and nothing is printed for it; no scratch directory is left.
TEST(VerifyEndToEnd, ARecordingThatDoesNotFitIsRefusedWithItsLine) {
  const std::string best = ReadWhole(kRecordings / "corpus" / "11-best.rec");
  std::string unquit = best.substr(0, best.rfind("quit "));
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"quandelmorix recording 1\nkey zz space\n", "r.rec:2: key: \"zz\" is not a count of keyboard reads"},
      {"a recording of another program\n", "r.rec:1: "},
      // The name typed and the key that ends the game over, then one more.
      {unquit + "key 101200 x\nkey 101300 y\n", "r.rec:24: keystroke after the end of the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    // Replayed as a replay in this directory would be: on its picture.
    InstallTitle(dir);
    WriteWhole(dir.run() / "r.rec", c.text);
    fs::create_directory(dir.root() / "tmp");
    RunResult run = RunBinary(dir, "--verify r.rec --json", "TMPDIR=" + Quote((dir.root() / "tmp").string()) + " ");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.errLines.size(), 1u);
    EXPECT_EQ(run.errLines[0].rfind(c.error, 0), 0u) << run.errLines[0];
    EXPECT_EQ(FilesIn(dir.root() / "tmp"), std::set<std::string>{});
  }
  TempDir dir;
  RunResult missing = RunBinary(dir, "--verify none.rec");
  EXPECT_EQ(missing.status, 2);
  ASSERT_EQ(missing.errLines.size(), 1u);
  EXPECT_NE(missing.errLines[0].find("none.rec"), std::string::npos);
}

// --verify replays on exactly the files a headless replay with the same
// options runs on, and proves a game only where that replay shows one: a
// recording that says it had no title picture, a game really played
// without one, and a recording of the first version (which takes the
// directory's files) in a directory with and without a picture.
TEST(VerifyEndToEnd, ProvesAGameOnlyWhereItsReplayShowsOne) {
  TempDir maker;
  fs::create_directory(maker.root() / "empty");
  RunResult made = RunBinary(maker, "--headless --script " + Quote((fs::path(QX_SOURCE_DIR) / "assets/scripts/demo.script").string()) +
                                        " --dir " + Quote((maker.root() / "empty").string()) + " --record played.rec");
  ASSERT_EQ(made.status, 1);  // the title picture's refusal
  const std::string playedWithout = ReadWhole(maker.run() / "played.rec");
  const std::string demo = ReadWhole(kRecordings / "demo.rec");
  const std::string forged = "quandelmorix recording 2\nbest-score none\npicture none\n" + demo.substr(demo.find('\n') + 1);
  const std::string refusal = "r.rec: the replay ends in the program's error report: Unknown extension type.";
  struct Case {
    const char* name;
    std::string text;
    bool picture;        // the directory holds the title picture
    int replayStatus;    // a headless replay's
    std::string verified;  // --verify's first line out, or its refusal
  } cases[] = {
      {"a forged picture none", forged, true, 2, refusal},
      {"played without a picture", playedWithout, true, 1, refusal},
      {"version 1, no picture", demo, false, 2, refusal},
      {"version 1 with the picture", demo, true, 0,
       "game 1: difficulty 3, final score 436, level 1, 0:06.12 of play, a new best score"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool named : {true, false}) {
      SCOPED_TRACE(named ? "--dir" : "the current directory");
      TempDir dir;
      if (c.picture) InstallTitle(dir);
      WriteWhole(dir.run() / "r.rec", c.text);
      const std::string where = named ? " --dir " + Quote(dir.run().string()) : "";
      RunResult replay = RunBinary(dir, "--headless --replay r.rec" + where);
      EXPECT_EQ(replay.status, c.replayStatus);
      RunResult verify = RunBinary(dir, "--verify r.rec" + where);
      EXPECT_EQ(verify.status, c.replayStatus == 0 ? 0 : 2);
      if (c.replayStatus == 0) {
        EXPECT_EQ(Lines(verify.out).at(0), c.verified);
      } else {
        EXPECT_EQ(verify.out, "");
        EXPECT_EQ(verify.errLines, std::vector<std::string>{c.verified});
      }
    }
  }
}

// A scratch directory that cannot be made is this machine's failure, not
// the recording's: --verify says it as --replay does, with the same status.
TEST(VerifyEndToEnd, AScratchDirectoryThatCannotBeMadeIsSaidAsTheReplaySaysIt) {
  TempDir dir;
  InstallTitle(dir);
  fs::copy_file(kRecordings / "demo.rec", dir.run() / "r.rec");
  WriteWhole(dir.root() / "a-file", "x");
  const struct {
    const char* name;
    std::string tmpdir;
  } cases[] = {
      {"missing", (dir.root() / "missing").string()},
      {"a file", (dir.root() / "a-file").string()},
      {"too long", dir.root().string() + "/" + std::string(5000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string env = "TMPDIR=" + Quote(c.tmpdir) + " ";
    RunResult replay = RunBinary(dir, "--headless --replay r.rec", env);
    RunResult verify = RunBinary(dir, "--verify r.rec", env);
    EXPECT_EQ(replay.status, 1);
    EXPECT_EQ(verify.status, replay.status);
    ASSERT_EQ(verify.errLines.size(), 1u);
    EXPECT_EQ(verify.errLines, replay.errLines);
    EXPECT_EQ(verify.errLines[0].rfind("quandelmorix: cannot make a directory for the replay in ", 0), 0u)
        << verify.errLines[0];
    EXPECT_EQ(verify.out, "");
  }
}

}  // namespace
