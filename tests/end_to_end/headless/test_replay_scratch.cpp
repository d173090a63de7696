// A replay's own directory under $TMPDIR against what ends a replay from
// outside. SIGTERM, SIGINT and SIGHUP end the headless runner and --verify
// at the program's next keyboard read or wait, its directory removed
// whenever they come; what a kill -9 leaves is removed by the next replay,
// and a live replay's directory is never touched. The real binary, on a
// TMPDIR of the test's own, replaying a game that has no end. The clean-up
// in process is in tests/unit/common/run/test_scratch_directory.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/support/scratch_folders.h"
#include "tests/support/spawned_run.h"
#include "tests/support/starting_files.h"

namespace {

using namespace binary_run;
using namespace scratch_folders;
using starting_files::kChampion;

const std::string kPlayers = "Player          100      ";

// The harness's patience; no assertion is on time.
constexpr double kTimeout = 120;

// Whether `ready` came true before the time-out, looked at every 100 µs
// (the moments a test waits for can be a few milliseconds long).
bool WaitFor(const std::function<bool()>& ready, double seconds = kTimeout) {
  const auto start = std::chrono::steady_clock::now();
  while (!ready()) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
    ::usleep(100);
  }
  return true;
}

// The scratch directories in `tmp`.
std::vector<fs::path> ScratchFolders(const fs::path& tmp) {
  std::vector<fs::path> found;
  for (const std::string& name : Entries(tmp)) {
    if (name.rfind(kPrefix, 0) == 0) found.push_back(tmp / name);
  }
  return found;
}

std::string LastLine(const fs::path& file) {
  const std::vector<std::string> lines = Lines(ReadWhole(file));
  return lines.empty() ? "" : lines.back();
}

// The child's end, as waitpid gives it; one that has not ended after the
// time-out is killed, and the test fails.
int Reap(pid_t pid, double seconds = kTimeout) {
  int raw = 0;
  const bool ended = WaitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, seconds);
  if (!ended) {
    ADD_FAILURE() << "pid " << pid << " did not end in " << seconds << " s; killed";
    ::kill(pid, SIGKILL);
    raw = spawned_run::FinishRaw(pid);
  }
  return raw;
}

std::string Describe(int raw) {
  if (WIFSIGNALED(raw)) return std::string("killed by ") + strsignal(WTERMSIG(raw));
  return "status " + std::to_string(WEXITSTATUS(raw));
}

// The player's directory (a best score of the player's own and a title
// picture followed by 32 MB of nothing, which the game never reads, so
// that copying it into a replay's directory takes a while) and recordings
// of a game made in a directory holding the same picture and the
// champion's best score. Its ball is held at 120, where the game has no
// end: the long recording stops where no run gets to, the short one after
// 6 s of play.
class ReplayScratchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp);
    fs::create_directories(player);
    std::string picture = ReadWhole(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx");
    picture.resize(picture.size() + 32 * 1024 * 1024, '\0');
    WriteWhole(player / "Tazels.efx", picture);
    WriteWhole(player / "TazelDat.tzl", kPlayers);
    WriteWhole(dir.run() / "Tazels.efx", picture);
    WriteWhole(dir.run() / "TazelDat.tzl", kChampion);
    script = "clock 12:00:36.00\nwait 0.5\nkey space\nwait 0.5\nkey x\nwait 2.5\nkey 1\nwait 1\nkey 3\n";
    for (int i = 0; i < 7; ++i) script += "wait 0.03\nkey K\n";
    const RunResult made = RunScript(dir, script + "wait 6\n", "--record " + Quote(shortRecording.string()));
    ASSERT_EQ(made.status, 0);
    std::vector<std::string> lines = Lines(ReadWhole(shortRecording));
    ASSERT_EQ(lines.back().rfind("quit ", 0), 0u) << lines.back();
    lines.back() = "quit 100000000000 300000000 300000000";
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteWhole(longRecording, text);
    fs::remove(dir.run() / "Tazels.efx");
    fs::remove(dir.run() / "TazelDat.tzl");
    playersFiles = Contents(player);
  }

  // Starts the binary with TMPDIR the test's own; its output goes to
  // NAME-out.txt and NAME-err.txt.
  pid_t Start(const std::vector<std::string>& arguments, const std::string& name, std::vector<int> ignored = {}) {
    spawned_run::Options options;
    options.environment = {"TMPDIR=" + tmp.string()};
    options.out = name + "-out.txt";
    options.err = name + "-err.txt";
    options.ignored = std::move(ignored);
    return spawned_run::Start(dir, arguments, options);
  }
  std::string Err(const std::string& name) const { return ReadWhole(dir.root() / (name + "-err.txt")); }

  std::vector<std::string> Replay(const fs::path& recording, const std::string& ended) const {
    return {"--headless", "--replay", recording.string(), "--dir", player.string(), "--end-files",
            (dir.root() / ended).string(), "--record", (dir.root() / (ended + ".rec")).string()};
  }
  std::vector<std::string> Verify(const fs::path& recording) const {
    return {"--verify", recording.string(), "--dir", player.string()};
  }

  // The one scratch directory a run started (when it appears).
  fs::path AwaitFolder() {
    fs::path found;
    EXPECT_TRUE(WaitFor([&] {
      const std::vector<fs::path> folders = ScratchFolders(tmp);
      if (folders.size() == 1) found = folders[0];
      return !found.empty();
    })) << "no scratch directory appeared in " << tmp;
    return found;
  }

  TempDir dir;
  std::string script;  // up to the held ball
  const fs::path tmp = dir.root() / "tmp", player = dir.root() / "player";
  const fs::path shortRecording = dir.root() / "short.rec", longRecording = dir.root() / "long.rec";
  std::map<std::string, std::string> playersFiles;
};

// Moments in a replay's life: its directory just made, its title picture
// being copied in, its game in play.
enum class Moment { Made, Filling, Playing };

const char* Named(Moment moment) {
  switch (moment) {
    case Moment::Made: return "as its directory is made";
    case Moment::Filling: return "as its directory is filled";
    case Moment::Playing: return "in play";
  }
  return "";
}

// Waits for `moment` of the run whose directory is, or will be, the one in
// `tmp` that is not among `before`: false when the run filled its
// directory before the test saw it filling (the signal then comes at the
// next moment).
bool AwaitMoment(const fs::path& tmp, const std::set<std::string>& before, Moment moment) {
  fs::path folder;
  EXPECT_TRUE(WaitFor([&] {
    for (const fs::path& made : ScratchFolders(tmp)) {
      if (before.count(made.filename().string()) == 0) folder = made;
    }
    return !folder.empty();
  })) << "no scratch directory appeared in " << tmp;
  if (moment == Moment::Made || folder.empty()) return true;
  bool seen = false;
  EXPECT_TRUE(WaitFor([&] {
    const std::set<std::string> names = Entries(folder);
    for (const std::string& name : names) seen = seen || name.rfind(".Tazels.efx-", 0) == 0;
    return (moment == Moment::Filling && seen) || names.count("Tazels.efx") != 0;
  }));
  if (moment == Moment::Playing) ::usleep(300 * 1000);
  return moment == Moment::Playing || seen;
}

// What is stopped: a headless replay, --verify, or a script's run, which
// has no directory of its own.
enum class Run { Replay, Verify, Script };

struct Stop {
  const char* how;
  int signal;
  Run run;
  Moment moment;
};

TEST_F(ReplayScratchEndToEnd, AStopSignalEndsTheRunAndLeavesNoDirectoryAtAnyMoment) {
  const Stop stops[] = {
      {"SIGTERM", SIGTERM, Run::Replay, Moment::Made},    {"SIGTERM", SIGTERM, Run::Replay, Moment::Filling},
      {"SIGTERM", SIGTERM, Run::Replay, Moment::Playing}, {"SIGINT", SIGINT, Run::Replay, Moment::Made},
      {"SIGINT", SIGINT, Run::Replay, Moment::Filling},   {"SIGINT", SIGINT, Run::Replay, Moment::Playing},
      {"SIGHUP", SIGHUP, Run::Replay, Moment::Playing},   {"SIGTERM", SIGTERM, Run::Verify, Moment::Made},
      {"SIGTERM", SIGTERM, Run::Verify, Moment::Filling}, {"SIGTERM", SIGTERM, Run::Verify, Moment::Playing},
      {"SIGINT", SIGINT, Run::Verify, Moment::Filling},   {"SIGINT", SIGINT, Run::Verify, Moment::Playing},
      {"SIGTERM", SIGTERM, Run::Script, Moment::Playing}, {"SIGINT", SIGINT, Run::Script, Moment::Playing},
  };
  // A script that goes on for a day of the game's clock.
  WriteWhole(dir.root() / "long.script", script + "wait 86400\n");
  int count = 0;
  for (const Stop& stop : stops) {
    const char* runs[] = {" to a headless replay ", " to --verify ", " to a script's run "};
    const std::string what = stop.how + std::string(runs[static_cast<int>(stop.run)]) + Named(stop.moment);
    SCOPED_TRACE(what);
    const std::string name = "run" + std::to_string(++count);
    const fs::path recording = dir.root() / (name + ".rec");
    const std::set<std::string> before = Entries(tmp);
    bool hit = true;
    pid_t pid = -1;
    if (stop.run == Run::Script) {
      pid = Start({"--headless", "--dir", player.string(), "--script", (dir.root() / "long.script").string(),
                   "--record", recording.string(), "--end-text", (dir.root() / (name + ".txt")).string()},
                  name);
      // In play: the cheat's keys are recorded.
      EXPECT_TRUE(WaitFor([&] { return ReadWhole(recording).find(" K\n") != std::string::npos; }));
      ::usleep(300 * 1000);
    } else {
      pid = Start(stop.run == Run::Verify ? Verify(longRecording) : Replay(longRecording, name), name);
      hit = AwaitMoment(tmp, before, stop.moment);
    }
    ::kill(pid, stop.signal);
    const int raw = Reap(pid);
    std::printf("%s%s: %s\n", what.c_str(), hit ? "" : " (seen filled only)", Describe(raw).c_str());
    // Ended by the signal, as a shell expects, once all was cleaned up.
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == stop.signal) << Describe(raw) << "\n" << Err(name);
    EXPECT_EQ(Entries(tmp), std::set<std::string>{});
    EXPECT_EQ(Contents(player), playersFiles);
    // Stopped as from outside: the end files and the recording written.
    if (stop.run == Run::Replay) {
      EXPECT_EQ(ReadWhole(dir.root() / name / "TazelDat.tzl"), kChampion);
    } else if (stop.run == Run::Script) {
      EXPECT_EQ(Lines(ReadWhole(dir.root() / (name + ".txt"))).size(), 25u);
    }
    if (stop.run != Run::Verify) {
      EXPECT_EQ(LastLine(recording).rfind("quit ", 0), 0u);
    } else {
      // A proof cut short proves nothing: no result is printed.
      EXPECT_EQ(ReadWhole(dir.root() / (name + "-out.txt")), "");
    }
    fs::remove_all(tmp);
    fs::create_directory(tmp);
  }
}

// A signal the program was started ignoring (nohup's SIGHUP, a background
// job's SIGINT) stays ignored; the others are caught.
TEST_F(ReplayScratchEndToEnd, ASignalIgnoredAtTheStartStaysIgnored) {
  const pid_t pid = Start(Replay(longRecording, "ended"), "replay", {SIGINT});
  const fs::path folder = AwaitFolder();
  auto mask = [pid](const std::string& field) {
    for (const std::string& line : Lines(ReadWhole("/proc/" + std::to_string(pid) + "/status"))) {
      if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    return 0ull;
  };
  auto bit = [](int signal) { return 1ull << (signal - 1); };
  EXPECT_EQ(mask("SigIgn") & bit(SIGINT), bit(SIGINT));
  EXPECT_EQ(mask("SigCgt") & (bit(SIGTERM) | bit(SIGHUP) | bit(SIGINT)), bit(SIGTERM) | bit(SIGHUP));
  ::kill(pid, SIGTERM);
  const int raw = Reap(pid);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << Describe(raw);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReplayScratchEndToEnd, WhatAKillLeavesIsRemovedByTheNextReplay) {
  const struct {
    bool verify;  // else a headless replay
    Moment moment;
  } kills[] = {{false, Moment::Made}, {false, Moment::Filling}, {false, Moment::Playing},
               {true, Moment::Filling}, {true, Moment::Playing}};
  int run = 0;
  for (const auto& kill : kills) {
    const std::string what = std::string(kill.verify ? "--verify" : "a headless replay") + " killed " + Named(kill.moment);
    SCOPED_TRACE(what);
    const std::string name = "killed" + std::to_string(++run);
    const pid_t pid = Start(kill.verify ? Verify(longRecording) : Replay(longRecording, name), name);
    AwaitMoment(tmp, {}, kill.moment);
    ::kill(pid, SIGKILL);
    Reap(pid);
    const std::vector<fs::path> left = ScratchFolders(tmp);
    ASSERT_EQ(left.size(), 1u) << "the kill left no directory, or the one before it is there still";
    std::string held;
    for (const std::string& entry : Entries(left[0])) held += " " + entry;
    std::printf("%s left%s\n", what.c_str(), held.empty() ? " nothing in it" : held.c_str());
    // The next replay, once its own directory is made.
    const pid_t next = Start(Replay(shortRecording, "next" + std::to_string(run)), "next");
    EXPECT_EQ(Describe(Reap(next)), "status 0") << Err("next");
    ASSERT_EQ(Entries(tmp), std::set<std::string>{});
    EXPECT_EQ(Contents(player), playersFiles);
  }
  // What a kill left, once it holds a file of someone else's naming, is left
  // as it is.
  const pid_t killed = Start(Replay(longRecording, "killed"), "killed");
  AwaitMoment(tmp, {}, Moment::Playing);
  ::kill(killed, SIGKILL);
  Reap(killed);
  const std::vector<fs::path> left = ScratchFolders(tmp);
  ASSERT_EQ(left.size(), 1u);
  WriteWhole(left[0] / "notes.txt", "someone's");
  const auto leftFiles = Contents(left[0]);
  EXPECT_EQ(leftFiles.size(), 3u);
  const pid_t next = Start(Replay(shortRecording, "after"), "next");
  EXPECT_EQ(Describe(Reap(next)), "status 0") << Err("next");
  EXPECT_EQ(ScratchFolders(tmp), left);
  EXPECT_EQ(Contents(left[0]), leftFiles);
}

// Two replays live at once, and a third that comes and goes: neither live
// one's directory is touched, and each ends as it would have.
TEST_F(ReplayScratchEndToEnd, ALiveReplaysDirectoryIsKeptWhileOthersStart) {
  const pid_t first = Start(Replay(longRecording, "first"), "first");
  const fs::path firstFolder = AwaitFolder();
  const std::set<std::string> filled = {"TazelDat.tzl", "Tazels.efx"};
  ASSERT_TRUE(WaitFor([&] { return Entries(firstFolder) == filled; }));
  const auto firstFiles = Contents(firstFolder);
  const pid_t second = Start(Verify(longRecording), "second");
  fs::path secondFolder;
  ASSERT_TRUE(WaitFor([&] {
    for (const fs::path& folder : ScratchFolders(tmp)) {
      if (folder != firstFolder && Entries(folder) == filled) secondFolder = folder;
    }
    return !secondFolder.empty();
  }));
  const auto secondFiles = Contents(secondFolder);
  EXPECT_EQ(Contents(firstFolder), firstFiles);
  const pid_t third = Start(Replay(shortRecording, "third"), "third");
  EXPECT_EQ(Describe(Reap(third)), "status 0") << Err("third");
  EXPECT_EQ(ReadWhole(dir.root() / "third" / "TazelDat.tzl"), kChampion);
  EXPECT_EQ(Contents(firstFolder), firstFiles);
  EXPECT_EQ(Contents(secondFolder), secondFiles);
  EXPECT_EQ(Entries(tmp), (std::set<std::string>{firstFolder.filename().string(), secondFolder.filename().string()}));
  for (pid_t live : {first, second}) {
    ::kill(live, SIGTERM);
    const int raw = Reap(live);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << Describe(raw);
  }
  EXPECT_EQ(ReadWhole(dir.root() / "first" / "TazelDat.tzl"), kChampion);
  EXPECT_EQ(Entries(tmp), std::set<std::string>{});
}
}  // namespace
