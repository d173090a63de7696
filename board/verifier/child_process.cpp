/*
 * Runs a program as a limited child process, passes it text on standard input, collects its
 * standard output and turns the way it ended into a verdict. RunChild makes three pipes, forks,
 * and waits on the report pipe to learn whether exec worked. Talk then exchanges the data under
 * the wall-clock limit, kills the child's group, reaps the child and fills the ChildEnd.
 * JudgeChild reads that record without touching the process, so the limits given to it must be
 * those the child ran under for its lines to be right.
 */
#include "board/verifier/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "board/verifier/child_protocol.h"
#include "board/verifier/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Reason(int error) { return std::strerror(error); }

// The descriptor the child reports a failed exec on, until exec closes it.
constexpr int kReportFd = 3;

struct Limit {
  int resource;
  rlimit value;
};

// What the child needs after fork, made before it: from there on only
// async-signal-safe calls, as the parent has threads.
struct Spawn {
  // Points into strings that RunChild owns, ended by a null pointer; those strings must stay
  // unmoved until the fork.
  std::vector<char*> argv;
  // Room for six; PrepareLimits adds at most five and does not check the bound.
  Limit limits[6] = {};
  int count = 0;
  int input = -1;   // the child's ends of the pipes
  int output = -1;
  int report = -1;
};

// RLIMIT_CPU counts whole seconds, so the limit is rounded up and is at least 1: 2500 ms gives
// (2500 + 999) / 1000 = 3, and 0 ms gives 1.
std::int64_t CpuSeconds(const VerifierLimits& limits) { return std::max<std::int64_t>(1, (limits.cpuMs + 999) / 1000); }

void PrepareLimits(const VerifierLimits& limits, Spawn& spawn) {
  auto add = [&spawn](int resource, std::int64_t soft, std::int64_t hard) {
    spawn.limits[spawn.count++] = {resource, {static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)}};
  };
  // SIGXCPU at the limit; SIGKILL a second later for one that takes it.
  const std::int64_t cpu = CpuSeconds(limits);
  add(RLIMIT_CPU, cpu, cpu + 1);
  // AddressSanitizer reserves far more address space than it uses, so a build with it could not
  // start under this limit.
  if (!kUnderAddressSanitizer) add(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
  add(RLIMIT_FSIZE, limits.fileBytes, limits.fileBytes);
  add(RLIMIT_NOFILE, limits.openFiles, limits.openFiles);
  add(RLIMIT_CORE, 0, 0);
}

// Moves `fd` to `target`, clearing close-on-exec.
bool MoveTo(int fd, int target) {
  // dup2 onto the same descriptor does nothing, so the close-on-exec flag would stay set and exec
  // would close it.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

[[noreturn]] void StartChild(const Spawn& spawn) {
  // Signals as a new program expects them, whatever the server's threads
  // block or ignore.
  sigset_t none;
  // Blocked and ignored signals survive exec. RunChild itself blocks SIGPIPE before the fork, so
  // without this reset the program would start with it blocked.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  // SIGKILL and SIGSTOP refuse a new action; the result is not looked at.
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  // A group of its own, so that all it starts is killed with it.
  ::setsid();
  // Above the three standard ones first, so that none is overwritten.
  const int input = ::fcntl(spawn.input, F_DUPFD_CLOEXEC, kReportFd + 1);
  const int output = ::fcntl(spawn.output, F_DUPFD_CLOEXEC, kReportFd + 1);
  const int report = ::fcntl(spawn.report, F_DUPFD_CLOEXEC, kReportFd + 1);
  // dup2 clears close-on-exec, so the flag is set again on the report descriptor: its closing at
  // exec is how the parent learns of success.
  bool ready = input >= 0 && output >= 0 && report >= 0 && MoveTo(input, STDIN_FILENO) &&
               MoveTo(output, STDOUT_FILENO) && ::dup2(report, kReportFd) == kReportFd &&
               ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) == 0;
  // Closes whatever else was inherited, the copies made above included. Where the kernel has no
  // close_range, the loop does it one by one.
  if (ready && ::syscall(SYS_close_range, kReportFd + 1, ~0u, 0) != 0) {
    for (int fd = kReportFd + 1; fd < 65536; ++fd) ::close(fd);
  }
  // The limits come last, since a low RLIMIT_NOFILE could make the duplications above fail. The
  // first one refused stops the loop and prevents the exec.
  for (int i = 0; ready && i < spawn.count; ++i) ready = ::setrlimit(spawn.limits[i].resource, &spawn.limits[i].value) == 0;
  if (ready) ::execv(spawn.argv[0], spawn.argv.data());
  const int failure = errno;
  [[maybe_unused]] const ssize_t wrote = ::write(ready ? kReportFd : spawn.report, &failure, sizeof failure);
  ::_exit(127);
}

void CloseAll(std::initializer_list<int*> fds) {
  for (int* fd : fds) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Whether the child has ended, leaving it a zombie: its process group
// cannot be taken by another while it is one.
bool Ended(pid_t pid) {
  // Zeroed because waitid with WNOHANG also returns 0 when the child is still running; only a
  // filled si_pid tells the two apart.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::int64_t Milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// SIGPIPE from writing to a child that stopped reading goes nowhere: the
// write's EPIPE says it.
class PipeSignalBlocked {
 public:
  // The signal mask belongs to the thread, so the object must be destroyed on the thread that made
  // it.
  PipeSignalBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalBlocked() {
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that arose in between is taken off before the old mask returns, or it would be
    // delivered at that moment. One that was pending before is left for its owner.
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      ::sigtimedwait(&pipe_, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool wasPending_ = false;
};

// Gives the child its input and reads its answer until it ends or the
// wall-clock limit comes; then kills what is left of its group and reaps
// it.
void Talk(pid_t pid, int input, int output, const std::string& text, const VerifierLimits& limits,
          Clock::time_point start, ChildEnd& end) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const Clock::time_point deadline = start + std::chrono::milliseconds(limits.wallMs);
  std::size_t written = 0;
  // With nothing to write the loop would never reach the point that closes the input, and the
  // child would wait for its end of file.
  if (text.empty()) CloseAll({&input});
  bool ended = false;
  char buffer[65536];
  // Goes on after the child has ended until the output reaches its end, so that an answer still in
  // the pipe is not lost.
  while (output >= 0 || !ended) {
    if (!ended && Ended(pid)) {
      ended = true;
      // What it started goes with it; its answer is what it wrote.
      ::kill(-pid, SIGKILL);
      CloseAll({&input});
      continue;
    }
    const std::int64_t left = Milliseconds(deadline - Clock::now());
    if (left <= 0) {
      // Only a child still running counts as timed out; one that ended keeps its own exit status.
      if (!ended) end.timedOut = true;
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    // Index 3 means "not polled": count is never above 3, so the checks after poll skip it.
    const nfds_t inputAt = input >= 0 ? count++ : 3, outputAt = output >= 0 ? count++ : 3;
    if (input >= 0) fds[inputAt] = {input, POLLOUT, 0};
    if (output >= 0) fds[outputAt] = {output, POLLIN, 0};
    if (pidfd >= 0 && !ended) fds[count++] = {pidfd, POLLIN, 0};
    // Without a pidfd (kernels before 5.3) the child's end is looked for
    // every few milliseconds.
    const std::int64_t wait = pidfd >= 0 || ended ? left : std::min<std::int64_t>(left, 5);
    if (::poll(fds, count, static_cast<int>(std::min<std::int64_t>(wait, 1'000'000))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inputAt < count && fds[inputAt].revents != 0) {
      const ssize_t wrote = ::write(input, text.data() + written, std::min<std::size_t>(text.size() - written, 65536));
      if (wrote > 0) written += static_cast<std::size_t>(wrote);
      // EPIPE closes the input without failing the run: a child may answer without reading
      // everything.
      if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || written == text.size()) CloseAll({&input});
    }
    if (outputAt < count && fds[outputAt].revents != 0) {
      const ssize_t got = ::read(output, buffer, sizeof buffer);
      if (got > 0) {
        end.output.append(buffer, static_cast<std::size_t>(got));
        if (end.output.size() > kMostChildAnswerBytes) {
          end.answerTooLong = true;
          CloseAll({&output});
          // The child may still be running; the kill below ends it, and JudgeChild looks at
          // answerTooLong before the signal.
          break;
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        CloseAll({&output});
      }
    }
  }
  ::kill(-pid, SIGKILL);
  CloseAll({&input, &output});
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  rusage usage{};
  // Reaping frees the process id, so it has to follow the last kill of the group.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  end.wallMs = Milliseconds(Clock::now() - start);
  end.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000ll +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
}

// "10 s", "2.5 s".
std::string Seconds(std::int64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

// "512 MiB", "64 KiB", "1000 bytes".
std::string Bytes(std::int64_t bytes) {
  // The largest unit that divides evenly, so nothing is rounded: 1572864 gives "1536 KiB" and 1536
  // gives "1536 bytes".
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Verification Refused(const std::string& line) {
  Verification verification;
  verification.outcome = Verification::Outcome::Refused;
  verification.line = line;
  return verification;
}

}  // namespace

ChildEnd RunChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
                  const VerifierLimits& limits) {
  ChildEnd end;
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  Spawn spawn;
  for (std::string& word : words) spawn.argv.push_back(word.data());
  spawn.argv.push_back(nullptr);
  PrepareLimits(limits, spawn);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
  // Close-on-exec from the start, as another thread may fork and exec at any moment and its child
  // would otherwise hold these pipes open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    end.failure = "cannot make a pipe for the verifier: " + Reason(errno);
    CloseAll({&in[0], &in[1], &out[0], &out[1], &report[0], &report[1]});
    return end;
  }
  spawn.input = in[0];
  spawn.output = out[1];
  spawn.report = report[1];
  PipeSignalBlocked blocked;
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) StartChild(spawn);
  // Saved before the closes, which may change errno.
  const int forkFailure = errno;
  // The child's ends must be closed here, or the reads of the report and of the output would never
  // see an end of file.
  CloseAll({&in[0], &out[1], &report[1]});
  if (pid < 0) {
    end.failure = "cannot start the verifier: " + Reason(forkFailure);
    CloseAll({&in[1], &out[0], &report[0]});
    return end;
  }
  // Nothing comes before a successful exec closes the report's pipe.
  int execFailure = 0;
  ssize_t got;
  // Waits for the exec, and so for the child's setsid: Talk can then signal the group by the
  // child's pid.
  do {
    got = ::read(report[0], &execFailure, sizeof execFailure);
  } while (got < 0 && errno == EINTR);
  CloseAll({&report[0]});
  if (got == static_cast<ssize_t>(sizeof execFailure)) {
    end.failure = "cannot run the verifier " + program + ": " + Reason(execFailure);
    CloseAll({&in[1], &out[0]});
    // Talk is not reached on this path, so the child is reaped here.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return end;
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  Talk(pid, in[1], out[0], input, limits, start, end);
  return end;
}

// The order matters: Talk's own SIGKILL also shows up as a signal, so the timeout and the overlong
// answer are tested first. A failure to start is not a refusal: it keeps the default outcome and
// carries only the line.
Verification JudgeChild(const ChildEnd& end, const VerifierLimits& limits) {
  if (!end.failure.empty()) {
    Verification failed;
    failed.line = end.failure;
    return failed;
  }
  if (end.timedOut) return Refused("the replay took longer than " + Seconds(limits.wallMs));
  if (end.answerTooLong) return Refused("the replay's answer was longer than " + Bytes(kMostChildAnswerBytes));
  if (end.signal != 0) {
    const std::int64_t cpu = CpuSeconds(limits);
    // SIGKILL may be the hard CPU limit, one second above the soft one. With cpuMs 2500 the limits
    // are 3 and 4 s, so a kill at 3000 ms of CPU or more is put down to time.
    if (end.signal == SIGXCPU || (end.signal == SIGKILL && end.cpuMs >= cpu * 1000)) {
      return Refused("the replay ran out of time (" + std::to_string(cpu) + " s of CPU)");
    }
    if (end.signal == SIGXFSZ) return Refused("the replay wrote a file larger than " + Bytes(limits.fileBytes));
    if (end.signal == SIGSYS) return Refused("the replay made a system call its sandbox forbids");
    if (end.signal == SIGKILL) return Refused("the replay was killed (signal 9)");
    return Refused("the replay crashed (signal " + std::to_string(end.signal) + ")");
  }
  if (end.exitStatus == kChildOutOfMemoryStatus) {
    // No figure under AddressSanitizer, where PrepareLimits sets no memory limit.
    return Refused("the replay ran out of memory" +
                   (kUnderAddressSanitizer ? std::string() : " (" + Bytes(limits.memoryBytes) + ")"));
  }
  if (end.exitStatus != 0) return Refused("the replay failed (exit status " + std::to_string(end.exitStatus) + ")");
  Verification answer;
  if (!ReadChildAnswer(end.output, answer)) return Refused("the replay gave no answer that can be read");
  return answer;
}
