// The writer of the files the program writes for the player on its own:
// what cannot take a file is refused and kept, and a named pipe is never
// waited on. The program's outputs end to end are in
// tests/end_to_end/headless/test_output_file.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "frontends/common/files/output_file.h"
#include "tests/support/binary_run.h"
#include "tests/support/directory_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace binary_run;
using directory_snapshot::Snapshot;

// Runs `body` in a child process, so that a call that would wait for ever
// holds up nothing: the child is ended after kGuardSeconds, a guard
// against a hang and no measure of time. What `body` returns (empty when
// everything was as expected), or the hang.
constexpr unsigned kGuardSeconds = 30;
std::string InGuardedChild(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::signal(SIGPIPE, SIG_IGN);  // as the program does
    ::alarm(kGuardSeconds);
    const std::string said = body();
    const bool told = ::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(told ? 0 : 1);
  }
  ::close(report[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  int raw = 0;
  if (child < 0 || ::waitpid(child, &raw, 0) != child) return "no child";
  if (WIFSIGNALED(raw)) return WTERMSIG(raw) == SIGALRM ? "it waited until the guard ended it" : "it was killed";
  return said;
}

// What WriteOutputFile, CheckOutputFile and OpenOutputStream say of `path`
// where they are to refuse it with `reason`, or empty when they all do.
std::string AllRefuse(const std::string& path, const std::string& reason) {
  std::string error, said;
  if (CheckOutputFile(path, error) || error != reason) said += "checked: \"" + error + "\" ";
  error.clear();
  if (WriteOutputFile(path, "bytes", error) || error != reason) said += "written: \"" + error + "\" ";
  error.clear();
  if (const int fd = OpenOutputStream(path, error, "first"); fd >= 0 || error != reason) {
    said += "opened: \"" + error + "\"";
    if (fd >= 0) ::close(fd);
  }
  return said;
}

// A named pipe waits for its reader, for ever when none comes: refused at
// once, and kept. A pipe the program holds open, named through /proc (as
// /dev/stdout names one), is written in place while someone reads it, and
// refused, not waited on, once nobody does.
TEST(OutputFileTest, ANamedPipeIsRefusedAndAPipeNamedThroughProcIsWrittenWhileRead) {
  TempDir dir;
  const fs::path fifo = dir.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("fifo", dir.root() / "to-fifo");
  for (const fs::path& path : {fifo, dir.root() / "to-fifo"}) {
    EXPECT_EQ(InGuardedChild([&] { return AllRefuse(path.string(), "it is a named pipe"); }), "") << path;
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(FilesIn(dir.root()), (std::set<std::string>{"fifo", "run", "to-fifo"}));

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const std::string named = "/proc/self/fd/" + std::to_string(pipe[1]);
  std::string read;
  std::thread reader([&] {
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(got));
  });
  std::string error;
  EXPECT_TRUE(CheckOutputFile(named, error)) << error;
  EXPECT_TRUE(WriteOutputFile(named, "through the pipe", error)) << error;
  ::close(pipe[1]);
  reader.join();
  ::close(pipe[0]);
  EXPECT_EQ(read, "through the pipe");

  // A named pipe held open to write, as a shell's "3>fifo" holds one,
  // whose reader has gone.
  const int reading = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  const int writing = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  ::close(reading);
  const std::string unread = "/dev/fd/" + std::to_string(writing);
  EXPECT_EQ(InGuardedChild([&] { return AllRefuse(unread, "it is a pipe nobody reads"); }), "");
  ::close(writing);
}

TEST(OutputFileTest, WhatCannotTakeAFileIsRefusedAndKept) {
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
