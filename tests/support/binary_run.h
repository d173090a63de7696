// Running the real binary in a scratch directory and reading what it left:
// PNG screens, text screens, files.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace binary_run {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qx_headless_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    fs::create_directory(path_ / "run");
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& root() const { return path_; }
  fs::path run() const { return path_ / "run"; }  // the runner's current directory

 private:
  fs::path path_;
};

inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWhole(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct RunResult {
  int status = -1;
  std::string out;
  std::vector<std::string> errLines;
};

// Runs the binary in dir.run() with `arguments` (already quoted as needed),
// `before` ahead of it in the shell (a pipe into it, env, timeout); standard
// output and error go to files beside the run directory. Its settings
// directory is one of the test's own, so that a player's settings never
// reach a test.
inline RunResult RunBinary(const TempDir& dir, const std::string& arguments, const std::string& before = "") {
  std::string command = "cd " + Quote(dir.run().string()) + " && " + before + "env XDG_CONFIG_HOME=" +
                        Quote((dir.root() / "config").string()) + " " + Quote(QX_BINARY) + " " + arguments +
                        " >" + Quote((dir.root() / "out.txt").string()) + " 2>" +
                        Quote((dir.root() / "err.txt").string());
  int raw = std::system(command.c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadWhole(dir.root() / "out.txt");
  result.errLines = Lines(ReadWhole(dir.root() / "err.txt"));
  return result;
}

inline RunResult RunScript(const TempDir& dir, const std::string& script, const std::string& more = "") {
  WriteWhole(dir.run() / "s.txt", script);
  return RunBinary(dir, "--headless --script s.txt " + more);
}

inline std::set<std::string> FilesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

struct Png {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<png_color> palette;
  std::vector<std::uint8_t> pixels;
  int At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // The indexes used in one 8x8 text cell (rows and columns from 1).
  std::set<int> Cell(int row, int column) const {
    std::set<int> used;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) used.insert(At((column - 1) * 8 + x, (row - 1) * 8 + y));
    }
    return used;
  }
};

inline Png ReadPng(const fs::path& path) {
  Png result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    result.ok = false;
    return result;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  result.bitDepth = png_get_bit_depth(png, info);
  result.colourType = png_get_color_type(png, info);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries) != 0) result.palette.assign(palette, palette + entries);
  std::size_t rowBytes = png_get_rowbytes(png, info);
  result.pixels.resize(rowBytes * result.height);
  for (png_uint_32 y = 0; y < result.height; ++y) png_read_row(png, result.pixels.data() + y * rowBytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  result.ok = true;
  return result;
}

inline void ExpectColour(const png_color& entry, int red, int green, int blue, int index) {
  EXPECT_EQ(entry.red, red) << "palette entry " << index;
  EXPECT_EQ(entry.green, green) << "palette entry " << index;
  EXPECT_EQ(entry.blue, blue) << "palette entry " << index;
}

// Whether the binary can be run as `user` (uid and gid), for tests that
// need an ordinary user's permissions while the tests run as root: the
// checkout may lie where nobody else can reach it (under /root, say).
// Always true for an ordinary user, who runs it as themselves.
inline bool CanRunTheBinaryAs(uid_t user) {
  if (::geteuid() != 0) return true;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(1);
    ::_exit(::access(QX_BINARY, X_OK) == 0 ? 0 : 1);
  }
  int raw = 0;
  return child > 0 && ::waitpid(child, &raw, 0) == child && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// As nobody (uid 65534).
inline bool NobodyCanRunTheBinary() { return CanRunTheBinaryAs(65534); }

// Another user, who plants links where the tests' user may write through
// them: a number of the tests' own, which needs no passwd entry. Only root
// can act as them; a test that needs them skips otherwise.
constexpr uid_t kStranger = 43210;

// Runs `plant` in a child process as the stranger (uid and gid, no other
// groups), in the directory `in`: true when it returned true. The
// stranger needs no way to `in` through its parents, only into it.
inline bool AsStranger(const fs::path& in, const std::function<bool()>& plant) {
  const int at = ::open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    const bool planted = ::setgroups(0, nullptr) == 0 && ::setgid(kStranger) == 0 && ::setuid(kStranger) == 0 &&
                         ::fchdir(at) == 0 && plant();
    ::_exit(planted ? 0 : 1);
  }
  ::close(at);
  int raw = 0;
  return child > 0 && ::waitpid(child, &raw, 0) == child && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// A link to `target` named `name` in `in`, made by the stranger.
inline bool PlantLink(const fs::path& in, const std::string& target, const std::string& name) {
  return AsStranger(in, [&] { return ::symlink(target.c_str(), name.c_str()) == 0; });
}

// A directory at `path` that is the stranger's, with `mode` (0777: anyone
// may make links in it).
inline bool StrangersDirectory(const fs::path& path, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return !ec && ::chown(path.c_str(), kStranger, kStranger) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// A run directory holding the installed title picture.
inline void InstallTitle(const TempDir& dir) {
  fs::copy_file(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx", dir.run() / "Tazels.efx");
}

}  // namespace binary_run
