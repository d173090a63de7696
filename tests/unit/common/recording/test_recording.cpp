// Recordings: the file a run writes of everything the program took from
// outside, and its replay by the real binary to the same screen and the
// same best-score file.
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
#include "frontends/headless/script_host.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/run/run.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "frontends/headless/script.h"
#include "game/game_state.h"
#include "platform/keyboard.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/screen_image.h"
#include "platform/speaker.h"
#include "tests/support/all_keys.h"
#include "tests/support/binary_run.h"

namespace {

using namespace binary_run;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}



// --- Key names and the file ------------------------------------------------

TEST(Recording, WhatIsWrittenIsReadBackExactly) {
  TempDir dir;
  const std::string path = (dir.root() / "r.txt").string();
  Recorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(path, StartingFiles{}, error)) << error;
  recorder.Clock(0);
  recorder.Clock(8'639'999);
  const std::vector<std::string> keys = AllKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) recorder.Key(static_cast<std::int64_t>(i / 2), keys[i]);
  recorder.Quit(300, 7, 40);
  ASSERT_TRUE(recorder.Close(error)) << error;

  std::vector<std::string> lines = Lines(ReadWhole(path));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "quandelmorix recording 2");
  EXPECT_EQ(lines[1], "best-score none");
  EXPECT_EQ(lines[2], "picture none");
  EXPECT_EQ(lines[3], "clock 0.00");
  EXPECT_EQ(lines[4], "clock 86399.99");
  EXPECT_EQ(lines.back(), "quit 300 7 40");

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
  EXPECT_FALSE(replay.Exhausted());  // the quit is still to come
  // A program that ends before the recorded run was stopped is another one.
  EXPECT_EQ(replay.Unused(), path + ":" + std::to_string(lines.size()) + ": the program ended before this point");
  EXPECT_TRUE(replay.KeysDue(299).empty());
  EXPECT_EQ(replay.Unused(), "");
}

// Where a replay stops: at the recorded keyboard read, or in the recorded
// rest however many waits the host made on its way there; a recording of
// an earlier version, which has no rests, by its waits.
TEST(Recording, AReplayStopsInTheRecordedRestOnAnyHost) {
  using Call = Replay::Call;
  struct Case {
    std::int64_t polls, waits, rests;
    Call call;
    bool due;
  };
  const Case current[] = {
      {299, 7, 40, Call::Poll, false},  // before the recorded keyboard read
      {299, 90, 90, Call::Wait, false},
      {300, 0, 0, Call::Poll, true},    // the keyboard read after the recorded ones
      {300, 7, 39, Call::Wait, false},  // the rest before
      {300, 9, 39, Call::Wait, false},  // a virtual clock waits more on the way
      {300, 7, 40, Call::Wait, true},   // the recorded rest
      {300, 2, 40, Call::Wait, true},   // reached by a host that fell behind
      {300, 2, 40, Call::Sound, false}, // the sound of the rest before: more is drawn after it
      {300, 2, 41, Call::Sound, true},  // the recorded rest passed without a wait
      {301, 0, 0, Call::Wait, true},    // gone past
  };
  const Case earlier[] = {
      {299, 7, 0, Call::Poll, false}, {300, 0, 0, Call::Poll, true},   {300, 6, 99, Call::Wait, false},
      {300, 7, 0, Call::Wait, true},  {300, 9, 99, Call::Sound, false}, {301, 0, 0, Call::Wait, true},
  };
  const std::pair<std::string, std::vector<Case>> recordings[] = {
      {"quit 300 7 40", {std::begin(current), std::end(current)}},
      {"quit 300 7", {std::begin(earlier), std::end(earlier)}},
  };
  for (const auto& [line, cases] : recordings) {
    Replay replay;
    std::string error;
    ASSERT_TRUE(replay.Parse(std::string(kRecordingHeader) + "\nbest-score none\npicture none\n" + line + "\n", "r", error))
        << error;
    for (const Case& c : cases) {
      SCOPED_TRACE(line + " at " + std::to_string(c.polls) + " " + std::to_string(c.waits) + " " +
                   std::to_string(c.rests) + " call " + std::to_string(static_cast<int>(c.call)));
      EXPECT_EQ(replay.QuitDue(c.polls, c.waits, c.rests, c.call), c.due);
    }
  }
}

// The first lines are written as the file is opened, so that a device
// that takes nothing refuses the run before it starts; a recording that
// grows past what a replay reads fails at the close, in memory or in a
// file.
TEST(Recording, AFailedWriteIsReportedAtTheClose) {
  Recorder recorder;
  std::string error;
  EXPECT_FALSE(recorder.Open("/dev/full", StartingFiles{}, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");

  TempDir dir;
  const std::string path = (dir.root() / "long.rec").string();
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in a file");
    Recorder longRecorder;
    if (inMemory) {
      longRecorder.OpenInMemory(StartingFiles{});
    } else {
      ASSERT_TRUE(longRecorder.Open(path, StartingFiles{}, error)) << error;
    }
    const std::string line = "key 1000000 space\n";
    for (std::size_t written = 0; written <= Recorder::kMaxTextBytes; written += line.size()) {
      longRecorder.Key(1'000'000, " ");
    }
    EXPECT_LE(longRecorder.Text().size(), Recorder::kMaxTextBytes);
    EXPECT_FALSE(longRecorder.Close(error));
    EXPECT_NE(error.find("the recording grew past 64 MB, the most a replay reads"), std::string::npos) << error;
  }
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
  ScriptHost played(std::move(script));
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path, StartingFiles{}, error)) << error;
  RecordingLayer host(played, &recorder, nullptr, RecordingLayer::WhenReplayEnds::StopTheRun);
  SetHost(&host);
  ResetPlatform();
  host.WaitUntil(kTicksPerSecond * 3 / 2, TypeAhead());  // a arrives
  ClearTypeAhead();
  EXPECT_EQ(ReadKey(), "");
  host.WaitUntil(kTicksPerSecond * 5 / 2, TypeAhead());  // b arrives
  EXPECT_EQ(ReadKey(), "b");
  ResetPlatform();
  SetHost(nullptr);
  ASSERT_TRUE(recorder.Close(error)) << error;
  EXPECT_EQ(Lines(ReadWhole(path)),
            (std::vector<std::string>{"quandelmorix recording 2", "best-score none", "picture none", "key 1 b"}));
}

// The recording goes to the disk as the run goes: at the first keyboard read
// or clock reading a quarter of a second after the last time, or once 64 KB
// have gathered, always in whole lines; not a system call for each line.
std::int64_t fakeMilliseconds = 0;

TEST(Recording, LinesGoToTheDiskInWholeLinesFourTimesASecondAtMost) {
  static_assert(Recorder::kFlushMilliseconds == 250);
  TempDir dir;
  const std::string path = (dir.root() / "r.txt").string();
  const std::string header = "quandelmorix recording 2\nbest-score none\npicture none\n";
  fakeMilliseconds = 1000;
  Recorder recorder([] { return fakeMilliseconds; });
  std::string error;
  ASSERT_TRUE(recorder.Open(path, StartingFiles{}, error)) << error;
  EXPECT_EQ(ReadWhole(path), header);  // a run stopped at once leaves a recording
  recorder.Clock(4'320'000);
  recorder.Key(3, "a");
  recorder.Polling(4, 0);
  fakeMilliseconds += 249;
  recorder.Polling(5, 0);
  recorder.Clock(4'320'001);
  EXPECT_EQ(ReadWhole(path), header);
  fakeMilliseconds += 1;
  recorder.Polling(6, 0);
  const std::string first = header + "clock 43200.00\nkey 3 a\nclock 43200.01\n";
  EXPECT_EQ(ReadWhole(path), first);
  recorder.Key(6, "b");
  fakeMilliseconds += 249;
  recorder.Polling(7, 0);
  EXPECT_EQ(ReadWhole(path), first);
  fakeMilliseconds += 1;
  recorder.Clock(0);  // a clock reading is such a moment too
  const std::string second = first + "key 6 b\nclock 0.00\n";
  EXPECT_EQ(ReadWhole(path), second);

  // However quick the run, no more than 64 KB wait for the disk.
  const std::string line = "key 1000000 space\n";
  std::string written = second;
  std::size_t lines = 0;
  while (ReadWhole(path).size() == second.size()) {
    ASSERT_LT(lines, 65536 / line.size() + 1);
    recorder.Key(1'000'000, " ");
    recorder.Polling(1'000'000, 0);
    written += line;
    ++lines;
  }
  EXPECT_EQ(lines, 65536 / line.size() + 1);
  EXPECT_EQ(ReadWhole(path), written);
  recorder.Quit(1'000'001, 9, 12);
  ASSERT_TRUE(recorder.Close(error)) << error;
  EXPECT_EQ(ReadWhole(path), written + "quit 1000001 9 12\n");
}

// Writes `text` as a recording and loads it.
bool LoadText(const TempDir& dir, const std::string& text, Replay& replay, std::string& error) {
  const fs::path path = dir.run() / "r";
  WriteWhole(path, text);
  bool loaded = replay.Load(path.string(), error);
  if (!loaded && error.rfind(path.string(), 0) == 0) {
    std::string shown(1, 'r');  // the name, not the scratch directory
    shown.append(error, path.string().size());
    error = std::move(shown);
  }
  return loaded;
}

// What a replay holds, as the hosts take it: the keystrokes with their
// counts, the clock readings, and where it quits.
std::vector<std::string> Contents(Replay& replay) {
  std::vector<std::string> events;
  for (std::int64_t polls = 0; polls < 10'000'000; ++polls) {
    for (const std::string& key : replay.KeysDue(polls)) events.push_back("key " + std::to_string(polls) + " " + KeyName(key));
    if (replay.Exhausted() || replay.OnlyClocksLeft() || replay.QuitDue(polls, 0, 0, Replay::Call::Poll)) break;
  }
  std::int64_t hundredths = 0;
  while (replay.NextClock(hundredths)) events.push_back("clock " + std::to_string(hundredths));
  return events;
}

// A recording is read as far as its last whole line: a cut line was being
// written when the run ended, and "key 12 f1" cut to "key 12 f" would be
// another key.
TEST(Recording, ACutRecordingIsReadUpToItsLastWholeLine) {
  TempDir dir;
  // A cut line is left out, and said to be, never silently.
  const std::string cut = ": the last line has no line feed; it is left out, as a line cut off while it was written";
  struct Case {
    std::string text;
    std::vector<std::string> events;
    std::string notice;
  } cases[] = {
      {"quandelmorix recording 1", {}, ""},
      {"quandelmorix recording 1\n", {}, ""},
      {"quandelmorix recording 1\nkey 12 f1\nkey 12 f", {"key 12 f1"}, "r:3" + cut},
      {"quandelmorix recording 1\nkey 12 f1\nquit 13 4", {"key 12 f1"}, "r:3" + cut},
      {"quandelmorix recording 1\nclock 12.50\nkey 1", {"clock 1250"}, "r:3" + cut},
      {"quandelmorix recording 1\nclock 12.50\r\nkey 1 nosuchkey", {"clock 1250"}, "r:3" + cut},
      {"quandelmorix recording 1\nclock 12.50\n# a comment", {"clock 1250"}, ""},
      {"quandelmorix recording 1\nclock 12.50\n   ", {"clock 1250"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Replay replay;
    std::string error;
    ASSERT_TRUE(LoadText(dir, c.text, replay, error)) << error;
    EXPECT_EQ(Contents(replay), c.events);
    EXPECT_EQ(replay.Notice(), c.notice.empty() ? "" : (dir.run() / c.notice).string());
  }
  // Nothing follows a quit line, with its line feed or without.
  for (const char* after : {"key 14 a\n", "key 14 a", "quit 13 4 2"}) {
    SCOPED_TRACE(after);
    Replay replay;
    std::string error;
    EXPECT_FALSE(LoadText(dir, std::string("quandelmorix recording 1\nkey 12 f1\nquit 13 4\n") + after, replay, error));
    EXPECT_EQ(error, "r:4: nothing may follow the quit line (line 3)");
  }
  Replay replay;
  std::string error;
  EXPECT_FALSE(LoadText(dir, "quandelmorix recording 1\nkey 12 f1 x\nkey 13 a", replay, error));
  EXPECT_EQ(error, "r:2: key needs a count of keyboard reads and a key name");
}

// Virtual time moves 10 us at each keyboard read that finds nothing: a
// headless run of at most 10,000,000 seconds makes 10^12 such reads, and one
// more for each keystroke it takes. Each wait ends on a later speaker period
// (2048 / 1,193,182 s) than the one before.
TEST(Recording, CountsNoHeadlessRunCanReachAreRefusedAtLoad) {
  const std::string header = "quandelmorix recording 1\n";
  const std::string tooMany = ", more than a headless run can make in its 10000000 seconds";
  struct Case {
    std::string lines;
    std::string error;  // empty: loaded
  } cases[] = {
      {"key 1000000000000 a\n", ""},
      {"key 1000000000001 a\n", "r:2: key: 1000000000001 keyboard reads" + tooMany},
      {"key 0 a\nkey 1000000000001 b\n", ""},
      {"key 0 a\nkey 1000000000002 b\n", "r:3: key: 1000000000002 keyboard reads" + tooMany},
      {"key 999999999999999999 space\n", "r:2: key: 999999999999999999 keyboard reads" + tooMany},
      {"quit 1000000000000 5826083985\n", ""},
      {"key 0 a\nquit 1000000000001 0\n", ""},
      {"quit 1000000000001 0\n", "r:2: quit: 1000000000001 keyboard reads" + tooMany},
      {"quit 999999999999999999 0\n", "r:2: quit: 999999999999999999 keyboard reads" + tooMany},
      {"quit 5 5826083986\n", "r:2: quit: 5826083986 waits" + tooMany},
      {"quit 5 999999999999999999\n", "r:2: quit: 999999999999999999 waits" + tooMany},
      {"quit 5 0 999999999999999999\n", ""},
      {"quit 5 0 x\n", "r:2: quit needs the counts of keyboard reads, of waits and of rests"},
      {"quit 5 0 1 2\n", "r:2: quit needs the counts of keyboard reads, of waits and of rests"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Replay replay;
    std::string error;
    EXPECT_EQ(LoadText(dir, header + c.lines, replay, error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

// And a replay never goes past that time, by waits or by empty reads.
TEST(Recording, AReplayStopsAtTheLongestTimeAHeadlessRunMayLast) {
  constexpr Ticks kLongest = 10'000'000 * kTicksPerSecond;
  const Ticks kRead = kTicksPerTenMicroseconds;
  struct Case {
    const char* what;
    Ticks waitTo;    // allowed
    int emptyReads;  // allowed after it
    Ticks pastIt;    // a wait to this moment, or (0) one more empty read, is refused
  } cases[] = {
      {"a wait", kLongest, 0, kLongest + 1},
      {"empty reads", kLongest - 2 * kRead, 2, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replay replay;
    std::string error;
    ASSERT_TRUE(LoadText(dir, "quandelmorix recording 1\n\nkey 5000 a\n", replay, error)) << error;
    VirtualClockHost clock;
    RecordingLayer host(clock, nullptr, &replay, RecordingLayer::WhenReplayEnds::StopTheRun);
    SetHost(&host);
    ResetPlatform();
    std::string failure;
    try {
      host.WaitUntil(c.waitTo, TypeAhead());
      for (int i = 0; i < c.emptyReads; ++i) EXPECT_EQ(ReadKey(), "");
      EXPECT_EQ(host.Now(), kLongest);
      if (c.pastIt != 0) {
        host.WaitUntil(c.pastIt, TypeAhead());
      } else {
        ReadKey();
      }
    } catch (const RunFailure& stopped) {
      failure = stopped.message;
    }
    ResetPlatform();
    SetHost(nullptr);
    EXPECT_EQ(failure, (dir.run() / "r").string() +
                           ":3: not reached in 10000000 seconds of virtual time, the longest a headless run may last");
  }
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

TEST(ReplayBinary, AGameReplaysToTheSameScreenAndBestScore) {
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

// A machine too slow to draw between some of its rests, as the window's
// clock sees it: the program's time is then held just short of the end of
// what the speaker has queued, so at its next Pause the speaker is no
// longer busy and the program does not wait. It makes fewer waits than
// the virtual clock does for the same game.
template <class Clock>
class SlowMachine : public Clock {
 public:
  using Clock::Clock;
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override {
    if (++queued_ % 3 == 0) {
      this->now = std::max(this->now, start + static_cast<Ticks>(item.periods) * kTicksPerPeriod - 1);
    }
  }

 private:
  int queued_ = 0;
};

// Counts the waits the program was given.
template <class Clock>
class Counting : public Clock {
 public:
  using Clock::Clock;
  void WaitUntil(Ticks moment, KeySink& keys) override {
    ++waits;
    Clock::WaitUntil(moment, keys);
  }
  int waits = 0;
};

struct EndScreen {
  IndexedImage picture;
  std::string text;
};

bool operator==(const EndScreen& a, const EndScreen& b) {
  return a.text == b.text && a.picture.pixels == b.picture.pixels && a.picture.palette == b.picture.palette;
}

// Runs the program in this process, in a fresh directory holding the
// title picture, and gives its end screen.
EndScreen RunInProcess(Host& host, Recorder* recorder, Replay* replay) {
  TempDir dir;
  InstallTitle(dir);
  ResetGameState();  // as a new process finds it
  RunSettings settings;
  settings.filesDirectory = dir.run().string();
  settings.recorder = recorder;
  settings.replay = replay;
  settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::StopTheRun;
  RunOutcome outcome = RunProgram(host, settings);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.stopped);
  return EndScreen{RenderScreen(display), ScreenText(display)};
}

// Stopped anywhere (at a keyboard read, in play, all through the banners of
// the game over, where only waits come), a recording made on a slow
// machine replays on the virtual clock to the screen the slow machine ended
// on, and one made on the virtual clock replays so on a slow machine.
TEST(ReplayInProcess, ARunStoppedOnASlowMachineReplaysToItsEndScreenAndTheOtherWay) {
  const char* const stops[] = {"",           "wait 0.01\n", "wait 0.03\n", "wait 0.06\n",
                               "wait 0.09\n", "wait 0.15\n", "wait 0.25\n", "wait 0.33\n",
                               "wait 0.4\n",  "wait 0.47\n", "wait 0.55\n"};
  TempDir scratch;
  const std::string path = (scratch.root() / "r.txt").string();
  for (const char* stop : stops) {
    SCOPED_TRACE(stop);
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(std::string(kGameStart) + stop, "s", script, error)) << error;
    auto recordThenReplay = [&](Host& recorded, Host& replayed) {
      Recorder recorder;
      EXPECT_TRUE(recorder.Open(path, StartingFiles{}, error)) << error;
      const EndScreen end = RunInProcess(recorded, &recorder, nullptr);
      Replay replay;
      EXPECT_TRUE(replay.Load(path, error)) << error;
      EXPECT_TRUE(RunInProcess(replayed, nullptr, &replay) == end) << ScreenText(display);
    };
    Counting<SlowMachine<ScriptHost>> slow(script);
    Counting<VirtualClockHost> onTheVirtualClock;
    recordThenReplay(slow, onTheVirtualClock);
    EXPECT_LT(slow.waits, onTheVirtualClock.waits);

    Counting<ScriptHost> played(script);
    Counting<SlowMachine<VirtualClockHost>> replayedSlowly;
    recordThenReplay(played, replayedSlowly);
    EXPECT_LT(replayedSlowly.waits, played.waits);
  }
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
TEST(ReplayBinary, TheRecordingOfAKilledRunReplaysAsFarAsItGot) {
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
TEST(ReplayBinary, EveryCutOfARecordingLoadsAsItsWholeLines) {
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
TEST(ReplayBinary, ARecordingOfAnEarlierVersionReplaysTheSame) {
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
TEST(ReplayBinary, RecordingOverAFileReplacesItWithoutCuttingIt) {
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
TEST(ReplayBinary, ARecordingThatCannotBeWrittenIsRefusedBeforeTheRun) {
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
