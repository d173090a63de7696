// The time of one `quandelmorix --verify FILE`, as the board's submission
// target counts it: the game's binary started afresh in a directory of its
// own that holds only the title picture, from its start to its exit; the
// median of many runs after a few that warm the caches.
//   qx_board_verify_time --game BINARY --recording FILE --picture Tazels.efx [--runs N]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One run's time in milliseconds; negative when it did not exit with 0.
double TimeOne(const std::string& game, const std::string& recording, const fs::path& directory) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || chdir(directory.c_str()) != 0) _exit(127);
    execl(game.c_str(), game.c_str(), "--verify", recording.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string game, recording, picture;
  long runs = 51;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--game") {
      game = fs::absolute(argv[i + 1]);
    } else if (option == "--recording") {
      recording = fs::absolute(argv[i + 1]);
    } else if (option == "--picture") {
      picture = argv[i + 1];
    } else if (option == "--runs") {
      runs = std::strtol(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "qx_board_verify_time: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0 || game.empty() || recording.empty() || picture.empty() || runs < 1 || runs > 100000) {
    std::fprintf(stderr, "qx_board_verify_time: --game BINARY --recording FILE --picture FILE [--runs 1..100000]\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "qx-verify-time-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("qx_board_verify_time: mkdtemp");
    return 1;
  }
  const fs::path directory = pattern;
  std::error_code error;
  fs::copy_file(picture, directory / "Tazels.efx", error);
  std::vector<double> times;
  bool failed = error.value() != 0;
  for (long i = 0; i < runs + 3 && !failed; ++i) {
    const double ms = TimeOne(game, recording, directory);
    failed = ms < 0;
    if (i >= 3) times.push_back(ms);  // the first three warm the caches
  }
  fs::remove_all(directory, error);
  if (failed) {
    std::fprintf(stderr, "qx_board_verify_time: %s --verify %s did not run to exit status 0\n", game.c_str(),
                 recording.c_str());
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("verify runs=%zu median_ms=%.3f min_ms=%.3f max_ms=%.3f\n", times.size(), times[times.size() / 2],
              times.front(), times.back());
  return 0;
}
