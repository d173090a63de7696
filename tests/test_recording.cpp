// Recordings: the file a run writes of everything the program took from
// outside, and its replay by the real binary to the same screen and the
// same best-score file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frontends/common/recording.h"
#include "frontends/headless/headless_host.h"
#include "frontends/headless/script.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/screen_image.h"
#include "tests/binary_run.h"

namespace {

using namespace binary_run;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

// Every keystroke a keyboard can deliver: each character code, and 0 with
// each scan code.
std::vector<std::string> AllKeys() {
  std::vector<std::string> keys;
  for (int code = 0; code < 256; ++code) {
    keys.emplace_back(1, static_cast<char>(code));
    keys.push_back(Scan(code));
  }
  return keys;
}

// --- Key names and the file ------------------------------------------------

TEST(RecordingKeys, EveryKeystrokeHasANameThatReadsBack) {
  for (const std::string& key : AllKeys()) {
    std::string name = KeyName(key);
    ASSERT_FALSE(name.empty()) << static_cast<int>(key.back());
    EXPECT_EQ(name.find_first_of(" \t\r\n"), std::string::npos) << name;
    std::string back;
    EXPECT_TRUE(ParseKeyName(name, back)) << name;
    EXPECT_EQ(back, key) << name;
  }
  struct Case {
    std::string key;
    const char* name;
  } cases[] = {
      {"a", "a"},         {"#", "#"},           {" ", "space"},       {"\r", "enter"},
      {Scan(72), "up"},   {Scan(134), "f12"},   {Scan(1), "scan:1"},  {"\x01", "code:1"},
      {"\x82", "é"},      {"\xFF", "code:255"}, {std::string(1, '\0'), "code:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyName(c.key), c.name);
  for (const std::string& notAKey : {std::string(), std::string("ab"), std::string("\0ab", 3)}) {
    EXPECT_EQ(KeyName(notAKey), "");
  }
  std::string key;
  EXPECT_FALSE(ParseKeyName("code:256", key));
  EXPECT_FALSE(ParseKeyName("scan:", key));
}

TEST(Recording, WhatIsWrittenIsReadBackExactly) {
  TempDir dir;
  const std::string path = (dir.root() / "r.txt").string();
  Recorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(path, error)) << error;
  recorder.Clock(0);
  recorder.Clock(8'639'999);
  const std::vector<std::string> keys = AllKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) recorder.Key(static_cast<std::int64_t>(i / 2), keys[i]);
  recorder.Quit(300, 7);
  ASSERT_TRUE(recorder.Close(error)) << error;

  std::vector<std::string> lines = Lines(ReadWhole(path));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "quandelmorix recording 1");
  EXPECT_EQ(lines[1], "clock 0.00");
  EXPECT_EQ(lines[2], "clock 86399.99");
  EXPECT_EQ(lines.back(), "quit 300 7");

  Replay replay;
  ASSERT_TRUE(replay.Load(path, error)) << error;
  std::int64_t hundredths = -1;
  EXPECT_TRUE(replay.NextClock(hundredths));
  EXPECT_EQ(hundredths, 0);
  EXPECT_TRUE(replay.NextClock(hundredths));
  EXPECT_EQ(hundredths, 8'639'999);
  EXPECT_FALSE(replay.NextClock(hundredths));
  for (std::int64_t polls = 0; polls < 256; ++polls) {
    EXPECT_EQ(replay.KeysDue(polls), (std::vector<std::string>{keys[polls * 2], keys[polls * 2 + 1]}));
  }
  EXPECT_FALSE(replay.QuitDue(299, 7, true));
  EXPECT_FALSE(replay.QuitDue(300, 6));
  EXPECT_TRUE(replay.QuitDue(300, 7));
  EXPECT_TRUE(replay.QuitDue(300, 6, true));  // a host that waited less has gone past it
  EXPECT_FALSE(replay.Exhausted());  // the quit is still to come
  // A program that ends before the recorded run was stopped is another one.
  EXPECT_EQ(replay.Unused(), path + ":" + std::to_string(lines.size()) + ": the program ended before this point");
  EXPECT_TRUE(replay.KeysDue(299).empty());
  EXPECT_EQ(replay.Unused(), "");
}

TEST(Recording, AFailedWriteIsReportedAtTheClose) {
  Recorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open("/dev/full", error)) << error;
  recorder.Clock(100);
  EXPECT_FALSE(recorder.Close(error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
}

// The fatal error report clears the type-ahead after its pause: keys typed
// during the pause were never seen by the program, so a replay must not
// deliver them.
TEST(Recording, KeysTheProgramClearedAwayAreNotRecorded) {
  TempDir dir;
  const std::string path = (dir.root() / "r.txt").string();
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript("wait 1\nkey a\nwait 1\nkey b\nwait 1\n", "s.txt", script, error)) << error;
  HeadlessHost host(std::move(script));
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path, error)) << error;
  host.SetRecorder(&recorder);
  SetHost(&host);
  ResetPlatform();
  host.WaitUntil(kTicksPerSecond * 3 / 2);  // a arrives
  ClearTypeAhead();
  EXPECT_EQ(ReadKey(), "");
  host.WaitUntil(kTicksPerSecond * 5 / 2);  // b arrives
  EXPECT_EQ(ReadKey(), "b");
  ResetPlatform();
  SetHost(nullptr);
  ASSERT_TRUE(recorder.Close(error)) << error;
  EXPECT_EQ(Lines(ReadWhole(path)), (std::vector<std::string>{"quandelmorix recording 1", "key 1 b"}));
}

// --- Record and replay with the real binary ------------------------------------

// A whole game: the title, the best player, difficulty 3 with a few steps,
// the ball left to fall, the game over and a new best player's name. No
// slab comes under the ball with this clock.
const char* const kGameStart =
    "clock 12:00:36.00\n"
    "wait 0.5\nkey space\n"
    "wait 3\nkey 3\nwait 0.5\nkey space\n"
    "wait 2\nkey 1\nwait 1\nkey 3\n"
    "wait 0.3\nkey d\nwait 0.1\nkey d\nwait 0.1\nkey a\nwait 0.1\nkey d\n"
    "wait 6\nkey space\n";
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
Recorded Collect(const TempDir& dir, RunResult run, const char* recording) {
  Recorded recorded;
  recorded.run = std::move(run);
  recorded.recording = ReadWhole(dir.run() / recording);
  recorded.endShot = ReadWhole(dir.run() / "end.png");
  recorded.endShotWidth = ReadPng(dir.run() / "end.png").width;
  recorded.endText = ReadWhole(dir.run() / "end.txt");
  recorded.bestScore = ReadWhole(dir.run() / "TazelDat.tzl");
  return recorded;
}

const char* const kEndFiles = " --end-shot end.png --end-text end.txt";

Recorded RecordGame(const std::string& script) {
  TempDir dir;
  InstallTitle(dir);
  return Collect(dir, RunScript(dir, script, std::string("--record r.txt") + kEndFiles), "r.txt");
}

// Replays `recording` in a directory as the recorded run found it, and
// records the replay.
Recorded ReplayGame(const std::string& recording) {
  TempDir dir;
  InstallTitle(dir);
  WriteWhole(dir.run() / "r.txt", recording);
  return Collect(dir, RunBinary(dir, std::string("--headless --replay r.txt --record r2.txt") + kEndFiles), "r2.txt");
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

TEST(ReplayBinary, AGameReplaysToTheSameScreenAndBestScore) {
  Recorded game = RecordGame(std::string(kGameStart) + kGameEnd);
  ASSERT_EQ(game.run.status, 0);
  EXPECT_EQ(game.run.errLines, std::vector<std::string>{"quandelmorix: 1 script command was left when the program ended"});
  std::vector<std::string> lines = Lines(game.recording);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quandelmorix recording 1");
  EXPECT_EQ(lines[1], "key 50000 space");  // 0.5 s of empty reads of 10 us at the title
  EXPECT_EQ(lines[2], "clock 43236.50");
  EXPECT_EQ(lines.back().rfind("key ", 0), 0u);  // the program ended itself: no quit line
  EXPECT_EQ(game.bestScore.substr(0, 3), "Bob");

  ExpectTheSameRun(game);
}

TEST(ReplayBinary, ARunStoppedByTheScriptStopsAtTheSameCall) {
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

TEST(ReplayBinary, RecordingsThatDoNotFitAreRefused) {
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
      {"quandelmorix recording 2\nkey 0 a\n", "", "r.txt:1: not a recording", false},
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
