/*
 * Starts the measured programs with the probe's variables in their environment, follows them
 * through the log the probe appends to, and ends them while collecting exit status and peak
 * memory. Liveness checks leave an exited child unreaped, so the final wait in Stop still finds
 * its status and usage. Unclean ends add to one count shared by the whole process.
 */
#include "bench/window/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

extern char** environ;

namespace window_bench {

namespace {

int badEnds = 0;

// Inherited variables that the extra ones set again are dropped, so each appears once. The
// compared name keeps its '=', so LD_PRELOAD= does not match a longer name that merely begins the
// same way.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : extraEnvironment) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  // These pointers borrow from the strings above, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv, envp;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (error != 0) Fail("cannot start " + arguments[0] + ": " + std::strerror(error));
  return pid;
}

}  // namespace

int BadEnds() { return badEnds; }

BusyLoad::BusyLoad(int count) {
  const pid_t parent = getpid();
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      // The text is taken before End, whose kill and waitpid calls can overwrite errno. End is
      // called by hand because a constructor left by an exception gets no destructor call.
      const std::string why = std::strerror(errno);
      End();
      Fail("cannot start a busy process: " + why);
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Covers a driver that died before prctl took effect, when no death signal would come.
      if (getppid() != parent) _exit(0);
      volatile std::uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    pids_.push_back(pid);
  }
}

void BusyLoad::End() {
  // All are signalled before the first wait, so none keeps spinning while another is reaped.
  for (pid_t pid : pids_) kill(pid, SIGKILL);
  for (pid_t pid : pids_) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pids_.clear();
}

Subject::Subject(std::vector<std::string> arguments, fs::path log) : log_(std::move(log)) {
  // The probe opens its log for appending, so an earlier run's presents would otherwise be read as
  // this one's.
  fs::remove(log_);
  started_ = NowNs();
  pid_ = Spawn(arguments, {std::string("LD_PRELOAD=") + QX_PROBE, "QX_PRESENT_LOG=" + log_.string()});
}

bool Subject::Running() const {
  siginfo_t info{};
  // With WNOHANG, a child still running leaves si_pid at 0.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::vector<Present> Subject::Presents() const {
  std::vector<Present> presents;
  const std::string text = ReadWhole(log_);
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    Present present;
    if (std::sscanf(text.c_str() + begin, "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %d %d", &present.called,
                    &present.returned, &present.deadline, &present.woke, &present.width, &present.height) >= 4) {
      presents.push_back(present);
    }
  }
  return presents;
}

bool Subject::WaitQuiet(std::size_t count, double quiet, double timeout) const {
  const std::int64_t give_up = NowNs() + static_cast<std::int64_t>(timeout * 1e9);
  while (NowNs() < give_up && Running()) {
    std::vector<Present> presents = Presents();
    if (!presents.empty() && presents.size() >= count && NowNs() - presents.back().returned >= static_cast<std::int64_t>(quiet * 1e9)) {
      return true;
    }
    SleepFor(0.02);
  }
  return false;
}

long Subject::Stop() {
  ended_ = true;
  kill(pid_, SIGTERM);
  rusage usage{};
  int status = 0;
  bool ended = false;
  // 200 polls 25 ms apart give the 5 s named in the message.
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = wait4(pid_, &status, WNOHANG, &usage) == pid_;
    if (!ended) SleepFor(0.025);
  }
  if (!ended) {
    std::fprintf(stderr, "bench_window: pid %d did not end in 5 s after SIGTERM; killed\n", static_cast<int>(pid_));
    kill(pid_, SIGKILL);
    wait4(pid_, &status, 0, &usage);
    ++badEnds;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status: an exit code of 1 prints as 256.
    std::fprintf(stderr, "bench_window: pid %d ended with status %d at SIGTERM\n", static_cast<int>(pid_), status);
    ++badEnds;
  }
  return usage.ru_maxrss;
}

}  // namespace window_bench
