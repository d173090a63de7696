// The window benchmark: the real game in its window against qx_bare_window,
// a program that only shows a picture the same way at the same frame rate
// and keeps a sound device fed as the game does.
// Both run with the present probe preloaded, which logs the time of every
// present; this driver reads the log while they run, sends keys with
// xdotool, and samples the processes' CPU time and peak memory from /proc.
// It expects to run alone in an X server of its own (tools/bench_window).
//
// The game is kept playing for as long as needed with the cheat controls:
// the cheat key during the calibration, then "K" in a few frames pushes the
// ball down past y = 120, where it is held above the floor line for good
// while the slabs go on moving, so every frame still draws and presents.
//
//   bench_window [--play SECONDS] [--menu SECONDS] [--starts N] [--load N] [--rounds N] [--fullscreen 1]
//                [--game-option OPTION]...
// (--game-option --mute, say, to see what the sound costs; --load N keeps N
// processes spinning through both play windows, warm-up included, to show
// how the pacing holds up on a machine whose cores are all busy; --rounds N
// measures both programs' play N times, one after the other, and gives the
// medians of the CPU figures, since one round on a shared machine can be
// off by a fifth; --fullscreen 1 runs both in desktop fullscreen).
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// One frame of play: 16 periods of 2048 cycles of the 1,193,182 Hz timer.
constexpr double kFrameMs = 16.0 * 2048.0 * 1000.0 / 1193182.0;

struct Options {
  double playSeconds = 36;  // about 1,300 frames
  double menuSeconds = 10;
  double warmSeconds = 3;   // before a play window, after the keys
  int starts = 5;           // starts timed to the first present, per program
  int load = 0;             // busy processes through the play windows
  int rounds = 1;           // play windows per program, for the medians
  bool fullscreen = false;
  std::vector<std::string> gameOptions;  // added to the game's command line
};

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepFor(double seconds) {
  timespec rest{static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// A measurement that cannot be made; main reports it after the programs
// under measurement have been ended on the way out.
struct Failure {
  std::string why;
};
[[noreturn]] void Fail(const std::string& why) { throw Failure{why}; }

// --- Processes ----------------------------------------------------------------

// Programs under measurement that did not end cleanly when asked to.
int badEnds = 0;

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
            bool searchPath) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : extraEnvironment) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  int error = searchPath ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data())
                         : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (error != 0) Fail("cannot start " + arguments[0] + ": " + std::strerror(error));
  return pid;
}

// Runs xdotool to its end, or for five seconds at most; its standard
// output is not kept.
int Xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"timeout", "5", "xdotool"});
  pid_t pid = Spawn(arguments, {}, true);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fields of /proc/PID/stat after the command name (the first is the state).
std::vector<std::string> StatFields(pid_t pid) {
  std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

long StatusKib(pid_t pid, const std::string& key) {
  std::istringstream status(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Processes that only burn CPU, as other people's builds would, for as long
// as the object lives. They die with this driver however it ends.
class BusyLoad {
 public:
  explicit BusyLoad(int count) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid < 0) {
        const std::string why = std::strerror(errno);
        End();
        Fail("cannot start a busy process: " + why);
      }
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        volatile std::uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      pids_.push_back(pid);
    }
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  ~BusyLoad() { End(); }

 private:
  void End() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pids_.clear();
  }
  std::vector<pid_t> pids_;
};

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg has them.
std::string LoadAverages() {
  std::istringstream in(ReadWhole("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The X server this driver runs under: xvfb-run starts it beside us.
std::optional<pid_t> XServer() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    std::string stat = ReadWhole(entry.path() / "stat");
    std::vector<std::string> fields = StatFields(pid);
    if (stat.find("(Xvfb)") != std::string::npos && fields.size() > 1 && std::atoi(fields[1].c_str()) == getppid()) {
      return pid;
    }
  }
  return std::nullopt;
}

// The program's threads by what they do: its main thread, SDL's sound
// thread, and the threads of Mesa's rasteriser (what a GPU would do, here
// on the CPU, with the OpenGL renderer on a virtual server).
struct ThreadCpu {
  double main = 0, sound = 0, rasteriser = 0;
};

// Whether the kernel keeps the scheduler's own count of each thread's time
// (schedstat, to the nanosecond). The ticks of /proc/PID/stat only sample
// which thread a tick found running; a thread that runs a millisecond a
// frame is found by a few per cent of them, and the count is off by some
// per cent over a play window, which is more than a 1.05x target leaves.
bool HaveSchedstat() {
  static const bool have = fs::exists("/proc/self/schedstat");
  return have;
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
      cpu.main += seconds;
    } else if (task.comm.rfind("SDLAudio", 0) == 0) {
      cpu.sound += seconds;
    } else if (task.comm.rfind("llvmpipe", 0) == 0) {
      cpu.rasteriser += seconds;
    }
  }
  return cpu;
}

// CPU seconds of the program and of the X server over a stretch of time.
struct CpuWindow {
  std::int64_t from = 0, to = 0;
  double program = 0, server = NAN;
  ThreadCpu threads;  // of the threads that lived through the window
  double Seconds() const { return static_cast<double>(to - from) * 1e-9; }
  double ProgramShare() const { return program / Seconds(); }
  double ServerShare() const { return server / Seconds(); }
};

CpuWindow MeasureCpu(pid_t pid, double seconds) {
  const std::optional<pid_t> server = XServer();
  CpuWindow window;
  window.from = NowNs();
  const auto program = TaskTimes(pid);
  const auto x = server ? TaskTimes(*server) : std::map<pid_t, TaskTime>{};
  SleepFor(seconds);
  window.to = NowNs();
  window.threads = ThreadsBetween(pid, program, TaskTimes(pid), window.program);
  if (server) ThreadsBetween(*server, x, TaskTimes(*server), window.server);
  return window;
}

// One SDL_RenderPresent: when it was called and when it returned, and the
// deadline and wake-up of the sleep that began its frame (0 if none).
struct Present {
  std::int64_t called = 0, returned = 0, deadline = 0, woke = 0;
  int width = 0, height = 0;  // the renderer's output
};

// A program under the probe.
class Subject {
 public:
  Subject(std::vector<std::string> arguments, fs::path log) : log_(std::move(log)) {
    fs::remove(log_);
    started_ = NowNs();
    pid_ = Spawn(arguments, {std::string("LD_PRELOAD=") + QX_PROBE, "QX_PRESENT_LOG=" + log_.string()}, false);
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
  ~Subject() {
    if (!ended_) Stop();
  }

  pid_t pid() const { return pid_; }
  std::int64_t started() const { return started_; }

  bool Running() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // The presents so far (a line still being written is left out).
  std::vector<Present> Presents() const {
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

  // Waits until at least `count` presents were made and then none for
  // `quiet` seconds: the program waits for a key with nothing to draw.
  bool WaitQuiet(std::size_t count, double quiet, double timeout) const {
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

  // Ends it as the window's close would: SDL turns SIGTERM into a quit,
  // which the game takes at its next keyboard read or wait. Not SIGINT: a
  // shell ignores that in its background jobs, and the programs inherit
  // that. Returns its peak resident set as the kernel kept it, in KiB; a
  // program that has to be killed, or ends with a status other than 0, is
  // counted in badEnds and fails the benchmark.
  long Stop() {
    ended_ = true;
    kill(pid_, SIGTERM);
    rusage usage{};
    int status = 0;
    bool ended = false;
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
      std::fprintf(stderr, "bench_window: pid %d ended with status %d at SIGTERM\n", static_cast<int>(pid_), status);
      ++badEnds;
    }
    return usage.ru_maxrss;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::int64_t started_ = 0;
  bool ended_ = false;
};

// --- Figures -------------------------------------------------------------------

struct FrameFigures {
  std::size_t intervals = 0;
  double meanMs = NAN;
  // The slope of the least-squares line through the moments against their
  // frame numbers: the mean (last - first) / frames moves by the lateness
  // of the two moments at the ends, which on a busy machine can be tens of
  // milliseconds, while the line weighs every frame alike.
  double fitMs = NAN;
  double p99DeviationMs = NAN;  // of |interval - one frame|
  double maxDeviationMs = NAN;
};

double Percentile99(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size()))) - 1];
}

// Intervals between successive moments (nanoseconds), as frames. Interval
// i (ending at moment i) spans frames[i] frames, 1 if `frames` is empty: it
// counts that many times in the mean, and only a one-frame interval is a
// deviation.
FrameFigures FramesOf(const std::vector<std::int64_t>& moments, const std::vector<int>& frames = {}) {
  FrameFigures figures;
  std::vector<double> deviations;
  double sum = 0;
  std::size_t spanned = 0;
  std::vector<double> xs = {0}, ys = {0};  // frame numbers and milliseconds from the first
  for (std::size_t i = 1; i < moments.size(); ++i) {
    const double ms = static_cast<double>(moments[i] - moments[i - 1]) * 1e-6;
    const int n = frames.empty() ? 1 : frames[i];
    sum += ms;
    spanned += static_cast<std::size_t>(n);
    if (n == 1) deviations.push_back(std::fabs(ms - kFrameMs));
    xs.push_back(static_cast<double>(spanned));
    ys.push_back(static_cast<double>(moments[i] - moments[0]) * 1e-6);
  }
  figures.intervals = deviations.size();
  if (deviations.empty()) return figures;
  figures.meanMs = sum / static_cast<double>(spanned);
  const double meanX = std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
  const double meanY = std::accumulate(ys.begin(), ys.end(), 0.0) / static_cast<double>(ys.size());
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxy += (xs[i] - meanX) * (ys[i] - meanY);
    sxx += (xs[i] - meanX) * (xs[i] - meanX);
  }
  figures.fitMs = sxy / sxx;
  figures.p99DeviationMs = Percentile99(deviations);
  figures.maxDeviationMs = *std::max_element(deviations.begin(), deviations.end());
  return figures;
}

struct Figures {
  CpuWindow play;
  std::optional<CpuWindow> menu;
  FrameFigures frames;        // at the presents' return: the picture is out
  FrameFigures framesAtCall;  // at the presents' start: the frame is drawn
  FrameFigures framesAtWake;  // at the wake-ups that began the frames
  double lateWakeP99Ms = NAN;  // of those wake-ups after their deadlines
  double lateWakeMaxMs = NAN;
  std::size_t wakesAFrameLate = 0;  // a frame or more after their deadlines
  double presentsPerFrame = NAN;
  double presentMs = NAN;     // the mean time spent inside a present
  std::vector<double> firstPresentMs;  // one per start
  long peakKib = -1;                   // VmHWM just before the end
  int outputWidth = 0, outputHeight = 0;  // at the last present of play
  long maxRssKib = -1;                 // ru_maxrss at the end

  // From the presents made inside the play window.
  void SetFrames(const std::vector<Present>& presents) {
    std::vector<std::int64_t> returns, calls, wakes;
    std::vector<int> wakeFrames;  // the presents since the wake-up before
    std::vector<double> late;
    double inside = 0;
    for (const Present& present : presents) {
      if (present.called < play.from || present.returned > play.to) continue;
      returns.push_back(present.returned);
      outputWidth = present.width;
      outputHeight = present.height;
      calls.push_back(present.called);
      inside += static_cast<double>(present.returned - present.called) * 1e-6;
      if (present.woke == 0) continue;
      if (wakes.empty() || wakes.back() != present.woke) {
        wakes.push_back(present.woke);
        wakeFrames.push_back(1);
        late.push_back(static_cast<double>(present.woke - present.deadline) * 1e-6);
      } else {
        // A frame that began without a sleep: its deadline had passed (one
        // made up after a late wake-up). Both programs present once a frame
        // (see "presents per frame"), so it is not the same frame again.
        ++wakeFrames.back();
      }
    }
    // Interval i ends at wake-up i and spans the presents since wake-up i-1.
    std::vector<int> spans(wakeFrames.size(), 1);
    for (std::size_t i = 1; i < wakeFrames.size(); ++i) spans[i] = wakeFrames[i - 1];
    frames = FramesOf(returns);
    framesAtCall = FramesOf(calls);
    framesAtWake = FramesOf(wakes, spans);
    lateWakeP99Ms = Percentile99(late);
    if (!late.empty()) lateWakeMaxMs = *std::max_element(late.begin(), late.end());
    wakesAFrameLate = static_cast<std::size_t>(std::count_if(late.begin(), late.end(), [](double ms) { return ms >= kFrameMs; }));
    presentMs = returns.empty() ? NAN : inside / static_cast<double>(returns.size());
    presentsPerFrame =
        static_cast<double>(returns.size()) / (static_cast<double>(play.to - play.from) * 1e-6 / kFrameMs);
  }
};

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double FirstPresentMs(const Subject& subject) {
  std::vector<Present> presents = subject.Presents();
  return presents.empty() ? NAN : static_cast<double>(presents.front().returned - subject.started()) * 1e-6;
}

// Starts a program, waits for its first present, and ends it again.
double TimeStart(const std::vector<std::string>& arguments, const fs::path& log) {
  Subject subject(arguments, log);
  const std::int64_t give_up = NowNs() + 10'000'000'000;
  while (subject.Presents().empty() && subject.Running() && NowNs() < give_up) SleepFor(0.005);
  const double ms = FirstPresentMs(subject);
  SleepFor(0.2);
  subject.Stop();
  return ms;
}

void FocusWindow(const Subject& subject) {
  for (int tries = 0; tries < 100 && subject.Running(); ++tries) {
    std::istringstream found(Output("xdotool search --name '^Quandelmorix!$' 2>/dev/null"));
    std::string window;
    if (found >> window) {
      Xdotool({"windowfocus", "--sync", window});
      return;
    }
    SleepFor(0.1);
  }
  Fail("the game's window did not appear");
}

std::vector<std::string> BareCommand(const Options& options) {
  std::vector<std::string> command = {QX_BARE};
  if (options.fullscreen) command.emplace_back("--fullscreen");
  return command;
}

std::vector<std::string> GameCommand(const Options& options, const fs::path& gameDirectory) {
  std::vector<std::string> command = {QX_GAME, "--dir", gameDirectory.string()};
  if (options.fullscreen) command.emplace_back("--fullscreen");
  command.insert(command.end(), options.gameOptions.begin(), options.gameOptions.end());
  return command;
}

Figures MeasureBare(const Options& options, const fs::path& work) {
  Figures figures;
  Subject bare(BareCommand(options), work / "bare.log");
  if (!bare.WaitQuiet(1, 0, 10)) Fail("qx_bare_window presented nothing");
  {
    const BusyLoad load(options.load);
    SleepFor(options.warmSeconds);
    figures.play = MeasureCpu(bare.pid(), options.playSeconds);
  }
  figures.peakKib = StatusKib(bare.pid(), "VmHWM");
  if (!bare.Running()) Fail("qx_bare_window ended by itself");
  figures.SetFrames(bare.Presents());
  figures.firstPresentMs.push_back(FirstPresentMs(bare));
  figures.maxRssKib = bare.Stop();
  return figures;
}

Figures MeasureGame(const Options& options, const fs::path& work, const fs::path& gameDirectory) {
  Figures figures;
  Subject game(GameCommand(options, gameDirectory), work / "game.log");
  // The title picture, shown and waiting for its key.
  if (!game.WaitQuiet(1, 0.5, 15)) Fail("the game did not show its title picture");
  FocusWindow(game);
  const std::size_t atTitle = game.Presents().size();
  // The title's key, then the cheat key for the calibration to read.
  Xdotool({"key", "--delay", "20", "space", kCheatKey});
  // The calibration bar and the menu's animation, then the menu prompt.
  if (!game.WaitQuiet(atTitle + 10, 0.5, 30)) Fail("the game did not come to its menu prompt");
  const std::size_t atMenu = game.Presents().size();
  figures.menu = MeasureCpu(game.pid(), options.menuSeconds);
  if (game.Presents().size() != atMenu) Fail("the menu prompt did not keep still");
  // Play, difficulty 1; "K" in the first frames pushes the ball down to the
  // floor clamp (see the top).
  Xdotool({"type", "--delay", "30", "11KKKKKKKK"});
  {
    const BusyLoad load(options.load);
    SleepFor(options.warmSeconds);
    figures.play = MeasureCpu(game.pid(), options.playSeconds);
  }
  figures.peakKib = StatusKib(game.pid(), "VmHWM");
  if (!game.Running()) Fail("the game ended by itself");
  figures.SetFrames(game.Presents());
  const double frames = options.playSeconds * 1000 / kFrameMs;
  if (static_cast<double>(figures.framesAtWake.intervals) < 0.9 * frames) {
    Fail("the game did not keep playing: " + std::to_string(figures.framesAtWake.intervals) + " frames of about " +
         std::to_string(static_cast<int>(frames)) + " (was the cheat key read in the calibration?)");
  }
  figures.firstPresentMs.push_back(FirstPresentMs(game));
  figures.maxRssKib = game.Stop();
  return figures;
}

// --- The table -----------------------------------------------------------------

std::string Format(const char* format, double value) {
  if (std::isnan(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

struct Row {
  std::string figure, game, bare, ratio, target, result;
};

std::string Verdict(bool met) { return met ? "pass" : "FAIL"; }

void PrintTable(const std::vector<Row>& rows) {
  const Row head{"figure", "game", "bare", "game/bare", "target", "result"};
  std::size_t widths[6] = {};
  auto widen = [&](const Row& row) {
    const std::string* cells[6] = {&row.figure, &row.game, &row.bare, &row.ratio, &row.target, &row.result};
    for (int i = 0; i < 6; ++i) widths[i] = std::max(widths[i], cells[i]->size());
  };
  widen(head);
  for (const Row& row : rows) widen(row);
  auto print = [&](const Row& row) {
    const std::string* cells[6] = {&row.figure, &row.game, &row.bare, &row.ratio, &row.target, &row.result};
    for (int i = 0; i < 6; ++i) {
      std::printf(i == 0 ? "%-*s" : (i < 4 ? "  %*s" : "  %-*s"), static_cast<int>(widths[i]), cells[i]->c_str());
    }
    std::printf("\n");
  };
  print(head);
  std::size_t total = 10;
  for (std::size_t w : widths) total += w;
  std::printf("%s\n", std::string(total, '-').c_str());
  for (const Row& row : rows) print(row);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      Fail("usage: bench_window [--play SECONDS] [--menu SECONDS] [--starts N] [--load N] [--rounds N] "
           "[--fullscreen 1] [--game-option OPTION]...");
    }
    const double value = std::atof(argv[++i]);
    if (name == "--game-option") {
      options.gameOptions.emplace_back(argv[i]);
    } else if (name == "--play") {
      options.playSeconds = value;
    } else if (name == "--menu") {
      options.menuSeconds = value;
    } else if (name == "--rounds") {
      options.rounds = std::clamp(static_cast<int>(value), 1, 99);
    } else if (name == "--fullscreen") {
      options.fullscreen = value != 0;
    } else if (name == "--starts") {
      options.starts = std::max(1, static_cast<int>(value));
    } else if (name == "--load") {
      if (value < 0 || value > 1024) Fail("--load takes 0 to 1024 busy processes");
      options.load = static_cast<int>(value);
    } else {
      Fail("unknown option " + name);
    }
  }
  return options;
}

// The logs and the game's files, removed at the end however it comes.
struct WorkDirectory {
  fs::path path;
  WorkDirectory() {
    char pattern[] = "/tmp/bench_window.XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("cannot make a temporary directory");
    path = pattern;
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void Benchmark(const Options& options) {
  if (std::getenv("DISPLAY") == nullptr) Fail("no X display: run it through tools/bench_window");
  const WorkDirectory workDirectory;
  const fs::path& work = workDirectory.path;
  const fs::path gameDirectory = work / "game";
  fs::create_directories(gameDirectory);
  // The picture is in place, as on every start after the first.
  fs::copy_file(QX_PICTURE, gameDirectory / "Tazels.efx");

  std::printf("Measuring: the bare program for %.0f s, then the game (menu %.0f s, play %.0f s), %d round%s, then %d "
              "starts each%s\n",
              options.warmSeconds + options.playSeconds, options.menuSeconds, options.playSeconds, options.rounds,
              options.rounds == 1 ? "" : "s", options.starts - 1, options.fullscreen ? "; both in fullscreen" : "");
  if (options.load > 0) std::printf("Load: %d busy processes through both play windows\n", options.load);
  const std::string loadBefore = LoadAverages();
  std::fflush(stdout);
  Figures bare = MeasureBare(options, work);
  Figures game = MeasureGame(options, work, gameDirectory);
  // Every round's play window, for the medians of the CPU and of the
  // pacing at the wake-ups, and the wake-ups a frame late of all rounds;
  // the other figures are the first round's.
  std::vector<Figures> bareRounds = {bare}, gameRounds = {game};
  for (int i = 1; i < options.rounds; ++i) {
    bareRounds.push_back(MeasureBare(options, work));
    gameRounds.push_back(MeasureGame(options, work, gameDirectory));
  }
  std::vector<CpuWindow> barePlays, gamePlays;
  for (const Figures& f : bareRounds) barePlays.push_back(f.play);
  for (const Figures& f : gameRounds) gamePlays.push_back(f.play);
  auto roundsMedian = [](const std::vector<Figures>& rounds, auto figure) {
    std::vector<double> values;
    for (const Figures& f : rounds) values.push_back(figure(f));
    return Median(values);
  };
  auto wakeP99 = [](const Figures& f) { return f.framesAtWake.p99DeviationMs; };
  auto lateP99 = [](const Figures& f) { return f.lateWakeP99Ms; };
  auto lateMax = [](const Figures& f) { return f.lateWakeMaxMs; };
  auto framesLate = [](const std::vector<Figures>& rounds) {
    std::size_t n = 0;
    for (const Figures& f : rounds) n += f.wakesAFrameLate;
    return static_cast<double>(n);
  };
  auto median = [](const std::vector<CpuWindow>& plays, auto share) {
    std::vector<double> values;
    for (const CpuWindow& play : plays) values.push_back(share(play) / play.Seconds() * 100);
    return Median(values);
  };
  auto whole = [](const CpuWindow& w) { return w.program; };
  auto main = [](const CpuWindow& w) { return w.threads.main; };
  auto sound = [](const CpuWindow& w) { return w.threads.sound; };
  auto rasteriser = [](const CpuWindow& w) { return w.threads.rasteriser; };
  for (int i = 1; i < options.starts; ++i) {
    bare.firstPresentMs.push_back(TimeStart(BareCommand(options), work / "start.log"));
    game.firstPresentMs.push_back(TimeStart(GameCommand(options, gameDirectory), work / "start.log"));
  }

  const double playGame = median(gamePlays, whole), playBare = median(barePlays, whole);
  const double mainGame = median(gamePlays, main), mainBare = median(barePlays, main);
  const double rounds = static_cast<double>(options.rounds);
  const double menu = game.menu->ProgramShare() * 100;
  const double wakeGame = roundsMedian(gameRounds, wakeP99), wakeBare = roundsMedian(bareRounds, wakeP99);
  const double lateGame = framesLate(gameRounds), lateBare = framesLate(bareRounds);
  // Under load the wake-ups wait for a core, and the bare program's are
  // the floor; on a quiet machine the pacing is held to a millisecond.
  const bool loaded = options.load > 0;
  const std::string ofRounds = rounds > 1 ? " (median)" : "";
  const double startGame = Median(game.firstPresentMs), startBare = Median(bare.firstPresentMs);
  const double lowMean = kFrameMs * 0.999, highMean = kFrameMs * 1.001;
  auto meanMet = [&](const FrameFigures& f) { return f.meanMs >= lowMean && f.meanMs <= highMean; };
  std::vector<Row> rows = {
      {"CPU while playing, % of a core" + std::string(rounds > 1 ? " (median)" : ""), Format("%.2f", playGame),
       Format("%.2f", playBare), Format("%.2fx", playGame / playBare), "<= 1.05x bare",
       Verdict(playGame <= 1.05 * playBare)},
      {"  its main thread", Format("%.2f", mainGame), Format("%.2f", mainBare), Format("%.2fx", mainGame / mainBare),
       "", ""},
      {"  SDL's sound thread", Format("%.2f", median(gamePlays, sound)), Format("%.2f", median(barePlays, sound)), "",
       "", ""},
      {"  Mesa's rasteriser threads (the GPU's work)", Format("%.2f", median(gamePlays, rasteriser)),
       Format("%.2f", median(barePlays, rasteriser)), "", "", ""},
      {"renderer output in play, pixels",
       std::to_string(game.outputWidth) + "x" + std::to_string(game.outputHeight),
       std::to_string(bare.outputWidth) + "x" + std::to_string(bare.outputHeight), "", "", ""},
      {"CPU at the menu prompt, % of a core", Format("%.2f", menu), "", "", "<= 0.5 %", Verdict(menu <= 0.5)},
      {"X server CPU meanwhile (play), % of a core", Format("%.2f", game.play.ServerShare() * 100),
       Format("%.2f", bare.play.ServerShare() * 100), Format("%.2fx", game.play.server / bare.play.server), "", ""},
      {"presents per frame of play", Format("%.2f", game.presentsPerFrame), Format("%.2f", bare.presentsPerFrame), "",
       "1", Verdict(std::fabs(game.presentsPerFrame - 1) < 0.01)},
      {"time inside a present, ms", Format("%.2f", game.presentMs), Format("%.2f", bare.presentMs),
       Format("%.2fx", game.presentMs / bare.presentMs), "", ""},
      {"frame intervals counted", Format("%.0f", static_cast<double>(game.frames.intervals)),
       Format("%.0f", static_cast<double>(bare.frames.intervals)), "", ">= 1000",
       Verdict(game.frames.intervals >= 1000 && bare.frames.intervals >= 1000)},
      {"frame interval mean, ms", Format("%.4f", game.frames.meanMs), Format("%.4f", bare.frames.meanMs), "",
       Format("%.3f", lowMean) + " - " + Format("%.3f", highMean), Verdict(meanMet(game.frames))},
      {"  least-squares fit of all frames, ms", Format("%.4f", game.frames.fitMs), Format("%.4f", bare.frames.fitMs),
       "", Format("%.3f", lowMean) + " - " + Format("%.3f", highMean),
       Verdict(game.frames.fitMs >= lowMean && game.frames.fitMs <= highMean)},
      {"  p99 |interval - 27.461|, ms", Format("%.3f", game.frames.p99DeviationMs),
       Format("%.3f", bare.frames.p99DeviationMs), "", "<= 1 ms", Verdict(game.frames.p99DeviationMs <= 1.0)},
      {"  max |interval - 27.461|, ms", Format("%.3f", game.frames.maxDeviationMs),
       Format("%.3f", bare.frames.maxDeviationMs), "", "", ""},
      {"frame interval at the present calls: mean, ms", Format("%.4f", game.framesAtCall.meanMs),
       Format("%.4f", bare.framesAtCall.meanMs), "", Format("%.3f", lowMean) + " - " + Format("%.3f", highMean),
       Verdict(meanMet(game.framesAtCall))},
      {"  p99 |interval - 27.461|, ms", Format("%.3f", game.framesAtCall.p99DeviationMs),
       Format("%.3f", bare.framesAtCall.p99DeviationMs), "", "<= 1 ms",
       Verdict(game.framesAtCall.p99DeviationMs <= 1.0)},
      {"frame interval at the wake-ups: mean, ms", Format("%.4f", game.framesAtWake.meanMs),
       Format("%.4f", bare.framesAtWake.meanMs), "", Format("%.3f", lowMean) + " - " + Format("%.3f", highMean),
       Verdict(meanMet(game.framesAtWake))},
      {"  p99 |interval - 27.461|, ms" + ofRounds, Format("%.3f", wakeGame), Format("%.3f", wakeBare),
       Format("%.2fx", wakeGame / wakeBare), loaded ? "<= 1.1x bare" : "<= 1 ms",
       Verdict(loaded ? wakeGame <= 1.1 * wakeBare : wakeGame <= 1.0)},
      {"  frame intervals counted at the wake-ups", Format("%.0f", static_cast<double>(game.framesAtWake.intervals)),
       Format("%.0f", static_cast<double>(bare.framesAtWake.intervals)), "", ">= 1000",
       Verdict(game.framesAtWake.intervals >= 1000 && bare.framesAtWake.intervals >= 1000)},
      {"  p99 wake-up after its deadline, ms" + ofRounds, Format("%.3f", roundsMedian(gameRounds, lateP99)),
       Format("%.3f", roundsMedian(bareRounds, lateP99)), "", "", ""},
      {"  max wake-up after its deadline, ms" + ofRounds, Format("%.3f", roundsMedian(gameRounds, lateMax)),
       Format("%.3f", roundsMedian(bareRounds, lateMax)), "", "", ""},
      {"  wake-ups a frame or more late" + std::string(rounds > 1 ? " (all rounds)" : ""), Format("%.0f", lateGame),
       Format("%.0f", lateBare), "", "0", Verdict(lateGame == 0)},
      {"start to first present, ms (median of " + std::to_string(options.starts) + ")", Format("%.1f", startGame),
       Format("%.1f", startBare), Format("%.2fx", startGame / startBare), "<= 1.5x bare",
       Verdict(startGame <= 1.5 * startBare)},
      {"peak memory (VmHWM), MiB", Format("%.1f", game.peakKib / 1024.0), Format("%.1f", bare.peakKib / 1024.0),
       Format("%.2fx", static_cast<double>(game.peakKib) / static_cast<double>(bare.peakKib)), "<= 1.2x bare",
       Verdict(game.peakKib <= 1.2 * static_cast<double>(bare.peakKib))},
      {"  ru_maxrss at exit, MiB", Format("%.1f", game.maxRssKib / 1024.0), Format("%.1f", bare.maxRssKib / 1024.0),
       Format("%.2fx", static_cast<double>(game.maxRssKib) / static_cast<double>(bare.maxRssKib)), "", ""},
  };
  PrintTable(rows);
  if (options.rounds > 1) {
    std::printf("\nCPU while playing by round, %% of a core (game/bare):");
    for (std::size_t i = 0; i < gamePlays.size(); ++i) {
      std::printf(" %.2f/%.2f", gamePlays[i].ProgramShare() * 100, barePlays[i].ProgramShare() * 100);
    }
    std::printf("\np99 |interval - 27.461| at the wake-ups by round, ms (game/bare):");
    for (std::size_t i = 0; i < gameRounds.size(); ++i) {
      std::printf(" %.3f/%.3f", wakeP99(gameRounds[i]), wakeP99(bareRounds[i]));
    }
  }
  std::printf("\nStarts to the first present, ms: game");
  for (double ms : game.firstPresentMs) std::printf(" %.1f", ms);
  std::printf("; bare");
  for (double ms : bare.firstPresentMs) std::printf(" %.1f", ms);
  if (HaveSchedstat()) {
    std::printf("\nMachine: %ld CPUs online; CPU time from /proc/PID/task/*/schedstat (all threads, in ns)\n",
                sysconf(_SC_NPROCESSORS_ONLN));
  } else {
    std::printf("\nMachine: %ld CPUs online; CPU time from /proc/PID/task/*/stat (all threads, %ld Hz ticks)\n",
                sysconf(_SC_NPROCESSORS_ONLN), sysconf(_SC_CLK_TCK));
  }
  std::printf("Load averages (1, 5, 15 min): %s at the start, %s at the end; busy processes added: %d\n",
              loadBefore.c_str(), LoadAverages().c_str(), options.load);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Benchmark(ParseOptions(argc, argv));
  } catch (const Failure& failure) {
    std::fprintf(stderr, "bench_window: %s\n", failure.why.c_str());
    return 1;
  }
  if (badEnds > 0) {
    std::fprintf(stderr, "bench_window: %d of the programs did not end cleanly at SIGTERM\n", badEnds);
    return 1;
  }
  return 0;
}
