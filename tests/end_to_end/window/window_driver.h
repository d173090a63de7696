// Driving the real window on an X server: the game started as its own
// process, keys sent with xdotool, the screen read back two ways (the
// game's own Print Screen PNG, and the window's pixels through xwd).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/xdotool.h"
#include "tests/support/binary_run.h"

extern char** environ;

namespace xvfb {

namespace fs = std::filesystem;
using binary_run::Png;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer build is several times slower than the release one.
constexpr double kTimeout = 40;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Runs a shell command; its standard output, and false if it failed.
using xdotool::Shell;

// One xdotool command (a time limit keeps a lost window from hanging the test).
inline void Xdotool(const std::string& arguments) {
  ASSERT_TRUE(xdotool::Run(arguments, 20)) << "xdotool " << arguments;
}

// A picture in 8-bit RGB, row by row.
struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline Rgb ToRgb(const Png& png) {
  Rgb out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  for (std::uint8_t index : png.pixels) {
    const png_color& c = png.palette.at(index);
    out.pixels.push_back(std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue);
  }
  return out;
}

// An X window dump (xwd's format): a big-endian header, the colour map, then
// the pixels. The virtual server's windows are 24-bit TrueColor in 32-bit
// pixels, which is all this reads.
inline Rgb ParseXwd(const std::string& data) {
  auto card = [&](std::size_t field) {
    std::size_t at = field * 4;
    if (at + 4 > data.size()) return std::uint32_t{0};
    auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(data[at + i])}; };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  };
  const std::uint32_t headerSize = card(0), format = card(2), width = card(4), height = card(5),
                      byteOrder = card(7), bitsPerPixel = card(11), bytesPerLine = card(12), redMask = card(14),
                      greenMask = card(15), blueMask = card(16), colours = card(19);
  Rgb out;
  if (format != 2 || bitsPerPixel != 32 || redMask != 0xFF0000 || greenMask != 0xFF00 || blueMask != 0xFF) {
    ADD_FAILURE() << "unexpected window dump: format " << format << ", " << bitsPerPixel << " bits a pixel";
    return out;
  }
  const std::size_t start = headerSize + std::size_t{colours} * 12;
  if (data.size() < start + std::size_t{bytesPerLine} * height) {
    ADD_FAILURE() << "window dump cut short";
    return out;
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data() + start + y * bytesPerLine + x * 4);
      std::uint32_t value = byteOrder == 0 ? (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                              std::uint32_t{p[1]} << 8 | p[0])
                                           : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                              std::uint32_t{p[2]} << 8 | p[3]);
      out.pixels.push_back(value & 0xFFFFFF);
    }
  }
  return out;
}

// Whether two screens show the same text cells: for every pixel of `count`
// cells from (row, column), both have ink (a colour other than 0) or neither.
inline bool SameInk(const Png& a, const Png& b, int row, int column, int count = 1) {
  if (!a.ok || !b.ok || a.width != b.width || a.height != b.height) return false;
  for (int y = (row - 1) * 8; y < row * 8; ++y) {
    for (int x = (column - 1) * 8; x < (column - 1 + count) * 8; ++x) {
      if ((a.At(x, y) != 0) != (b.At(x, y) != 0)) return false;
    }
  }
  return true;
}

inline bool SamePixels(const Png& a, const Png& b) {
  return a.ok && b.ok && a.width == b.width && a.height == b.height && ToRgb(a).pixels == ToRgb(b).pixels;
}

// The game in a window of its own, with its game directory and its output
// in files; killed at the end of the test if it is still running.
class WindowGame {
 public:
  // `arguments` after the program's name; `environment` entries NAME=VALUE
  // added to (or replacing) the test's own.
  // With `closedOutput`, standard output and error are a pipe nobody
  // reads, as in `quandelmorix | true`.
  WindowGame(const fs::path& folder, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {}, bool closedOutput = false)
      : outPath_(folder / "window-out.txt"), errPath_(folder / "window-err.txt") {
    // The software renderer: the default OpenGL one is, on a virtual
    // server, a rasteriser with many threads.
    std::vector<std::string> env = environment;
    auto add = [&env](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      for (const std::string& mine : env) {
        if (mine.compare(0, name.size(), name) == 0) return;
      }
      env.push_back(entry);
    };
    add("SDL_RENDER_DRIVER=software");
    add("SDL_FRAMEBUFFER_ACCELERATION=0");
    // The settings of the test's own, never a player's.
    add("XDG_CONFIG_HOME=" + (folder / "config").string());
    // Under the sanitizers, only our own leaks count.
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    add(std::string("LSAN_OPTIONS=") + (leakOptions != nullptr ? std::string(leakOptions) + ":" : "") +
        "print_suppressions=0:suppressions=" QX_SOURCE_DIR "/tests/end_to_end/window/system_leaks.supp");
    for (char** e = environ; *e != nullptr; ++e) add(*e);
    std::vector<std::string> argv = {QX_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvp, envp;
    for (std::string& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    int unread[2] = {-1, -1};
    if (closedOutput && pipe(unread) == 0) {
      close(unread[0]);
      posix_spawn_file_actions_adddup2(&files, unread[1], 1);
      posix_spawn_file_actions_adddup2(&files, unread[1], 2);
      posix_spawn_file_actions_addclose(&files, unread[1]);
    } else {
      posix_spawn_file_actions_addopen(&files, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&files, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The child starts with the signals' default actions, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, QX_BINARY, &files, &attributes, argvp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (unread[1] >= 0) close(unread[1]);
    EXPECT_GT(pid_, 0) << "cannot start " << QX_BINARY;
  }
  WindowGame(const WindowGame&) = delete;
  WindowGame& operator=(const WindowGame&) = delete;
  ~WindowGame() {
    if (Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Running() const { return pid_ > 0 && !exited_; }
  pid_t Pid() const { return pid_; }

  // The window's id, once it is mapped, with the keyboard focus on it (the
  // virtual server has no window manager to give it).
  const std::string& Window() {
    if (!window_.empty()) return window_;
    EXPECT_TRUE(xdotool::FindWindow(xdotool::kGameWindow, static_cast<int>(kTimeout), window_))
        << "no window appeared; the game's error output: " << Err();
    if (!window_.empty()) Xdotool("windowfocus --sync " + window_);
    return window_;
  }

  void Key(const std::string& keys) {
    Window();
    Xdotool("key " + keys);
  }
  void Type(const std::string& text) {
    Window();
    Xdotool("type '" + text + "'");
  }

  // Print Screen: the PNG the game saved, as it said on standard output.
  Png Shot() {
    const std::string marker = "Screenshot saved: ";
    Key("Print");
    auto start = Clock::now();
    for (;;) {
      std::vector<std::string> lines = binary_run::Lines(binary_run::ReadWhole(outPath_));
      std::vector<std::string> saved;
      for (const std::string& line : lines) {
        if (line.compare(0, marker.size(), marker) == 0) saved.push_back(line.substr(marker.size()));
      }
      if (static_cast<int>(saved.size()) > shots_) {
        shots_ = static_cast<int>(saved.size());
        Png png = binary_run::ReadPng(saved.back());
        if (png.ok) return png;
      }
      if (SecondsSince(start) > kTimeout || !Alive()) {
        ADD_FAILURE() << "no screenshot saved";
        return Png{};
      }
      Sleep(0.02);
    }
  }

  // Takes screenshots until one satisfies `ready` (false on time-out, with
  // the last one in `last`).
  bool ShotWhen(const std::function<bool(const Png&)>& ready, Png* last = nullptr,
                double timeout = kTimeout) {
    auto start = Clock::now();
    for (;;) {
      Png png = Shot();
      if (last != nullptr) *last = png;
      if (png.ok && ready(png)) return true;
      if (!png.ok || SecondsSince(start) > timeout) {
        ADD_FAILURE() << "the awaited screen did not come; the last screenshot: " << png.width << "x" << png.height
                      << ", " << png.palette.size() << " colours, top left " << (png.ok ? png.At(0, 0) : -1);
        return false;
      }
      Sleep(0.1);
    }
  }

  // The window's own pixels as the X server holds them.
  Rgb Grab() {
    std::string dump;
    EXPECT_TRUE(Shell("xwd -silent -id " + Window(), &dump));
    return ParseXwd(dump);
  }

  // The exit status, or -1 if the program is still running after `seconds`
  // (it is then killed); with `keep`, -2 and it goes on running.
  int Wait(double seconds = kTimeout, bool keep = false) {
    auto start = Clock::now();
    while (Running()) {
      if (!Alive()) break;
      if (SecondsSince(start) > seconds) {
        if (keep) return -2;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      Sleep(0.02);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  void Signal(int signal) {
    if (Running()) kill(pid_, signal);
  }

  std::string Out() const { return binary_run::ReadWhole(outPath_); }
  std::string Err() const { return binary_run::ReadWhole(errPath_); }
  std::vector<std::string> ErrLines() const { return binary_run::Lines(Err()); }

 private:
  // Reaps the process if it has ended.
  bool Alive() {
    if (!Running()) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  fs::path outPath_, errPath_;
  std::string window_;
  int shots_ = 0;
};

}  // namespace xvfb
