// The new file written beside one it replaces: named so that it can be
// told from the player's files, locked while it is being written, gone
// unless it took the name, and never put over a file that appeared.
#include "platform/temporary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using binary_run::TempDir;

// The one entry in `directory` whose name starts with `prefix`.
std::string OnlyEntry(const fs::path& directory, const std::string& prefix) {
  std::string found;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) {
      found = name;
      ++count;
    }
  }
  EXPECT_EQ(count, 1);
  return found;
}

TEST(TemporaryFileTest, NamedForItsFileLockedWhileOpenAndRemovedUnlessRenamed) {
  const TempDir dir;
  const std::string target = (dir.run() / "best").string();
  {
    TemporaryFile temporary(AT_FDCWD, target, 0600, false);
    ASSERT_GE(temporary.Handle(), 0);
    const std::string name = OnlyEntry(dir.run(), ".best-");
    EXPECT_TRUE(TemporaryFor(name, "best"));
    EXPECT_FALSE(TemporaryFor(name, "bes"));
    // Held: nobody removing leftovers may take it, also once it is closed.
    EXPECT_EQ(RemoveTemporariesFor(target), 0);
    EXPECT_EQ(temporary.Close(), 0);
    const int other = ::open((dir.run() / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_EQ(RemoveTemporariesFor(target), 0);
  }
  EXPECT_TRUE(fs::is_empty(dir.run()));
}

TEST(TemporaryFileTest, TakesTheNameOnlyWhereNothingAppearedUnlessToldToReplace) {
  const TempDir dir;
  const std::string target = (dir.run() / "shot.png").string();
  {
    TemporaryFile temporary(AT_FDCWD, target, 0666, false);
    ASSERT_GE(temporary.Handle(), 0);
    ASSERT_EQ(::write(temporary.Handle(), "new", 3), 3);
    binary_run::WriteWhole(target, "appeared");
    EXPECT_EQ(temporary.Rename(false), EEXIST);
    EXPECT_EQ(binary_run::ReadWhole(target), "appeared");
    EXPECT_EQ(temporary.Rename(true), 0);
    EXPECT_EQ(binary_run::ReadWhole(target), "new");
    const int handle = temporary.Release();
    ASSERT_GE(handle, 0);
    // The file's now: no longer locked.
    EXPECT_EQ(::flock(handle, LOCK_EX | LOCK_NB), 0);
    ::close(handle);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.run()), fs::directory_iterator()), 1);
}

TEST(TemporaryFileTest, ALeftoverOfAKilledWriterIsRemovedAndNothingElse) {
  const TempDir dir;
  const std::string target = (dir.run() / "settings").string();
  std::string leftover;
  {
    TemporaryFile temporary(AT_FDCWD, target, 0600, false);
    ASSERT_GE(temporary.Handle(), 0);
    leftover = OnlyEntry(dir.run(), ".settings-");
    // A writer killed here leaves the file: a copy of it stands for that.
    fs::copy_file(dir.run() / leftover, dir.run() / (leftover + "x"));
  }
  fs::rename(dir.run() / (leftover + "x"), dir.run() / leftover);
  binary_run::WriteWhole(dir.run() / ".settings-backup", "the player's");
  EXPECT_EQ(RemoveTemporariesFor(target), 1);
  EXPECT_FALSE(fs::exists(dir.run() / leftover));
  EXPECT_TRUE(fs::exists(dir.run() / ".settings-backup"));
}

}  // namespace
