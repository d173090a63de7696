/*
 * Works out CPU time from /proc by taking two snapshots and subtracting. A snapshot maps each
 * thread id of a process to its name and the seconds it has used so far; the measurement takes one
 * of the program and one of the X server, sleeps, takes both again and sums the differences per
 * thread. The remaining functions pick single values out of other /proc text files.
 */
#include "bench/window/accounting.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "bench/window/basics.h"

namespace window_bench {

namespace {

// Fields of /proc/PID/stat after the command name (the first is the state).
std::vector<std::string> StatFields(pid_t pid) {
  std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  // The command name may itself hold spaces and parentheses, so the last ")" marks its end: "42
  // (a) b) S 7" leaves "S" and "7".
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The X server this driver runs under: xvfb-run starts it beside us.
std::optional<pid_t> XServer() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    std::string stat = ReadWhole(entry.path() / "stat");
    std::vector<std::string> fields = StatFields(pid);
    // fields[1] is the parent's pid; requiring it to equal our own parent's passes over an Xvfb
    // started by some other process.
    if (stat.find("(Xvfb)") != std::string::npos && fields.size() > 1 && std::atoi(fields[1].c_str()) == getppid()) {
      return pid;
    }
  }
  return std::nullopt;
}

// The CPU time of each of a process's threads so far, in seconds.
struct TaskTime {
  std::string comm;
  double seconds = 0;
};

std::map<pid_t, TaskTime> TaskTimes(pid_t pid) {
  std::map<pid_t, TaskTime> tasks;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::atoi(entry.path().filename().c_str());
    // NAN means no reading yet; a thread that ends before its count is read keeps it and is left
    // out of the map below.
    TaskTime task{ReadWhole(entry.path() / "comm"), NAN};
    if (HaveSchedstat()) {
      std::istringstream stat(ReadWhole(entry.path() / "schedstat"));
      long long ns = 0;
      if (stat >> ns) task.seconds = static_cast<double>(ns) * 1e-9;
    } else {
      std::string stat = ReadWhole(entry.path() / "stat");
      std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::vector<std::string> fields;
      for (std::string field; rest >> field;) fields.push_back(field);
      if (fields.size() < 13) continue;
      // Counting from the state as 0, fields 11 and 12 are user and system time in clock ticks; at
      // 100 ticks a second, 150 + 50 ticks make 2 seconds.
      task.seconds = static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) /
                     static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    if (!std::isnan(task.seconds)) tasks[tid] = task;
  }
  return tasks;
}

// The time the threads of `after` took since `before` (a thread born in
// between counts from its start), all and by what they do. A thread that
// ended in between is not counted; in play none do.
ThreadCpu ThreadsBetween(pid_t pid, const std::map<pid_t, TaskTime>& before, const std::map<pid_t, TaskTime>& after,
                         double& all) {
  ThreadCpu cpu;
  all = 0;
  for (const auto& [tid, task] : after) {
    const auto was = before.find(tid);
    const double seconds = task.seconds - (was == before.end() ? 0 : was->second.seconds);
    all += seconds;
    if (tid == pid) {
      // The main thread's id equals the process id.
      cpu.main += seconds;
    } else if (task.comm.rfind("SDLAudio", 0) == 0) {
      // Only the start is compared, as comm ends in a newline and may carry a suffix. Threads
      // matching no case count in the total alone, so the three parts can add up to less.
      cpu.sound += seconds;
    } else if (task.comm.rfind("llvmpipe", 0) == 0) {
      cpu.rasteriser += seconds;
    }
  }
  return cpu;
}

}  // namespace

bool HaveSchedstat() {
  // Asked once, so both snapshots of a window use the same clock source.
  static const bool have = fs::exists("/proc/self/schedstat");
  return have;
}

CpuWindow MeasureCpu(pid_t pid, double seconds) {
  const std::optional<pid_t> server = XServer();
  CpuWindow window;
  window.from = NowNs();
  const auto program = TaskTimes(pid);
  const auto x = server ? TaskTimes(*server) : std::map<pid_t, TaskTime>{};
  SleepFor(seconds);
  window.to = NowNs();
  window.threads = ThreadsBetween(pid, program, TaskTimes(pid), window.program);
  // Only the server's total is kept; without a server it stays NAN, not 0.
  if (server) ThreadsBetween(*server, x, TaskTimes(*server), window.server);
  return window;
}

long StatusKib(pid_t pid, const std::string& key) {
  std::istringstream status(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // The colon keeps a key from matching a longer one it begins; atol skips the blanks and stops
    // before the unit.
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

std::string LoadAverages() {
  std::istringstream in(ReadWhole("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace window_bench
