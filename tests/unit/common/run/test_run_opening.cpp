// Opening a run as each front end plans it: what refuses it, in which
// order, with which line and status, and what is written before the
// program starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run_opening.h"
#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using namespace binary_run;

// The page's plan, its lines kept in `said` ("ready" where its storage is
// kept, when the directory is ready).
RunPlan PagePlan(std::vector<std::string>& said) {
  // Both callbacks hold `said` by reference, so the caller's vector must outlive the plan and any
  // copy of it.
  RunPlan plan = RunPlan::PageOpening([&said](const std::string& line) { said.push_back(line); });
  plan.givePicture = true;
  plan.picture = (fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx").string();
  plan.replayName = "the link's recording";
  // Pushing "ready" into the same vector as the lines lets a test check the order between them.
  // Returning true lets the opening go on.
  plan.directoryReady = [&said](const std::string&) {
    said.push_back("ready");
    return true;
  };
  return plan;
}

TEST(RunOpeningTest, WhereAGameAlwaysStartsAReplayOrRecordingThatWillNotOpenIsOnlySaid) {
  TempDir dir;
  const fs::path game = dir.root() / "game";
  WriteWhole(dir.root() / "link.rec", "not a recording\n");
  RunOptions options;
  options.directory = game.string();
  options.replay = (dir.root() / "link.rec").string();
  // Nothing creates "missing", so the recording cannot be opened, yet the run below must still
  // start.
  options.record = (dir.root() / "missing" / "recording.rec").string();
  std::vector<std::string> said;
  GameRun run;
  ASSERT_TRUE(run.Open(options, PagePlan(said)));
  // The replay is looked at once the directory is ready, by its name.
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0], "ready");
  // rfind(text, 0) == 0 is a "starts with" test. The line must carry the plan's replayName, not
  // the path in options.replay.
  EXPECT_EQ(said[1].rfind("the link's recording:1: not a recording", 0), 0u) << said[1];
  EXPECT_EQ(said[2].rfind("cannot write " + options.record + ": ", 0), 0u) << said[2];
  EXPECT_FALSE(run.Replaying());
  EXPECT_EQ(run.Recording(), nullptr);
  EXPECT_EQ(run.Settings().filesDirectory, game.string());
  // Comparing the whole set shows that the picture was put there and that neither failure left a
  // file beside it.
  EXPECT_EQ(FilesIn(game), std::set<std::string>{"Tazels.efx"});

  // Both fine: replayed by its name, recorded.
  WriteWhole(dir.root() / "link.rec", std::string(kRecordingHeader) + "\nbest-score none\npicture none\n");
  options.record = (dir.root() / "recording.rec").string();
  // The second plan appends to the same vector, so the first run's three lines must go before the
  // next comparison.
  said.clear();
  GameRun fine;
  ASSERT_TRUE(fine.Open(options, PagePlan(said)));
  EXPECT_EQ(said, std::vector<std::string>{"ready"});
  // An ASSERT, because the next line dereferences the replay.
  ASSERT_TRUE(fine.Replaying());
  EXPECT_EQ(fine.Settings().replay->FileName(), "the link's recording");
  EXPECT_NE(fine.Recording(), nullptr);
  EXPECT_EQ(fine.Settings().whenReplayEnds, RecordingLayer::WhenReplayEnds::HandOver);
  EXPECT_FALSE(fine.Settings().writeEndFiles);
}

TEST(RunOpeningTest, WhereAGameAlwaysStartsOnlyTheDirectoryEndsIt) {
  TempDir dir;
  WriteWhole(dir.root() / "game", "a file where the directory should be");
  RunOptions options;
  options.directory = (dir.root() / "game").string();
  options.record = (dir.root() / "recording.rec").string();
  std::vector<std::string> said;
  GameRun run;
  ASSERT_FALSE(run.Open(options, PagePlan(said)));
  EXPECT_EQ(run.Status(), 1);
  ASSERT_EQ(said.size(), 1u);  // the storage is not kept, nothing recorded
  // The refusal reaches the page's callback and Why() as the same text.
  EXPECT_EQ(run.Why(), said[0]);
  EXPECT_NE(said[0].find(options.directory), std::string::npos) << said[0];
  // This path could have been written, since its parent exists, so its absence shows that the
  // directory is settled before the recording is opened.
  EXPECT_FALSE(fs::exists(dir.root() / "recording.rec"));
}

TEST(RunOpeningTest, RefusalsComeInTheirOrderBeforeAnythingIsWritten) {
  TempDir dir;
  const fs::path blocked = dir.root() / "blocked";  // a file: no directory can be made there
  WriteWhole(blocked, "");
  WriteWhole(dir.root() / "bad.rec", "not a recording\n");
  const std::string badReplay = (dir.root() / "bad.rec").string();
  const std::string record = (dir.root() / "out" / "r.rec").string();
  // The parent must exist so that the recording's path gives no refusal of its own and hides the
  // one under test.
  fs::create_directory(dir.root() / "out");
  // Each row drops the fault the row before was refused for. The first has a bad replay, a bad
  // output and a blocked directory at once and must name the replay; the second keeps the last two
  // and must name the output. Faults in the options give status 2, the directory and the front end
  // status 1.
  struct Case {
    const char* what;
    std::string replay, endText, directory;
    bool windowFails;  // the front end's own opening fails
    int status;
    // Empty matches any Why(), so the last two rows rest on the status and standard error.
    std::string lineStart;      // of Why()
    std::string stderrStart;    // of what went to standard error
  } cases[] = {
      {"a replay first, its line alone", badReplay, "/nonexistent/e.txt", blocked.string(), false, 2,
       badReplay + ":1: not a recording", badReplay + ":1: not a recording"},
      {"then the outputs", "", "/nonexistent/e.txt", blocked.string(), false, 2, "--end-text /nonexistent/e.txt: ",
       "quandelmorix: --end-text /nonexistent/e.txt: "},
      {"then the directory", "", "", (blocked / "game").string(), false, 1, "", "quandelmorix: "},
      {"then the front end's own", "", "", (dir.root() / "game").string(), true, 1, "", "the window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.replay = c.replay;
    options.endText = c.endText;
    options.directory = c.directory;
    options.record = record;
    RunPlan plan = RunPlan::DesktopOpening();
    plan.writeEndFiles = [](const EndFiles&) { return true; };
    int readied = 0;
    plan.directoryReady = [&c, &readied](const std::string&) {
      ++readied;
      if (c.windowFails) std::fputs("the window did not open\n", stderr);
      return !c.windowFails;
    };
    GameRun run;
    // The capture is ended before any ASSERT, which would otherwise leave the test with standard
    // error still captured.
    testing::internal::CaptureStderr();
    const bool opened = run.Open(options, plan);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened);
    EXPECT_EQ(run.Status(), c.status);
    EXPECT_EQ(run.Why().rfind(c.lineStart, 0), 0u) << run.Why();
    EXPECT_EQ(err.rfind(c.stderrStart, 0), 0u) << err;
    // In the last row the callback prints the one line itself, so Open must add none.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(readied, c.windowFails ? 1 : 0);  // nothing opens after a refusal
    EXPECT_TRUE(FilesIn(dir.root() / "out").empty());
  }
}

TEST(RunOpeningTest, ARecordingThatWillNotOpenAfterTheChecksRefusesTheRunOrFailsTheWindowsStart) {
  TempDir dir;
  const fs::path out = dir.root() / "out";
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "the window" : "the headless runner");
    // Made anew each round, because directoryReady removes it. fs::remove takes only an empty
    // directory, so the earlier check must leave nothing in it.
    fs::create_directory(out);
    RunOptions options;
    options.directory = (dir.root() / "game").string();
    options.record = (out / "r.rec").string();
    RunPlan plan = RunPlan::DesktopOpening();
    plan.recordingFailsStart = window;
    // Checked, and then gone while the front end opened.
    plan.directoryReady = [&out](const std::string&) { return fs::remove(out); };
    GameRun run;
    testing::internal::CaptureStderr();
    const bool opened = run.Open(options, plan);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened);
    const std::string line = "cannot write " + options.record + ": ";
    // With recordingFailsStart the failure counts as a failed start: status 1 and the bare line.
    // Without it, it is refused like a bad option: status 2 and the line after "--record: ".
    EXPECT_EQ(run.Status(), window ? 1 : 2);
    EXPECT_EQ(run.Why().rfind(window ? line : "--record: " + line, 0), 0u) << run.Why();
    EXPECT_EQ(err, "quandelmorix: " + run.Why() + "\n");
  }
}

}  // namespace
