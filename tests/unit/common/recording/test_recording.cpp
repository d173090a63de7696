// Recordings: the file a run writes of everything the program took from
// outside, written as the run goes, and read back with every check of what
// a recording may hold. The recording layer that makes and replays them is
// in test_recording_layer.cpp; replays by the real binary are in
// tests/end_to_end/headless/test_recording.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontends/common/recording/recording.h"
#include "tests/support/all_keys.h"
#include "tests/support/binary_run.h"
#include "tests/support/recording_text.h"

namespace {

using namespace binary_run;
using recording_text::LoadText;

// --- Key names and the file ------------------------------------------------

TEST(RecordingTest, WhatIsWrittenIsReadBackExactly) {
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
TEST(RecordingTest, AReplayStopsInTheRecordedRestOnAnyHost) {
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
TEST(RecordingTest, AFailedWriteIsReportedAtTheClose) {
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

// The recording goes to the disk as the run goes: at the first keyboard read
// or clock reading a quarter of a second after the last time, or once 64 KB
// have gathered, always in whole lines; not a system call for each line.
std::int64_t fakeMilliseconds = 0;

TEST(RecordingTest, LinesGoToTheDiskInWholeLinesFourTimesASecondAtMost) {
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
TEST(RecordingTest, ACutRecordingIsReadUpToItsLastWholeLine) {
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
TEST(RecordingTest, CountsNoHeadlessRunCanReachAreRefusedAtLoad) {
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

// A replay reads the keyboard one by one where the next keystroke is no
// more than a skip away (the layer skips through to farther ones): a
// recording that would make it read too many that way is refused at its
// line when it is loaded.
TEST(RecordingTest, ARecordingThatWouldReadTheKeyboardTooLongOneByOneIsRefusedAtItsLine) {
  // Each keystroke just short of a skip away from the one before: the
  // 101st brings the replay past the most it reads one by one.
  std::string text = "quandelmorix recording 1\n";
  for (int i = 1; i <= 101; ++i) text += "key " + std::to_string(std::int64_t{i} * kSkipReads) + " space\n";
  Replay replay;
  std::string error;
  EXPECT_FALSE(replay.Parse(text, "slow.rec", error));
  EXPECT_EQ(error.rfind("slow.rec:102: key: the keyboard reads up to here are more than the 100000000", 0), 0u) << error;
  // Skipped stretches cost nothing: the same keystrokes twice as far apart.
  text = "quandelmorix recording 1\n";
  for (int i = 1; i <= 101; ++i) text += "key " + std::to_string(std::int64_t{i} * 2 * kSkipReads) + " space\n";
  EXPECT_TRUE(replay.Parse(text, "far.rec", error)) << error;
}

}  // namespace
