// The game's home: where it is by default, how it is made ready, the one
// line that says why one cannot be used, and its lock. Runs of the
// program on one are in tests/end_to_end/headless/test_game_directory.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/common/files/game_directory.h"
#include "tests/support/binary_run.h"
#include "tests/support/game_directory_in_use.h"
#include "tests/support/scoped_variable.h"

namespace {

namespace fs = std::filesystem;
using binary_run::FilesIn;
using binary_run::ReadWhole;
using binary_run::TempDir;
using binary_run::WriteWhole;

TEST(GameDirectoryPathsTest, DefaultFollowsTheBaseDirectoryRules) {
  const std::optional<std::string> unset;
  struct Case {
    std::optional<std::string> dataHome, home;
    std::string expected;  // empty: refused
  } cases[] = {
      {"/data", "/home/p", "/data/quandelmorix"},
      {"/data/", "/home/p", "/data/quandelmorix"},
      {unset, "/home/p", "/home/p/.local/share/quandelmorix"},
      {"", "/home/p", "/home/p/.local/share/quandelmorix"},
      {"data", "/home/p", "/home/p/.local/share/quandelmorix"},  // relative: ignored
      {"data", unset, ""},
      {unset, "home/p", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedVariable home("HOME", c.home);
    std::string error;
    std::string directory = DefaultGameDirectory(error);
    std::string label = c.dataHome.value_or("(unset)") + " " + c.home.value_or("(unset)");
    EXPECT_EQ(directory, c.expected) << label;
    if (c.expected.empty()) {
      EXPECT_NE(error.find("--dir"), std::string::npos) << label << ": " << error;
    }
  }
}

TEST(GameDirectoryPathsTest, InstalledPictureBesideTheProgramOrInItsShare) {
  TempDir dir;
  const fs::path prefix = dir.root() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/quandelmorix");
  const std::string program = (prefix / "bin/quandelmorix").string();
  std::string lookedIn;

  EXPECT_EQ(FindInstalledPicture(program, lookedIn), "");
  EXPECT_EQ(lookedIn, (prefix / "bin").string() + " and " + (prefix / "share/quandelmorix").string());

  WriteWhole(prefix / "share/quandelmorix/Tazels.efx", "installed");
  EXPECT_EQ(FindInstalledPicture(program, lookedIn), (prefix / "share/quandelmorix/Tazels.efx").string());
  WriteWhole(prefix / "bin/Tazels.efx", "build tree");
  EXPECT_EQ(FindInstalledPicture(program, lookedIn), (prefix / "bin/Tazels.efx").string());
}

class GameDirectoryTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path installed = dir.root() / "installed.efx";
  void SetUp() override { WriteWhole(installed, "the title picture"); }
};

TEST_F(GameDirectoryTest, CreatedWithItsParentsAndGivenThePicture) {
  const fs::path home = dir.root() / "data/deeper/quandelmorix";
  std::string error;
  ASSERT_TRUE(PrepareGameDirectory(home.string(), installed.string(), error)) << error;
  EXPECT_EQ(FilesIn(home), std::set<std::string>{"Tazels.efx"});  // no probe or half copy left
  EXPECT_EQ(ReadWhole(home / "Tazels.efx"), "the title picture");
  EXPECT_EQ(fs::status(home / "Tazels.efx").permissions() & fs::perms::others_read, fs::perms::others_read);

  // Ready already: nothing changes, and it needs no installed picture.
  ASSERT_TRUE(PrepareGameDirectory(home.string(), "", error)) << error;
  EXPECT_EQ(FilesIn(home), std::set<std::string>{"Tazels.efx"});

  // Named with slashes doubled and at the end, it is made all the same.
  const std::string slashed = (dir.root() / "other").string() + "//made/";
  ASSERT_TRUE(PrepareGameDirectory(slashed, installed.string(), error)) << error;
  EXPECT_EQ(ReadWhole(dir.root() / "other/made/Tazels.efx"), "the title picture");
}

TEST_F(GameDirectoryTest, APlayersOwnPictureIsKept) {
  const fs::path home = dir.root() / "home";
  fs::create_directory(home);
  WriteWhole(home / "Tazels.efx", "my own picture");
  std::string error;
  ASSERT_TRUE(PrepareGameDirectory(home.string(), installed.string(), error)) << error;
  EXPECT_EQ(ReadWhole(home / "Tazels.efx"), "my own picture");

  // A link by the picture's name is the player's too, even one to nowhere.
  fs::remove(home / "Tazels.efx");
  fs::create_symlink("elsewhere.efx", home / "Tazels.efx");
  ASSERT_TRUE(PrepareGameDirectory(home.string(), installed.string(), error)) << error;
  EXPECT_EQ(fs::read_symlink(home / "Tazels.efx"), "elsewhere.efx");
}

TEST_F(GameDirectoryTest, RefusalsAreOneLineNamingThePath) {
  const fs::path file = dir.root() / "file";
  WriteWhole(file, "not a directory");
  fs::create_directory(dir.root() / "unreadable.efx");
  const fs::path empty = dir.root() / "empty";
  const std::string gone = (dir.root() / "gone.efx").string(), unreadable = (dir.root() / "unreadable.efx").string();
  struct Case {
    fs::path home;
    std::string picture;
    std::string lookedIn;
    std::vector<std::string> mentions;
  } cases[] = {
      {file, installed.string(), "", {file.string(), "not a directory"}},
      {file / "quandelmorix", installed.string(), "", {(file / "quandelmorix").string(), "cannot create"}},
      {empty, "", "/opt/q/bin and /opt/q/share/quandelmorix",
       {empty.string(), "Tazels.efx was not found in /opt/q/bin and /opt/q/share/quandelmorix"}},
      {empty, gone, "", {gone, "No such file"}},
      {empty, unreadable, "", {unreadable}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(PrepareGameDirectory(c.home.string(), c.picture, error, c.lookedIn)) << c.home;
    for (const std::string& mention : c.mentions) EXPECT_NE(error.find(mention), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_EQ(ReadWhole(file), "not a directory");
  EXPECT_TRUE(FilesIn(empty).empty());  // made, but no half copy left in it
}

TEST_F(GameDirectoryTest, ReadOnlyDirectoryRefused) {
  const fs::path home = dir.root() / "shut";
  fs::create_directory(home);
  WriteWhole(home / "Tazels.efx", "my own picture");  // the picture is fine; the best score could not be kept
  ::chmod(dir.root().c_str(), 0755);
  ::chmod(home.c_str(), 0555);
  // Permission bits do not stop root: the check runs as nobody when it can.
  bool dropped = ::geteuid() == 0 && ::seteuid(65534) == 0;
  bool ordinary = ::geteuid() != 0;
  std::string error;
  bool prepared = ordinary && PrepareGameDirectory(home.string(), installed.string(), error);
  if (dropped) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(home.c_str(), 0755);
  if (!ordinary) GTEST_SKIP() << "cannot give up root's privileges here";
  EXPECT_FALSE(prepared);
  EXPECT_NE(error.find("cannot write in the game directory " + home.string()), std::string::npos) << error;
  EXPECT_EQ(FilesIn(home), std::set<std::string>{"Tazels.efx"});
}

// A run without the picture leaves an empty one (the file service makes a
// missing file, as the PC's did); it must not stand for the player's own.
TEST_F(GameDirectoryTest, AnEmptyPictureIsReplacedByTheInstalledOne) {
  const fs::path home = dir.root() / "home";
  fs::create_directory(home);
  WriteWhole(home / "Tazels.efx", "");
  ::chmod((home / "Tazels.efx").c_str(), 0600);
  std::string error;
  ASSERT_TRUE(PrepareGameDirectory(home.string(), installed.string(), error)) << error;
  EXPECT_EQ(ReadWhole(home / "Tazels.efx"), "the title picture");
  EXPECT_EQ(fs::status(home / "Tazels.efx").permissions() & fs::perms::others_read, fs::perms::others_read);
  EXPECT_EQ(FilesIn(home), std::set<std::string>{"Tazels.efx"});

  // Empty, with nothing to put in its place: the game could not show it.
  WriteWhole(home / "Tazels.efx", "");
  EXPECT_FALSE(PrepareGameDirectory(home.string(), "", error, "/opt/q/bin"));
  EXPECT_NE(error.find("Tazels.efx was not found in /opt/q/bin"), std::string::npos) << error;

  // A link to an empty file is the player's doing, and kept.
  fs::remove(home / "Tazels.efx");
  WriteWhole(dir.root() / "empty.efx", "");
  fs::create_symlink(dir.root() / "empty.efx", home / "Tazels.efx");
  ASSERT_TRUE(PrepareGameDirectory(home.string(), installed.string(), error)) << error;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home / "Tazels.efx")));
  EXPECT_EQ(ReadWhole(dir.root() / "empty.efx"), "");
}

// While the installed picture is copied (here it comes through a pipe, which
// lets the test act before the copy ends), the player may put a picture of
// their own in place of the empty one: theirs is kept.
TEST_F(GameDirectoryTest, APictureThatArrivesDuringTheCopyIsKept) {
  const fs::path home = dir.root() / "home";
  const fs::path picture = home / "Tazels.efx";
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::string expected;  // the picture's bytes afterwards
  } cases[] = {
      {"written into", [&] { WriteWhole(picture, "my own picture"); }, "my own picture"},
      {"renamed over",
       [&] {
         WriteWhole(dir.root() / "mine.efx", "my own picture");
         fs::rename(dir.root() / "mine.efx", picture);
       },
       "my own picture"},
      {"removed", [&] { fs::remove(picture); }, "the title picture"},
  };
  for (const Case& c : cases) {
    fs::remove_all(home);
    fs::create_directory(home);
    WriteWhole(picture, "");
    const fs::path pipe = dir.root() / "installed.pipe";
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread installer([&] {
      int fd = ::open(pipe.c_str(), O_WRONLY);  // once the copy has begun to read
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "the title picture", 17), 17);
      c.meanwhile();
      ::close(fd);
    });
    std::string error;
    EXPECT_TRUE(PrepareGameDirectory(home.string(), pipe.string(), error)) << c.what << ": " << error;
    int unblock = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // for an installer still waiting for its reader
    installer.join();
    ::close(unblock);
    EXPECT_EQ(ReadWhole(picture), c.expected) << c.what;
    EXPECT_EQ(FilesIn(home), std::set<std::string>{"Tazels.efx"}) << c.what;
  }
}

// --- One copy of the game per directory -----------------------------------------

TEST(GameDirectoryLockTest, OneHolderAtATimeUntilItEnds) {
  TempDir dir;
  const std::string home = dir.run().string();
  std::string error;
  {
    GameDirectoryLock first = LockGameDirectory(home, error);
    ASSERT_TRUE(first.Held()) << error;
    // The same directory by any name.
    fs::create_directory_symlink(home, dir.root() / "link");
    for (const std::string& name : {home, home + "/", (dir.root() / "link").string(), home + "/../run"}) {
      GameDirectoryLock second = LockGameDirectory(name, error);
      EXPECT_FALSE(second.Held()) << name;
      EXPECT_EQ(error, InUse(name));
    }
    // The current directory, by its absolute name.
    const fs::path saved = fs::current_path();
    fs::current_path(home);
    GameDirectoryLock here = LockGameDirectory("", error);
    fs::current_path(saved);
    EXPECT_FALSE(here.Held());
    EXPECT_EQ(error, InUse(fs::canonical(home).string()));

    GameDirectoryLock moved = std::move(first);
    EXPECT_FALSE(first.Held());
    EXPECT_TRUE(moved.Held());
    EXPECT_FALSE(LockGameDirectory(home, error).Held());
  }
  EXPECT_TRUE(LockGameDirectory(home, error).Held()) << error;
  EXPECT_TRUE(FilesIn(home).empty());  // no lock file, ever

  const std::string missing = (dir.root() / "missing").string();
  EXPECT_FALSE(LockGameDirectory(missing, error).Held());
  EXPECT_EQ(error, "cannot use the game directory " + missing + ": No such file or directory");
}

TEST(GameDirectoryLockTest, AReadOnlyDirectoryIsLockedToo) {
  TempDir dir;
  const fs::path home = dir.root() / "shut";
  fs::create_directory(home);
  ::chmod(dir.root().c_str(), 0755);
  ::chmod(home.c_str(), 0555);
  // Permission bits do not stop root: the locks are taken as nobody when they can be.
  bool dropped = ::geteuid() == 0 && ::seteuid(65534) == 0;
  bool ordinary = ::geteuid() != 0;
  std::string firstError, secondError;
  bool first = false, second = true;
  if (ordinary) {
    GameDirectoryLock lock = LockGameDirectory(home.string(), firstError);
    first = lock.Held();
    second = LockGameDirectory(home.string(), secondError).Held();
  }
  if (dropped) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(home.c_str(), 0755);
  if (!ordinary) GTEST_SKIP() << "cannot give up root's privileges here";
  EXPECT_TRUE(first) << firstError;
  EXPECT_FALSE(second);
  EXPECT_EQ(secondError, InUse(home.string()));
}

}  // namespace
