// Recordings end to end: the file a run of the real binary writes of
// everything the program took from outside, and its replay by the binary
// to the same screen and the same best-score file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/recording/recording.h"
#include "platform/screen_image.h"
#include "tests/support/binary_run.h"
#include "tests/support/game_script.h"

namespace {

using namespace binary_run;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The banner of the game over is sliding in: waits and no keyboard reads.
const char* const kGameQuitInTheBanner = "wait 0.5\n";
const char* const kGameEnd = "wait 6\ntype Bobx\nkey backspace\nkey enter\nwait 1\nkey space\nwait 1\n";

struct Recorded {
  RunResult run;
  std::string recording;
  std::string endShot, endText, bestScore;
  png_uint_32 endShotWidth = 0;
};

// What a run in `dir` left: its recording, end files and best-score file.
Recorded Collect(const TempDir& dir, RunResult run, const char* recording, const char* bestScore = "TazelDat.tzl") {
  Recorded recorded;
  recorded.run = std::move(run);
  recorded.recording = ReadWhole(dir.run() / recording);
  recorded.endShot = ReadWhole(dir.run() / "end.png");
  recorded.endShotWidth = ReadPng(dir.run() / "end.png").width;
  recorded.endText = ReadWhole(dir.run() / "end.txt");
  recorded.bestScore = ReadWhole(dir.run() / bestScore);
  return recorded;
}

const char* const kEndFiles = " --end-shot end.png --end-text end.txt";

Recorded RecordGame(const std::string& script) {
  TempDir dir;
  InstallTitle(dir);
  return Collect(dir, RunScript(dir, script, std::string("--record r.txt") + kEndFiles), "r.txt");
}

// Replays `recording` in a directory as the recorded run found it, and
// records the replay. The replay runs on files of its own: the best score
// it ended with is the one --end-files copies, and the directory's is
// never made.
Recorded ReplayGame(const std::string& recording) {
  TempDir dir;
  InstallTitle(dir);
  WriteWhole(dir.run() / "r.txt", recording);
  Recorded replayed = Collect(
      dir, RunBinary(dir, std::string("--headless --replay r.txt --record r2.txt --end-files ends") + kEndFiles), "r2.txt",
      "ends/TazelDat.tzl");
  EXPECT_FALSE(fs::exists(dir.run() / "TazelDat.tzl"));
  return replayed;
}

// The replay of `game` ends as it did, leaves the same files, and takes
// exactly what was recorded (its own recording is the same).
void ExpectTheSameRun(const Recorded& game) {
  Recorded replay = ReplayGame(game.recording);
  EXPECT_EQ(replay.run.status, 0);
  EXPECT_EQ(replay.run.errLines, std::vector<std::string>{});
  EXPECT_EQ(replay.endShot, game.endShot);
  EXPECT_EQ(replay.endText, game.endText);
  EXPECT_EQ(replay.bestScore, game.bestScore);
  EXPECT_EQ(replay.recording, game.recording);
}

TEST(RecordingEndToEnd, AGameReplaysToTheSameScreenAndBestScore) {
  Recorded game = RecordGame(std::string(kGameStart) + kGameEnd);
  ASSERT_EQ(game.run.status, 0);
  EXPECT_EQ(game.run.errLines, std::vector<std::string>{"quandelmorix: 1 script command was left when the program ended"});
  std::vector<std::string> lines = Lines(game.recording);
  ASSERT_FALSE(lines.empty());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "quandelmorix recording 2");
  EXPECT_EQ(lines[1], "best-score none");
  EXPECT_EQ(lines[2].rfind("picture ", 0), 0u);
  EXPECT_EQ(lines[3], "key 50000 space");  // 0.5 s of empty reads of 10 us at the title
  EXPECT_EQ(lines[4], "clock 43236.50");
  EXPECT_EQ(lines.back().rfind("key ", 0), 0u);  // the program ended itself: no quit line
  EXPECT_EQ(game.bestScore.substr(0, 3), "Bob");

  ExpectTheSameRun(game);
}

TEST(RecordingEndToEnd, ARunStoppedByTheScriptStopsAtTheSameCall) {
  Recorded game = RecordGame(std::string(kGameStart) + kGameQuitInTheBanner);
  ASSERT_EQ(game.run.status, 0);
  EXPECT_EQ(Lines(game.recording).back().rfind("quit ", 0), 0u);
  // The score's banner half way in.
  const std::string mark = Cp437ToUtf8(0x10);
  std::vector<std::string> text = Lines(game.endText);
  ASSERT_EQ(text.size(), 25u);
  EXPECT_EQ(text[6].rfind(mark, 0), 0u);
  EXPECT_NE(text[6].find(" 436"), std::string::npos);
  EXPECT_EQ(text[6].find(Repeat(mark, 13)), std::string::npos);

  ExpectTheSameRun(game);

  // Without its quit line the recording ends at the first keyboard read
  // that finds nothing left to give, in the play loop after the last step.
  std::string cut = game.recording.substr(0, game.recording.rfind("quit "));
  Recorded early = ReplayGame(cut);
  EXPECT_EQ(early.run.status, 0);
  EXPECT_EQ(early.run.errLines, std::vector<std::string>{"quandelmorix: r.txt: the recording ended before the program did"});
  EXPECT_EQ(early.endShotWidth, 320u);  // still playing
}
TEST(RecordingEndToEnd, RecordingsThatDoNotFitAreRefused) {
  // The title, the menu's "4" and the key after "Ta ta!", which ends it.
  Recorded base = RecordGame("wait 0.5\nkey space\nwait 3\nkey 4\nwait 0.5\nkey space\nwait 1\n");
  ASSERT_EQ(base.run.status, 0);
  const std::string next = std::to_string(Lines(base.recording).size() + 1);  // the line after the last
  const std::string header = "quandelmorix recording 1\n";
  struct Case {
    std::string recording;
    std::string more;
    std::string message;  // the start of the one line on standard error
    bool runs;            // the program ran (and its end files were written)
  } cases[] = {
      {"", "", "r.txt:1: not a recording", false},
      {"quandelmorix recording 3\nkey 0 a\n", "", "r.txt:1: not a recording", false},
      {"quandelmorix recording 2\nkey 0 a\n", "", "r.txt:2: the best-score line must follow the first line", false},
      {header + "\n# a comment\nclock 12:00:00\n", "", "r.txt:4: clock needs", false},
      {header + "clock 86400.00\n", "", "r.txt:2: clock needs", false},
      {header + "key 5 nosuchkey\n", "", "r.txt:2: key: unknown key name", false},
      {header + "key -5 a\n", "", "r.txt:2: key: \"-5\" is not a count", false},
      {header + "key 5 a\nkey 4 b\n", "", "r.txt:3: key: 4 keyboard reads, fewer than the 5 of the keystroke on line 2",
       false},
      {header + "key 5 a\nquit 4 0\n", "", "r.txt:3: quit: 4 keyboard reads", false},
      {header + "quit 4 0\nclock 1.00\n", "", "r.txt:3: nothing may follow the quit line", false},
      {header + "wait 1\n", "", "r.txt:2: unknown command \"wait\"", false},
      {base.recording, "--record nodir/r2.txt", "quandelmorix: --record nodir/r2.txt: directory nodir does not exist",
       false},
      {base.recording + "key 999999999 a\n", "", "r.txt:" + next + ": keystroke after the end of the program", true},
      {base.recording + "clock 10.00\n", "", "r.txt:" + next + ": clock reading the program never took", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording.substr(c.recording.size() > 40 ? c.recording.size() - 40 : 0) + c.more);
    TempDir dir;
    InstallTitle(dir);
    WriteWhole(dir.run() / "r.txt", c.recording);
    RunResult run = RunBinary(dir, "--headless --replay r.txt --end-shot end.png " +
                                       (c.more.empty() ? std::string("--record r2.txt") : c.more));
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.errLines.size(), 1u);
    EXPECT_EQ(run.errLines[0].rfind(c.message, 0), 0u) << run.errLines[0];
    std::set<std::string> files = {"Tazels.efx", "r.txt"};
    if (c.runs) files.insert({"end.png", "r2.txt"});
    EXPECT_EQ(FilesIn(dir.run()), files);
  }
}

}  // namespace

namespace {

// A run killed in the middle of a game leaves its recording on the disk up
// to its last moments, and that recording replays as far as it goes.
TEST(RecordingEndToEnd, TheRecordingOfAKilledRunReplaysAsFarAsItGot) {
  // The game to a new best score and half the name, and then a wait at the
  // name that would take hours of real time.
  const std::string toTheName = std::string(kGameStart) + "wait 6\ntype Bo\n";
  // What the recording must come to: the same run stopped there by its
  // script, but for its quit line; and the screen there.
  Recorded stopped = RecordGame(toTheName + "wait 1\n");
  ASSERT_EQ(stopped.run.status, 0);
  const std::string expected = stopped.recording.substr(0, stopped.recording.rfind("quit "));
  ASSERT_NE(expected.find(" o\n"), std::string::npos) << expected;

  TempDir dir;
  InstallTitle(dir);
  WriteWhole(dir.run() / "s.txt", toTheName + "wait 1000000\n");
  const fs::path recording = dir.run() / "r.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.run().c_str()) != 0 || freopen((dir.root() / "err.txt").c_str(), "w", stderr) == nullptr) _exit(126);
    execl(QX_BINARY, QX_BINARY, "--headless", "--script", "s.txt", "--record", "r.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The run is at the name within moments; a minute is only a guard.
  bool reached = false;
  for (int i = 0; i < 6000 && !reached; ++i) {
    reached = ReadWhole(recording) == expected;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended itself with status " << status;
  const std::string left = ReadWhole(recording);
  ASSERT_TRUE(reached) << "the recording on the disk:\n" << left;
  EXPECT_EQ(left, expected);

  Recorded replay = ReplayGame(left);
  EXPECT_EQ(replay.run.status, 0);
  EXPECT_EQ(replay.run.errLines, std::vector<std::string>{"quandelmorix: r.txt: the recording ended before the program did"});
  EXPECT_EQ(replay.endText, stopped.endText);  // the name as far as it was typed
  EXPECT_NE(replay.endText.find("\nBo_ "), std::string::npos) << replay.endText;
  std::vector<std::string> again = Lines(replay.recording);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back().rfind("quit ", 0), 0u);
  again.pop_back();
  EXPECT_EQ(again, Lines(left));
}

}  // namespace

namespace {

// Wherever a run is cut off, what it left on the disk loads, as the whole
// lines before the cut. The first line and the starting files' are in the
// file before it takes its name, so no cut falls in them.
TEST(RecordingEndToEnd, EveryCutOfARecordingLoadsAsItsWholeLines) {
  Recorded game = RecordGame(std::string(kGameStart) + kGameQuitInTheBanner);
  ASSERT_EQ(game.run.status, 0);
  const std::string& text = game.recording;
  TempDir dir;
  const fs::path path = dir.run() / "cut.txt";
  const std::size_t firstLines = text.find('\n', text.find("\npicture ") + 1) + 1;
  ASSERT_EQ(text.substr(0, text.find('\n')), kRecordingHeader);
  for (std::size_t size = firstLines; size <= text.size(); ++size) {
    const std::string cut = text.substr(0, size);
    SCOPED_TRACE(cut.substr(cut.rfind('\n', cut.size() - 2) + 1));
    std::vector<std::string> keys, clocks;
    bool quit = false;
    for (const std::string& line : Lines(cut.substr(0, cut.rfind('\n') + 1))) {
      std::vector<std::string> words;
      std::istringstream in(line);
      for (std::string word; in >> word;) words.push_back(word);
      if (words.empty()) continue;
      if (words[0] == "key") keys.push_back(words[2]);
      if (words[0] == "clock") clocks.push_back(words[1]);
      quit = quit || words[0] == "quit";
    }
    WriteWhole(path, cut);
    Replay replay;
    std::string error;
    ASSERT_TRUE(replay.Load(path.string(), error)) << error;
    EXPECT_EQ(replay.QuitDue(std::int64_t{1} << 40, 0, 0, Replay::Call::Poll), quit);
    std::vector<std::string> gotKeys, gotClocks;
    for (const std::string& key : replay.KeysDue(std::int64_t{1} << 40)) gotKeys.push_back(KeyName(key));
    for (std::int64_t hundredths = 0; replay.NextClock(hundredths);) {
      char reading[32];
      std::snprintf(reading, sizeof reading, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                    static_cast<long long>(hundredths % 100));
      gotClocks.push_back(reading);
    }
    EXPECT_EQ(gotKeys, keys);
    EXPECT_EQ(gotClocks, clocks);
  }
}

}  // namespace

namespace {

// A recording made before recordings went to the disk as the run goes
// replays to the screen and the best-score file it was made with, and is
// recorded again byte for byte.
TEST(RecordingEndToEnd, ARecordingOfAnEarlierVersionReplaysTheSame) {
  const fs::path data = fs::path(QX_SOURCE_DIR) / "tests" / "data" / "recordings";
  Recorded replay = ReplayGame(ReadWhole(data / "demo.rec"));
  EXPECT_EQ(replay.run.status, 0);
  EXPECT_EQ(replay.run.errLines, std::vector<std::string>{});
  EXPECT_EQ(replay.endText, ReadWhole(data / "demo.end.txt"));
  EXPECT_EQ(replay.bestScore, ReadWhole(data / "demo.TazelDat.tzl"));
  // Recorded again, word for word, but for the first lines (now with the
  // files it started with: the directory's) and the rests the quit line
  // now also counts.
  std::string picture;
  {
    std::int64_t size = 0;
    std::string sha256;
    ASSERT_TRUE(HashRegularFile(QX_SOURCE_DIR "/assets/Tazels.efx", size, sha256));
    picture = "picture " + std::to_string(size) + " " + sha256 + "\n";
  }
  const std::string earlier = ReadWhole(data / "demo.rec");
  const std::string earlierEvents = earlier.substr(earlier.find('\n') + 1);
  const std::string firstLines = "quandelmorix recording 2\nbest-score none\n" + picture;
  ASSERT_EQ(replay.recording.substr(0, firstLines.size()), firstLines);
  const std::string events = replay.recording.substr(firstLines.size());
  const std::size_t quit = earlierEvents.rfind("quit ");
  ASSERT_NE(quit, std::string::npos);
  EXPECT_EQ(events.substr(0, quit), earlierEvents.substr(0, quit));
  EXPECT_EQ(events.substr(quit), earlierEvents.substr(quit, earlierEvents.size() - quit - 1) + " 316\n");
}

// The file a recording goes to is replaced by a new one, never cut: a
// second name of the old file keeps what it held.
TEST(RecordingEndToEnd, RecordingOverAFileReplacesItWithoutCuttingIt) {
  TempDir dir;
  InstallTitle(dir);
  WriteWhole(dir.run() / "notes.txt", "the player's notes\n");
  fs::create_hard_link(dir.run() / "notes.txt", dir.run() / "game.rec");
  RunResult run = RunScript(dir, "wait 0.5\nkey space\nwait 1\n", "--record game.rec");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadWhole(dir.run() / "notes.txt"), "the player's notes\n");
  EXPECT_EQ(ReadWhole(dir.run() / "game.rec").rfind(kRecordingHeader, 0), 0u);
  EXPECT_EQ(fs::hard_link_count(dir.run() / "game.rec"), 1u);
}

// A recording that could not be written is refused with the other output
// files, before anything runs or is made: headless, and in the window
// before its game directory is made. As an ordinary user, since root may
// write the file anyway.
TEST(RecordingEndToEnd, ARecordingThatCannotBeWrittenIsRefusedBeforeTheRun) {
  if (!NobodyCanRunTheBinary()) GTEST_SKIP() << "nobody cannot reach the binary here";
  TempDir dir;
  InstallTitle(dir);
  fs::permissions(dir.root(), fs::perms::all);
  fs::permissions(dir.run(), fs::perms::all);
  WriteWhole(dir.run() / "s.txt", "wait 1\n");
  WriteWhole(dir.run() / "kept.rec", "an old recording\n");
  fs::permissions(dir.run() / "kept.rec", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root is made nobody for the run.
  const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string games = (dir.root() / "games").string();
  for (const std::string& arguments :
       {std::string("--headless --script s.txt --record kept.rec"), "--dir " + games + " --record kept.rec"}) {
    SCOPED_TRACE(arguments);
    RunResult run = RunBinary(dir, arguments, "env -u DISPLAY -u WAYLAND_DISPLAY " + as);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errLines, std::vector<std::string>{"quandelmorix: --record kept.rec: it is not writable"});
    EXPECT_FALSE(fs::exists(games));
    EXPECT_EQ(ReadWhole(dir.run() / "kept.rec"), "an old recording\n");
  }
}

}  // namespace
