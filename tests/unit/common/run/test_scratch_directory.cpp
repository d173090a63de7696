// What replays killed at work leave under $TMPDIR, and its clean-up by the
// next replay's directory, in process: only directories of the program's
// naming holding only its files, none that a live replay holds, a few at
// each replay. The binary's replays stopped and killed are in
// tests/end_to_end/headless/test_replay_scratch.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "frontends/common/run/scratch_directory.h"
#include "platform/temporary_file.h"
#include "tests/support/binary_run.h"
#include "tests/support/scratch_folders.h"
#include "tests/support/spawned_run.h"
#include "tests/support/starting_files.h"

namespace {

using namespace binary_run;
using namespace scratch_folders;
using starting_files::kChampion;

// A scratch directory as a replay killed at work leaves it in `tmp`:
// named by mkdtemp, holding `files` and, with `temporary`, what a writer
// of the best-score file killed on its way leaves (made by a child that
// ends without a word).
fs::path LeftByAKill(const fs::path& tmp, const std::map<std::string, std::string>& files, bool temporary = false) {
  std::string pattern = (tmp / (std::string(kPrefix) + "XXXXXX")).string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  for (const auto& [name, bytes] : files) WriteWhole(folder / name, bytes);
  if (temporary) {
    const pid_t child = ::fork();
    if (child == 0) {
      TemporaryFile writer(AT_FDCWD, (folder / "TazelDat.tzl").string(), 0600, false);
      ::_exit(writer.Handle() >= 0 && ::write(writer.Handle(), "Cham", 4) == 4 ? 0 : 1);
    }
    EXPECT_EQ(spawned_run::Finish(child), 0);
  }
  return folder;
}

TEST(ScratchDirectoryTest, OnlyDirectoriesOfTheProgramsNamingHoldingOnlyItsFilesAreRemoved) {
  TempDir dir;
  const fs::path tmp = dir.root() / "tmp", elsewhere = dir.root() / "elsewhere";
  fs::create_directories(tmp);
  fs::create_directories(elsewhere);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const std::map<std::string, std::string> gameFiles = {{"TazelDat.tzl", kChampion}, {"Tazels.efx", "picture"}};
  std::set<std::string> kept;
  auto keep = [&](const fs::path& path) { kept.insert(path.filename().string()); };

  // Removed: what killed replays left, with or without a writer's temporary.
  const fs::path whole = LeftByAKill(tmp, gameFiles), empty = LeftByAKill(tmp, {}),
                 writing = LeftByAKill(tmp, gameFiles, true);
  ASSERT_EQ(Entries(writing).size(), 3u);
  // Kept: a leftover holding anything else, or anything of the program's
  // in a form it does not give it.
  const fs::path notes = LeftByAKill(tmp, gameFiles), inner = LeftByAKill(tmp, gameFiles),
                 linked = LeftByAKill(tmp, {});
  WriteWhole(notes / "notes.txt", "someone's");
  fs::create_directory(inner / "screenshots");
  fs::create_symlink(elsewhere / "TazelDat.tzl", linked / "TazelDat.tzl");
  for (const fs::path& folder : {notes, inner, linked}) keep(folder);
  // Held by a replay still at work, whose directory is locked.
  const fs::path held = LeftByAKill(tmp, gameFiles);
  const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  keep(held);
  // Not of the program's naming, or not a directory of its own; nor of an
  // earlier version's, which held no lock even while it lived.
  WriteWhole(elsewhere / "TazelDat.tzl", kChampion);
  for (const char* name : {"quandelmorix-scratch-abcde", "quandelmorix-scratch-abcdefg", "quandelmorix-scratch-ab.def",
                           "Quandelmorix-scratch-abcdef", "quandelmorix-scratch-abc-ef", "quandelmorix-scratchs-abcdef",
                           "quandelmorix-replay-abcdef"}) {
    fs::create_directory(tmp / name);
    WriteWhole(tmp / name / "TazelDat.tzl", kChampion);
    keep(tmp / name);
  }
  fs::create_directory_symlink(elsewhere, tmp / "quandelmorix-scratch-Link12");
  WriteWhole(tmp / "quandelmorix-scratch-File12", kChampion);
  keep(tmp / "quandelmorix-scratch-Link12");
  keep(tmp / "quandelmorix-scratch-File12");
  if (::geteuid() == 0) {
    // Root leaves another user's alone, and a leftover of root's holding a
    // file of another user's.
    const fs::path others = LeftByAKill(tmp, {}), foreign = LeftByAKill(tmp, gameFiles);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((foreign / "Tazels.efx").c_str(), 65534, 65534), 0);
    keep(others);
    keep(foreign);
  }

  std::string error;
  {
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Make(error)) << error;
    std::set<std::string> expected = kept;
    expected.insert(fs::path(scratch.Path()).filename().string());
    EXPECT_EQ(Entries(tmp), expected);
  }
  EXPECT_EQ(Entries(tmp), kept);
  EXPECT_EQ(Contents(notes), (std::map<std::string, std::string>{
                                 {"TazelDat.tzl", kChampion}, {"Tazels.efx", "picture"}, {"notes.txt", "someone's"}}));
  EXPECT_EQ(Contents(held), gameFiles);
  EXPECT_EQ(Contents(elsewhere), (std::map<std::string, std::string>{{"TazelDat.tzl", kChampion}}));
  EXPECT_TRUE(fs::is_symlink(linked / "TazelDat.tzl"));
  // Once its replay is gone, it is a leftover like the others.
  ::close(lock);
  kept.erase(held.filename().string());
  EXPECT_EQ(RemoveLeftoverScratch(tmp.string()), 1);
  EXPECT_EQ(Entries(tmp), kept);
  ::unsetenv("TMPDIR");
}

// However many leftovers there are, a replay looks into no more than a
// few of them; the next ones go at the next replays.
TEST(ScratchDirectoryTest, ManyLeftoversGoAFewAtEachReplay) {
  TempDir dir;
  const fs::path tmp = dir.root() / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const int count = 2 * kMostLeftoversLookedAt + 3;
  for (int i = 0; i < count; ++i) LeftByAKill(tmp, {{"TazelDat.tzl", kChampion}});
  ASSERT_EQ(static_cast<int>(Entries(tmp).size()), count);
  EXPECT_EQ(RemoveLeftoverScratch(tmp.string()), kMostLeftoversLookedAt);
  EXPECT_EQ(RemoveLeftoverScratch(tmp.string()), kMostLeftoversLookedAt);
  EXPECT_EQ(RemoveLeftoverScratch(tmp.string()), 3);
  EXPECT_EQ(Entries(tmp), std::set<std::string>{});
  ::unsetenv("TMPDIR");
}

}  // namespace
