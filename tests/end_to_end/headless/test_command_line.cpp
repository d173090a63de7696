// The command line, end to end: what the binary refuses before anything
// runs (status 2, one line) or cannot use (status 1), --help and
// --version, and --dir.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frontends/common/recording/replay_deck.h"
#include "tests/support/binary_run.h"

namespace {

namespace fs = std::filesystem;
using namespace binary_run;

TEST(CommandLineEndToEnd, WhatIsRefusedAndWhatIsTaken) {
  struct Case {
    const char* arguments;
    int status;
    const char* fragment;  // in the one line on standard error
  } cases[] = {
      {"--script s.txt", 2, "--headless"},
      {"--headless --script s.txt --replay s.txt", 2, "--script and --replay cannot be used together"},
      {"--headless --script s.txt --mute", 2, "--mute is a window option"},
      {"--scale 0", 2, "--scale needs a whole number"},
      {"--volume 101", 2, "--volume needs a whole number"},
      {"--repeat 500", 2, "--repeat needs DELAY_MS,PER_SECOND"},
      {"--repeat 500,0", 2, "--repeat needs DELAY_MS,PER_SECOND"},
      {"--repeat 500,0.00000001", 2, "1 to 50 repeats a second"},
      {"--repeat 500,51", 2, "1 to 50 repeats a second"},
      {"--repeat 99,10", 2, "a delay of 100 to 2000 ms"},
      {"--repeat 2001,10", 2, "a delay of 100 to 2000 ms"},
      {"--dir --headless --script s.txt", 2, "--dir needs a value, not the option --headless"},
      {"--headless --script s.txt --end-text --dir", 2, "--end-text needs a value, not the option --dir"},
      {"--record r.txt --replay r.txt", 2, "same file"},
      {"--headless", 2, "--script"},
      {"--headless --script", 2, "--script needs"},
      {"--headless --script s.txt --bogus", 2, "unknown option --bogus"},
      {"--headless --script s.txt extra", 2, "extra"},
      {"--headless --script s.txt --script s.txt", 2, "twice"},
      {"--headless --script missing.txt", 2, "missing.txt"},
      {"--headless --script s.txt --end-shot nodir/e.png", 2, "--end-shot nodir/e.png"},
      {"--headless --script s.txt --end-text=nodir/e.txt", 2, "--end-text nodir/e.txt"},
      {"--headless --script s.txt --dir s.txt", 1, "cannot use the game directory s.txt: it is not a directory"},
      {"--dir s.txt", 1, "cannot use the game directory s.txt: it is not a directory"},
      {"--verify s.txt --record r.rec", 2, "--record has no place with --verify"},
      {"--verify s.txt --headless", 2, "--headless has no place with --verify"},
      {"--verify=s.txt --end-text=e.txt", 2, "--end-text has no place with --verify"},
      {"--json", 2, "--json is for --verify FILE"},
      {"--headless --script s.txt --json", 2, "--json is for --verify FILE"},
      {"--verify", 2, "--verify needs a value"},
      {"--verify s.txt --dir missing", 1, "--dir missing: no such directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteWhole(dir.run() / "s.txt", "shot early.png\n");
    RunResult run = RunBinary(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    ASSERT_EQ(run.errLines.size(), 1u) << c.arguments;
    EXPECT_NE(run.errLines[0].find(c.fragment), std::string::npos) << c.arguments << ": " << run.errLines[0];
    EXPECT_FALSE(fs::exists(dir.run() / "early.png")) << c.arguments;
  }

  TempDir dir;
  RunResult version = RunBinary(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quandelmorix 0.1.0\n");
  RunResult help = RunBinary(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--script FILE"), std::string::npos);

  // --dir with `=` and a directory that exists is taken: the program looks
  // for its picture there. The script is read from the current directory.
  fs::create_directory(dir.run() / "data");
  InstallTitle(dir);
  WriteWhole(dir.run() / "s.txt", "wait 0.1\n");
  // --dir names a directory that is made, with its parents, if missing, in
  // both front ends.
  RunResult made = RunBinary(dir, "--headless --script s.txt --dir new/games");
  EXPECT_EQ(made.status, 1);  // it holds no title picture yet
  EXPECT_TRUE(fs::is_directory(dir.run() / "new" / "games"));

  RunResult inDir = RunBinary(dir, "--headless --script=s.txt --dir=data --end-text=t.txt");
  EXPECT_EQ(inDir.status, 1);
  EXPECT_TRUE(fs::exists(dir.run() / "data" / "Tazels.efx"));
  EXPECT_EQ(Lines(ReadWhole(dir.run() / "t.txt"))[0].rfind("Unknown extension type.", 0), 0u);
}

// The keys that steer a replay, one a line and in the deck's order, in
// --help, the man page and the README: a key the deck gains or loses is
// missed by none of them.
TEST(CommandLineEndToEnd, TheReplaysKeysAreListedOneALineInTheHelpThePageAndTheReadme) {
  std::vector<std::string> keys;
  const std::string text = ReplayDeck::KeysText();
  for (std::size_t from = 0, at = 0; from < text.size(); from = at + 2) {
    at = text.find(", ", from);
    if (at == std::string::npos) at = text.size();
    keys.push_back(text.substr(from, at - from));
  }
  ASSERT_GE(keys.size(), 7u);
  auto trimmedLines = [](std::string whole) {
    std::vector<std::string> lines;
    for (std::string line : Lines(whole)) {
      line.erase(0, line.find_first_not_of(' '));
      lines.push_back(line);
    }
    return lines;
  };
  TempDir dir;
  std::string page = ReadWhole(fs::path(QX_SOURCE_DIR) / "assets" / "quandelmorix.6");
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  const struct {
    const char* where;
    std::string text;
  } documents[] = {
      {"--help", RunBinary(dir, "--help").out},
      {"the man page", page},
      {"README.md", ReadWhole(fs::path(QX_SOURCE_DIR) / "README.md")},
  };
  for (const auto& document : documents) {
    const std::vector<std::string> lines = trimmedLines(document.text);
    const auto first = std::find(lines.begin(), lines.end(), keys.front());
    ASSERT_NE(first, lines.end()) << document.where << " lacks the line " << keys.front();
    ASSERT_GE(static_cast<std::size_t>(lines.end() - first), keys.size()) << document.where;
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(keys.size())), keys)
        << document.where;
  }
}

}  // namespace
