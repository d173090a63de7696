// A replay's own directory made and removed (ScratchDirectory), with the
// clean-up of what killed replays left, in a crowded $TMPDIR: 100,000
// entries of other names, 64 directories of the program's naming that
// live replays hold (locked here), and before each iteration as many
// leftovers as one replay looks into put back. The clean-up reads a
// bounded number of entries whatever the size of $TMPDIR; the target is
// 10 ms, which no replay's start shows.
//
// Counters: leftovers (at the end: those put back that lie past the
// entries a replay reads stay, until entries before them go).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontends/common/run/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOtherEntries = 100'000;
constexpr int kLiveReplays = 64;

// A directory of the program's naming in `tmp`, holding a best-score file.
std::string MakeOne(const fs::path& tmp) {
  std::string pattern = (tmp / "quandelmorix-scratch-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const int fd = ::open((pattern + "/TazelDat.tzl").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return pattern;
}

void BM_MakeInACrowdedTmpdir(benchmark::State& state, const fs::path* tmp) {
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kMostLeftoversLookedAt; ++i) MakeOne(*tmp);
    state.ResumeTiming();
    ScratchDirectory scratch;
    std::string error;
    if (!scratch.Make(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    scratch.Remove();
  }
  int ours = 0;
  for (const auto& entry : fs::directory_iterator(*tmp)) ours += ScratchName(entry.path().filename().string());
  state.counters["leftovers"] = ours - kLiveReplays;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char directory[] = "/tmp/qx-bench-scratch-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path tmp = directory;
  for (int i = 0; i < kOtherEntries; ++i) {
    const int fd = ::open((tmp / ("other-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  std::vector<int> held;
  for (int i = 0; i < kLiveReplays; ++i) {
    const int fd = ::open(MakeOne(tmp).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) held.push_back(fd);
  }
  ::setenv("TMPDIR", directory, 1);
  benchmark::RegisterBenchmark("Scratch/make_and_remove_in_a_crowded_tmpdir", BM_MakeInACrowdedTmpdir, &tmp)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int fd : held) ::close(fd);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
