// The game directory end to end: the empty picture a headless run leaves
// replaced when the directory is made ready, and a second copy of the game
// on a directory refused while the first runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/files/game_directory.h"
#include "tests/support/binary_run.h"
#include "tests/support/game_directory_in_use.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/spawned_run.h"

namespace {

namespace fs = std::filesystem;
using binary_run::FilesIn;
using binary_run::Lines;
using binary_run::Quote;
using binary_run::ReadWhole;
using binary_run::RunBinary;
using binary_run::RunResult;
using binary_run::TempDir;
using binary_run::WriteWhole;

TEST(GameDirectoryEndToEnd, AnEmptyPictureLeftByAHeadlessRunIsReplaced) {
  TempDir dir;
  WriteWhole(dir.run() / "s.txt", "wait 1\n");
  // Refused as no picture, status 1, leaving the empty file the PC's file
  // service made.
  ASSERT_EQ(RunBinary(dir, "--headless --script s.txt").status, 1);
  ASSERT_EQ(fs::file_size(dir.run() / "Tazels.efx"), 0u);

  const fs::path installed = fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx";
  std::string error;
  ASSERT_TRUE(PrepareGameDirectory(dir.run().string(), installed.string(), error)) << error;
  EXPECT_TRUE(ReadWhole(dir.run() / "Tazels.efx") == ReadWhole(installed));  // (too long to print)
  RunResult shown = RunBinary(dir, "--headless --script s.txt --end-text end.txt");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(Lines(ReadWhole(dir.run() / "end.txt"))[0].find("Unknown extension type."), std::string::npos);
}

// Two copies on one directory would each read the best score at one moment
// and write it at another: the second copy, headless or in a window, is
// refused until the first has ended, however it ends.
TEST(GameDirectoryEndToEnd, ASecondCopyOnTheSameDirectoryIsRefused) {
  TempDir dir;
  binary_run::InstallTitle(dir);
  // At the title picture for a long time (in virtual time: it polls for a key
  // the whole while), having said that it runs.
  WriteWhole(dir.run() / "a.txt", "text ready.txt\nwait 100000\n");
  WriteWhole(dir.run() / "b.txt", "wait 0.1\n");
  pid_t first = spawned_run::Start(dir, {"--headless", "--script", "a.txt"});
  ASSERT_GT(first, 0);
  bool running = true;
  for (int i = 0; i < 6000 && running && !fs::exists(dir.run() / "ready.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = ::waitpid(first, nullptr, WNOHANG) == 0;
  }
  ASSERT_TRUE(running) << ReadWhole(dir.root() / "spawned-err.txt");
  ASSERT_TRUE(fs::exists(dir.run() / "ready.txt"));

  const std::string home = dir.run().string();
  const std::string quoted = Quote(home);
  TempDir elsewhere;
  WriteWhole(elsewhere.run() / "b.txt", "wait 0.1\n");
  struct Case {
    const TempDir* in;
    std::string arguments;
    std::string named;  // the directory as the refusal names it
  } cases[] = {
      {&dir, "--headless --script b.txt", fs::canonical(home).string()},  // the current directory
      {&elsewhere, "--headless --script b.txt --dir " + quoted, home},
      {&elsewhere, "--dir " + quoted, home},  // a window: refused before it opens
  };
  ScopedVariable noWindow("SDL_VIDEODRIVER", "no-such-driver");  // should it get that far
  for (const Case& c : cases) {
    RunResult second = RunBinary(*c.in, c.arguments);
    EXPECT_EQ(second.status, 1) << c.arguments;
    EXPECT_EQ(second.errLines, std::vector<std::string>{"quandelmorix: " + InUse(c.named)}) << c.arguments;
  }

  // Killed, it holds nothing any more.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(spawned_run::Finish(first), -1);
  RunResult third = RunBinary(dir, "--headless --script b.txt");
  EXPECT_EQ(third.status, 0);
  EXPECT_TRUE(third.errLines.empty());
  EXPECT_EQ(FilesIn(dir.run()), (std::set<std::string>{"Tazels.efx", "a.txt", "b.txt", "ready.txt"}));
}

}  // namespace
