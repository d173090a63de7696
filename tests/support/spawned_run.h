// Running the real binary as a child that the test controls: in the
// background, with a limit on the size of the files it writes, with its own
// umask and environment, its standard output wherever the test says, and
// the stop signals' actions as a shell gives them to a command it starts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"

namespace spawned_run {

struct Options {
  // RLIMIT_FSIZE in bytes (writes past it fail with EFBIG); 0: no limit.
  rlim_t fileSizeLimit = 0;
  mode_t umask = 022;
  // Where standard output and error go; relative names are in the
  // TempDir's root, beside the run directory.
  std::string out = "spawned-out.txt";
  std::string err = "spawned-err.txt";
  // NAME=VALUE entries added to the test's environment (or replacing its own).
  std::vector<std::string> environment;
  // Signals the child starts ignoring, as nohup's SIGHUP or a background
  // job's SIGINT; the other stop signals start at their default action.
  std::vector<int> ignored;
};

inline std::string InRoot(const binary_run::TempDir& dir, const std::string& name) {
  return name.empty() || name[0] == '/' ? name : (dir.root() / name).string();
}

// Starts the binary in dir.run() with `arguments`; returns its process id.
inline pid_t Start(const binary_run::TempDir& dir, const std::vector<std::string>& arguments,
                   const Options& options = {}) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> words{QX_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string run = dir.run().string(), out = InRoot(dir, options.out), err = InRoot(dir, options.err);
  std::vector<std::string> environment = options.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = std::string(*entry).substr(0, std::string(*entry).find('=') + 1);
    bool replaced = false;
    for (const std::string& mine : options.environment) replaced = replaced || mine.compare(0, name.size(), name) == 0;
    if (!replaced) environment.push_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 || ::chdir(run.c_str()) != 0) _exit(127);
  ::umask(options.umask);
  if (options.fileSizeLimit != 0) {
    // A write past the limit fails (EFBIG) instead of killing the program.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {options.fileSizeLimit, options.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) ::signal(stop, SIG_DFL);
  for (int ignored : options.ignored) ::signal(ignored, SIG_IGN);
  ::execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Waits for the child's end: waitpid's status.
inline int FinishRaw(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

// Waits for the child's end: its exit status, or -1 if a signal ended it.
inline int Finish(pid_t pid) {
  const int raw = FinishRaw(pid);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

inline binary_run::RunResult Run(const binary_run::TempDir& dir, const std::vector<std::string>& arguments,
                                 const Options& options = {}) {
  binary_run::RunResult result;
  result.status = Finish(Start(dir, arguments, options));
  const std::string out = InRoot(dir, options.out);
  std::error_code ec;
  if (std::filesystem::is_regular_file(out, ec)) result.out = binary_run::ReadWhole(out);  // not a device
  result.errLines = binary_run::Lines(binary_run::ReadWhole(InRoot(dir, options.err)));
  return result;
}

}  // namespace spawned_run
