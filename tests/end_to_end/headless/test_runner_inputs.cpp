// What the headless runner reads from outside, scripts and recordings, end
// to end: how much of a file the binary takes, whatever the file's kind,
// and that its standard error shows nothing of a file that could act on a
// terminal. The parsers' bounds and messages in process are in
// tests/unit/headless/test_runner_inputs.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using namespace binary_run;

constexpr std::uintmax_t kBound = 64 * 1024 * 1024;  // the 64 MB of the refusal and of --help

// Runs the binary as RunBinary does, with `before` ahead of it in the shell
// (a pipe into it). `timeout` only keeps a runner that never stops from
// holding up the tests; the status says whether it did.
RunResult RunGuarded(const TempDir& dir, const std::string& before, const std::string& arguments) {
  return RunBinary(dir, arguments, before + "timeout 120 ");
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A file of `size` bytes that takes no room on the disk (all zero bytes).
void MakeSparse(const fs::path& path, std::uintmax_t size) {
  WriteWhole(path, "");
  fs::resize_file(path, size);
}

// --- How much is read -----------------------------------------------------------

TEST(RunnerInputsEndToEnd, FilesLargerThanTheBoundAreRefusedWhateverTheirKind) {
  struct Case {
    const char* what;
    std::string before;     // in the shell before the binary
    std::string arguments;  // after --headless
    std::string message;    // the one line on standard error
  } cases[] = {
      {"a device without end as script", "", "--script /dev/zero",
       "/dev/zero: larger than 64 MB, the most a script may be"},
      {"a device without end as recording", "", "--replay /dev/zero",
       "/dev/zero: larger than 64 MB, the most a recording may be"},
      {"a pipe without end as script", "yes 'key a' | ", "--script /dev/stdin",
       "/dev/stdin: larger than 64 MB, the most a script may be"},
      {"a pipe without end as recording", "yes 'key 0 a' | ", "--replay /dev/stdin",
       "/dev/stdin: larger than 64 MB, the most a recording may be"},
      {"a file one byte too large as script", "", "--script big",
       "big: larger than 64 MB, the most a script may be"},
      {"a file one byte too large as recording", "", "--replay big",
       "big: larger than 64 MB, the most a recording may be"},
      // At the bound the file is read and judged by what it holds.
      {"a file of exactly the bound as script", "", "--script bound",
       "bound:1: unknown command \"" + Repeat("\\x00", 80) + "\"... (commands: clock, wait, key, type, shot, text)"},
      {"a file of exactly the bound as recording", "", "--replay bound",
       "bound:1: not a recording (the first line must be \"quandelmorix recording 2\", or \"quandelmorix recording 1\" "
       "for one of an earlier version)"},
  };
  TempDir dir;
  InstallTitle(dir);
  MakeSparse(dir.run() / "big", kBound + 1);
  MakeSparse(dir.run() / "bound", kBound);
  const std::set<std::string> files = FilesIn(dir.run());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult run = RunGuarded(dir, c.before, "--headless " + c.arguments + " --end-text end.txt --record r.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errLines, std::vector<std::string>{c.message});
    EXPECT_EQ(FilesIn(dir.run()), files);  // refused before anything is written
  }

  RunResult help = RunGuarded(dir, "", "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("at most 64 MB"), std::string::npos) << help.out;
}

// A recording that would keep the runner going for ever (the program reads
// the keyboard at the title until the count is reached) is refused at once.
TEST(RunnerInputsEndToEnd, RecordingsThatWouldRunPastTheLongestRunAreRefusedAtLoad) {
  const std::string header = "quandelmorix recording 1\n";
  const std::string tooMany = ", more than a headless run can make in its 10000000 seconds";
  struct Case {
    std::string recording;
    std::string message;
  } cases[] = {
      {header + "key 999999999999999999 space\n", "r.txt:2: key: 999999999999999999 keyboard reads" + tooMany},
      {header + "key 0 space\nquit 999999999999999999 0\n",
       "r.txt:3: quit: 999999999999999999 keyboard reads" + tooMany},
      {header + "quit 100000 999999999999999999\n", "r.txt:2: quit: 999999999999999999 waits" + tooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording);
    TempDir dir;
    InstallTitle(dir);
    WriteWhole(dir.run() / "r.txt", c.recording);
    RunResult run = RunGuarded(dir, "", "--headless --replay r.txt --end-text end.txt --record r2.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errLines, std::vector<std::string>{c.message});
    EXPECT_EQ(FilesIn(dir.run()), (std::set<std::string>{"Tazels.efx", "r.txt"}));
  }
}

// --- How it is shown ------------------------------------------------------------------

// The program's own standard error carries none of a file's control bytes.
TEST(RunnerInputsEndToEnd, TheRunnersMessagesCarryNoControlBytesOfTheFile) {
  struct Case {
    const char* option;
    std::string text;
    std::string line;
  } cases[] = {
      {"--script", "\x1B]0;pwned\x07 x\n",
       "s.txt:1: unknown command \"\\x1B]0;pwned\\x07\" (commands: clock, wait, key, type, shot, text)"},
      {"--replay", "quandelmorix recording 1\nkey 5 \x1B[2J\x07\n", "s.txt:2: key: unknown key name \"\\x1B[2J\\x07\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteWhole(dir.run() / "s.txt", c.text);
    RunResult run = RunBinary(dir, std::string("--headless ") + c.option + " s.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errLines, std::vector<std::string>{c.line});
  }
}

}  // namespace
