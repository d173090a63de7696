// The files the program writes for the player (end screens, script shots):
// what stands at their paths survives every failure, links are followed and
// kept, devices and pipes are written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/output_file.h"
#include "tests/binary_run.h"
#include "tests/spawned_run.h"

namespace {

namespace fs = std::filesystem;
using namespace binary_run;

// Every entry of `directory` as it stands: its kind, and its bytes, link
// target or device number, and its permissions.
std::map<std::string, std::string> Snapshot(const fs::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat about {};
    std::string& seen = entries[entry.path().filename().string()];
    if (::lstat(entry.path().c_str(), &about) != 0) {
      seen = "gone";
    } else if (S_ISLNK(about.st_mode)) {
      seen = "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISCHR(about.st_mode)) {
      seen = "character device " + std::to_string(major(about.st_rdev)) + "," + std::to_string(minor(about.st_rdev));
    } else if (S_ISREG(about.st_mode)) {
      // The bytes of the small files (the player's); of the others, enough to tell them apart.
      std::string bytes = ReadWhole(entry.path());
      seen = "file " + std::to_string(about.st_mode & 07777) + ": ";
      seen += bytes.size() <= 100 ? bytes : std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
    } else {
      seen = "other";
    }
  }
  return entries;
}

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

TEST(OutputFileBinary, AFailedWriteLeavesWhatStoodAtThePath) {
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

TEST(OutputFileBinary, AWriteThroughALinkReplacesItsTargetAndKeepsTheLink) {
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
TEST(OutputFileBinary, StandardOutputIsWrittenInPlace) {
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

// --- The writer on its own ----------------------------------------------------

TEST(OutputFile, AFifoIsWrittenInPlaceOnceItsReaderComes) {
  TempDir dir;
  const fs::path fifo = dir.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer waits for it
    read = ReadWhole(fifo);
  });
  std::string error;
  EXPECT_TRUE(WriteOutputFile(fifo.string(), "through the pipe", error)) << error;
  reader.join();
  EXPECT_EQ(read, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(FilesIn(dir.root()), (std::set<std::string>{"fifo", "run"}));
}

TEST(OutputFile, WhatCannotTakeAFileIsRefusedAndKept) {
  TempDir dir;
  const fs::path root = dir.root();
  fs::create_directory(root / "directory");
  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  fs::create_symlink("missing/x", root / "nowhere");  // its directory does not exist
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (root / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {(root / "directory").string(), "it is a directory"},
      {(root / "loop-a").string(), "Too many levels of symbolic links"},
      {(root / "nowhere").string(), "No such file or directory"},
      {socketPath, "it is a socket"},
      {(root / "directory").string() + "/", "no file name"},
  };
  const auto before = Snapshot(root);
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(WriteOutputFile(c.path, "bytes", error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
  }
  EXPECT_EQ(Snapshot(root), before);
  EXPECT_TRUE(FilesIn(root / "directory").empty());
  ::close(sock);
}

}  // namespace
