// The files the program writes for the player (end screens, script shots,
// recordings, end files), end to end: what stands at their paths survives
// every failure, links are followed and kept, devices and pipes are
// written in place, and no link another user could have made is followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/support/directory_snapshot.h"
#include "tests/support/spawned_run.h"

namespace {

namespace fs = std::filesystem;
using namespace binary_run;
using directory_snapshot::Snapshot;

bool IsTheFullDevice(const std::string& path) {
  struct stat about {};
  return ::lstat(path.c_str(), &about) == 0 && S_ISCHR(about.st_mode) && about.st_rdev == makedev(1, 7);
}

// A run directory with the title picture (so that the screen, as text and as
// a PNG, is larger than the file size limit below), a device that refuses
// every write, a file of the player's, and links to them.
struct Scene {
  static constexpr rlim_t kLimit = 1000;  // bytes: smaller than any screen file

  Scene() {
    InstallTitle(dir);
    // A node of our own where we may make one (root, as in CI), so that a
    // program that removes it harms nothing; else the system's own.
    full = (dir.run() / "full").string();
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      full = "/dev/full";
    } else if (int fd = ::open(full.c_str(), O_WRONLY); fd < 0) {
      ::unlink(full.c_str());  // a file system that does not open devices
      full = "/dev/full";
    } else {
      ::close(fd);
    }
    WriteWhole(dir.run() / "old.txt", "the player's own file\n");
    ::chmod((dir.run() / "old.txt").c_str(), 0640);
    fs::create_symlink(full, dir.run() / "to-full");
    fs::create_symlink("old.txt", dir.run() / "to-old");
    // As /dev/stdout leads to standard output: through /proc.
    fs::create_symlink("/proc/self/fd/1", dir.run() / "to-stdout");
  }

  TempDir dir;
  std::string full;
};

TEST(OutputFileEndToEnd, AFailedWriteLeavesWhatStoodAtThePath) {
  struct Target {
    std::string path;
    bool limited;  // whether the write fails for the file size limit (else for the device)
    std::string reason;
  };
  const Target targets[] = {
      {"", false, "No space left on device"},  // the device itself
      {"to-full", false, "No space left on device"},
      {"old.txt", true, "File too large"},
      {"to-old", true, "File too large"},
      {"to-stdout", false, "No space left on device"},  // standard output is the device
  };
  struct Way {
    const char* name;
    bool option;  // an end file; else a script command
    std::string word;
  };
  const Way ways[] = {
      {"--end-text", true, "--end-text"},
      {"--end-shot", true, "--end-shot"},
      {"a script's text", false, "text"},
      {"a script's shot", false, "shot"},
  };
  for (const Way& way : ways) {
    for (const Target& target : targets) {
      Scene scene;
      const TempDir& dir = scene.dir;
      const std::string& full = scene.full;
      ASSERT_TRUE(IsTheFullDevice(full));
      const std::string path = target.path.empty() ? full : target.path;
      std::string label = std::string(way.name) + " " + path;
      std::string script = way.option ? "wait 1\n" : "wait 1\n" + way.word + " " + path + "\nwait 1\n";
      WriteWhole(dir.run() / "s.txt", script);
      std::vector<std::string> arguments{"--headless", "--script", "s.txt"};
      if (way.option) arguments.insert(arguments.end(), {way.word, path});
      spawned_run::Options options;
      if (target.limited) options.fileSizeLimit = Scene::kLimit;
      if (target.path == "to-stdout") options.out = full;
      const auto before = Snapshot(dir.run());

      RunResult run = spawned_run::Run(dir, arguments, options);
      EXPECT_EQ(run.status, 2) << label;
      EXPECT_EQ(run.errLines.size(), 1u) << label;
      if (!run.errLines.empty()) {
        std::string expected = "cannot write " + path + ": " + target.reason;
        EXPECT_NE(run.errLines[0].find(expected), std::string::npos) << label << ": " << run.errLines[0];
        EXPECT_EQ(run.errLines[0].rfind(way.option ? "quandelmorix: " + way.word : "s.txt:2: ", 0), 0u)
            << run.errLines[0];
      }
      // Nothing removed, nothing cut, no temporary left beside it.
      EXPECT_EQ(Snapshot(dir.run()), before) << label;
      EXPECT_TRUE(IsTheFullDevice(full)) << label;
    }
  }
}

TEST(OutputFileEndToEnd, AWriteThroughALinkReplacesItsTargetAndKeepsTheLink) {
  Scene scene;
  const TempDir& dir = scene.dir;
  fs::create_directory(dir.run() / "sub");
  fs::create_symlink("sub/new.png", dir.run() / "dangling");  // leads to a file not yet made
  fs::create_symlink("../to-old", dir.run() / "sub/chain");     // a link to a link
  WriteWhole(dir.run() / "shot.png", "an old shot");
  ::chmod((dir.run() / "shot.png").c_str(), 0604);
  WriteWhole(dir.run() / "s.txt", "wait 1\nshot shot.png\ntext plain.txt\nwait 1\n");
  spawned_run::Options options;
  options.umask = 027;  // a new file gets 0640, unlike any file already there

  RunResult run = spawned_run::Run(
      dir, {"--headless", "--script", "s.txt", "--end-text", "sub/chain", "--end-shot", "dangling"}, options);
  ASSERT_EQ(run.status, 0) << (run.errLines.empty() ? "" : run.errLines[0]);
  EXPECT_TRUE(run.errLines.empty());

  EXPECT_EQ(fs::read_symlink(dir.run() / "to-old"), "old.txt");
  EXPECT_EQ(fs::read_symlink(dir.run() / "sub/chain"), "../to-old");
  EXPECT_EQ(fs::read_symlink(dir.run() / "dangling"), "sub/new.png");
  const std::string text = ReadWhole(dir.run() / "plain.txt");
  EXPECT_EQ(Lines(text).size(), 25u);
  EXPECT_EQ(ReadWhole(dir.run() / "old.txt"), text);  // the same screen at the end
  EXPECT_TRUE(ReadPng(dir.run() / "sub/new.png").ok);
  EXPECT_TRUE(ReadPng(dir.run() / "shot.png").ok);
  struct Mode {
    const char* name;
    mode_t mode;
  } modes[] = {{"old.txt", 0640}, {"shot.png", 0604}, {"plain.txt", 0640}, {"sub/new.png", 0640}};
  for (const Mode& m : modes) {
    struct stat about {};
    ASSERT_EQ(::lstat((dir.run() / m.name).c_str(), &about), 0) << m.name;
    EXPECT_TRUE(S_ISREG(about.st_mode)) << m.name;
    EXPECT_EQ(about.st_mode & 07777, m.mode) << m.name;
  }
  EXPECT_EQ(FilesIn(dir.run()), (std::set<std::string>{"Tazels.efx", "dangling", "full", "old.txt", "plain.txt",
                                                         "s.txt", "shot.png", "sub", "to-full", "to-old",
                                                         "to-stdout"}) );
  EXPECT_EQ(FilesIn(dir.run() / "sub"), (std::set<std::string>{"chain", "new.png"}));
}

// Standard output named as a file is written where it goes, a file or a pipe,
// never replaced by a new file.
TEST(OutputFileEndToEnd, StandardOutputIsWrittenInPlace) {
  Scene scene;
  const TempDir& dir = scene.dir;
  WriteWhole(dir.run() / "s.txt", "wait 1\n");
  RunResult reference = RunBinary(dir, "--headless --script s.txt --end-text screen.txt");
  ASSERT_EQ(reference.status, 0);
  const std::string screen = ReadWhole(dir.run() / "screen.txt");
  ASSERT_EQ(Lines(screen).size(), 25u);

  RunResult toFile = RunBinary(dir, "--headless --script s.txt --end-text /dev/stdout");
  EXPECT_EQ(toFile.status, 0);
  EXPECT_TRUE(toFile.errLines.empty());
  EXPECT_EQ(toFile.out, screen);

  RunResult viaLink = RunBinary(dir, "--headless --script s.txt --end-text to-stdout");
  EXPECT_EQ(viaLink.status, 0);
  EXPECT_EQ(viaLink.out, screen);
  EXPECT_EQ(fs::read_symlink(dir.run() / "to-stdout"), "/proc/self/fd/1");

  std::string command = "cd " + Quote(dir.run().string()) + " && " + Quote(QX_BINARY) +
                        " --headless --script s.txt --end-text /dev/stdout 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string piped;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) piped.append(buffer, got);
  int raw = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_EQ(piped, screen);
}

// --- Links another user could have made, and named pipes ----------------------

// A best-score record, the bytes --end-files copies.
const std::string kRecord = "Demo            436      ";
const std::string kPrecious = "the player's own bytes\n";
constexpr const char* kRootOnly = "planting as another user needs root, to take the user's id";

// A run whose best score is kRecord; the player's own files out of anyone
// else's reach (`mine`, 0700); a folder of another user's that anyone may
// write in (`shared`, 0777), with links planted in it as that user would
// plant them; and links of the player's own: to a planted one, in a folder
// of the player's that anyone may write in (`common`, 0777), and in one of
// the other user's that only they may (`theirs`, 0755).
struct PlantedScene {
  PlantedScene() {
    InstallTitle(dir);
    WriteWhole(dir.run() / "TazelDat.tzl", kRecord);
    // Something written during the run, so that a refusal shows it came before.
    WriteWhole(dir.run() / "s.txt", "wait 1\ntext during.txt\nwait 1\n");
    fs::create_directory(mine);
    fs::permissions(mine, fs::perms::owner_all);
    WriteWhole(mine / "precious", kPrecious);
    const std::string precious = (mine / "precious").string();
    planted = StrangersDirectory(shared, 0777) && StrangersDirectory(theirs, 0755);
    fs::create_directory(common);
    fs::permissions(common, fs::perms::all);
    for (const char* name : {"TazelDat.tzl", "end.txt", "end.png", "r.rec"}) {
      planted = planted && PlantLink(shared, precious, name);
    }
    // A directory of the player's, and the one --end-files would fill.
    planted = planted && PlantLink(shared, mine.string(), "dir") && PlantLink(shared, mine.string(), "ends");
    fs::create_symlink("shared/end.txt", dir.run() / "chain.txt");
    fs::create_symlink(precious, common / "own.txt");
    fs::create_symlink(precious, theirs / "own.txt");
  }

  TempDir dir;
  const fs::path mine = dir.root() / "mine", shared = dir.run() / "shared", common = dir.run() / "common",
                 theirs = dir.run() / "theirs";
  bool planted = false;
};

// The outputs that follow links (--end-files, --end-text, --end-shot,
// --record) follow none that another user could have made: the link and
// its directory must be the user's or root's, and the directory writable
// by nobody else; every link on the way counts, a link's link and the
// directories the path names. Refused in one line before the run, with
// status 2; nothing is written, the links stay.
TEST(OutputFileEndToEnd, ALinkAnotherUserCouldHaveMadeIsRefusedBeforeTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << kRootOnly;
  const std::string made = "a link that another user could have made (the link belongs to user 43210)";
  const struct {
    const char* what;
    std::string arguments;
    std::string line;
  } cases[] = {
      {"end files", "--end-files shared",
       "quandelmorix: --end-files: cannot write shared/TazelDat.tzl: it is " + made},
      {"end text", "--end-text shared/end.txt", "quandelmorix: --end-text shared/end.txt: it is " + made},
      {"end shot", "--end-shot shared/end.png", "quandelmorix: --end-shot shared/end.png: it is " + made},
      {"recording", "--record shared/r.rec", "quandelmorix: --record shared/r.rec: it is " + made},
      {"a link of the player's to a planted one", "--end-text chain.txt",
       "quandelmorix: --end-text chain.txt: it leads through shared/end.txt, " + made},
      {"a planted link to a directory on the way", "--end-shot shared/dir/precious",
       "quandelmorix: --end-shot shared/dir/precious: it leads through shared/dir, " + made},
      {"end files into a planted link to a directory", "--end-files shared/ends",
       "quandelmorix: --end-files: cannot use the directory shared/ends: it is " + made},
      {"the player's own link where anyone may replace it", "--end-text common/own.txt",
       "quandelmorix: --end-text common/own.txt: it is a link that another user could have made (its directory is "
       "writable by others)"},
      {"the player's own link in another user's directory", "--record theirs/own.txt",
       "quandelmorix: --record theirs/own.txt: it is a link that another user could have made (its directory "
       "belongs to user 43210)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlantedScene scene;
    ASSERT_TRUE(scene.planted);
    const auto mine = Snapshot(scene.mine), run = Snapshot(scene.dir.run()), shared = Snapshot(scene.shared);
    RunResult result = RunBinary(scene.dir, "--headless --script s.txt " + c.arguments, "timeout 60 ");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errLines, std::vector<std::string>{c.line});
    EXPECT_EQ(ReadWhole(scene.mine / "precious"), kPrecious);
    EXPECT_EQ(Snapshot(scene.mine), mine);
    EXPECT_EQ(Snapshot(scene.dir.run()), run);  // no during.txt: the run never began
    EXPECT_EQ(Snapshot(scene.shared), shared);
  }
}

// A named pipe waits for a reader, and the program would wait for ever at
// the end of its run: refused in one line before the run instead, where
// it is named and through a link. The guard of `timeout` only keeps a
// program that waits from holding up the tests; its status would say so.
TEST(OutputFileEndToEnd, ANamedPipeIsRefusedBeforeTheRunNotWaitedOn) {
  const struct {
    const char* what;
    std::string script;
    std::string arguments;
    std::string line;
  } cases[] = {
      {"end files", "", "--end-files ends", "quandelmorix: --end-files: cannot write ends/Tazels.efx: it is a named pipe"},
      {"end text", "", "--end-text pipe", "quandelmorix: --end-text pipe: it is a named pipe"},
      {"end shot through a link", "", "--end-shot to-pipe", "quandelmorix: --end-shot to-pipe: it is a named pipe"},
      {"recording", "", "--record pipe", "quandelmorix: --record pipe: it is a named pipe"},
      {"a script's shot", "wait 1\nshot pipe\n", "", "s.txt:2: cannot write pipe: it is a named pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    InstallTitle(dir);
    WriteWhole(dir.run() / "s.txt", c.script.empty() ? "wait 1\ntext during.txt\nwait 1\n" : c.script);
    fs::create_directory(dir.run() / "ends");
    ASSERT_EQ(::mkfifo((dir.run() / "ends" / "Tazels.efx").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir.run() / "pipe").c_str(), 0644), 0);
    fs::create_symlink("pipe", dir.run() / "to-pipe");
    const auto before = Snapshot(dir.run());
    RunResult result = RunBinary(dir, "--headless --script s.txt " + c.arguments, "timeout 60 ");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errLines, std::vector<std::string>{c.line});
    EXPECT_EQ(Snapshot(dir.run()), before);  // no during.txt: the run never began
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.run() / "ends" / "Tazels.efx")));
  }
}

// The user's own links in the user's own folders (0700 or 0755) are
// followed as before, a link to a link and a link to a directory on the
// way too; so are root's, for a user who is not root. Each output reaches
// its target, and the links stay.
TEST(OutputFileEndToEnd, TheUsersOwnLinksInTheirOwnFoldersAreFollowed) {
  for (const bool asStranger : {false, true}) {
    SCOPED_TRACE(asStranger ? "an ordinary user, with one link of root's" : "the tests' own user");
    if (asStranger && (::geteuid() != 0 || !CanRunTheBinaryAs(kStranger))) {
      std::printf("skipped: running as another user needs root and a binary they can reach\n");
      continue;
    }
    TempDir dir;
    InstallTitle(dir);
    WriteWhole(dir.run() / "TazelDat.tzl", kRecord);
    WriteWhole(dir.run() / "s.txt", "wait 1\n");
    const fs::path run = dir.run(), own = run / "private", open = run / "open";
    fs::create_directories(own / "ends");
    fs::create_directory(open);
    fs::permissions(own, fs::perms::owner_all);
    fs::permissions(open, fs::perms(0755));
    fs::create_symlink("../text.txt", own / "to-text");
    fs::create_symlink("../shot.png", own / "to-shot");
    fs::create_symlink("../private/to-shot", open / "chain");
    fs::create_symlink("../private", open / "to-private");
    fs::create_symlink("../private/ends", open / "to-ends");
    if (asStranger) {
      // Everything theirs, but one link of root's in a folder of theirs.
      for (const auto& entry : fs::recursive_directory_iterator(run)) {
        if (entry.path() == open / "to-ends") continue;
        ASSERT_EQ(::lchown(entry.path().c_str(), kStranger, kStranger), 0);
      }
      ASSERT_EQ(::chown(run.c_str(), kStranger, kStranger), 0);
    }
    RunResult result = RunBinary(
        dir,
        "--headless --script s.txt --end-text private/to-text --end-shot open/chain --record open/to-private/r.rec "
        "--end-files open/to-ends",
        asStranger ? "setpriv --reuid=43210 --regid=43210 --clear-groups " : "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errLines, std::vector<std::string>{});
    EXPECT_EQ(Lines(ReadWhole(run / "text.txt")).size(), 25u);
    EXPECT_TRUE(ReadPng(run / "shot.png").ok);
    EXPECT_EQ(ReadWhole(own / "r.rec").rfind("quandelmorix recording 2\n", 0), 0u);
    EXPECT_EQ(ReadWhole(own / "ends" / "TazelDat.tzl"), kRecord);
    EXPECT_EQ(ReadWhole(own / "ends" / "Tazels.efx"), ReadWhole(run / "Tazels.efx"));
    EXPECT_EQ(fs::read_symlink(open / "chain"), "../private/to-shot");
    EXPECT_EQ(fs::read_symlink(own / "to-text"), "../text.txt");
  }
}

}  // namespace
