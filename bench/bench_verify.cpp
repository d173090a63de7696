// --verify's own path (VerifyRecording) on a ten-minute game: the
// recording is made here first, by a seeded player in virtual time that
// plays difficulty 1 ("Wussy", which never raises the white ground) and
// keeps the ball on the slabs for ten minutes of the game's clock, then
// lets it fall. Where the player loses early, the game is played again with
// other choices from a little before the loss (the program is
// deterministic, so the same choices give the same game up to there).
// Each iteration replays the whole recording; the target is 50 ms.
//
// Counters: play_seconds (the game's length on its clock), frames (of
// play), recording_bytes, attempts (games played to make it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/common/files/output_file.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run.h"
#include "frontends/common/run/verify.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "game/game_state.h"
#include "platform/keyboard.h"

namespace {

namespace fs = std::filesystem;

constexpr Ticks kPlayLength = 600 * kTicksPerSecond;
constexpr long kSegmentFrames = 128;  // a choice of the player's is changed a segment at a time

// Plays the program from the title to the end: a key for the title, "1"
// and "1" in the menu, the steering, then keys through the game over.
class Player : public VirtualClockHost {
 public:
  explicit Player(const std::vector<std::uint32_t>& seeds) : seeds_(seeds) {}

  void GameStarted() override {
    playing_ = true;
    start = now;
  }
  void GameLost() override {
    playing_ = false;
    over_ = true;
    lostAt = now - start;
  }

  void PollKeyboard(KeySink& keys) override {
    if (TypeAheadCount() > 0) return;
    if (!titleDone_) {
      titleDone_ = true;
      keys.Enter(" ");
    } else if (speedFactor == 0) {
      // The calibration: no key, or it would take it.
    } else if (!menuDone_) {
      menuDone_ = true;
      keys.Enter("1");
      keys.Enter("1");
    } else if (playing_) {
      Steer(keys);
    } else if (over_ && afterKeys_ < 2) {
      // "OH NO!", then the key the end waits for (a score of 0 sets no record).
      ++afterKeys_;
      keys.Enter(" ");
    }
  }

  Ticks start = 0;
  Ticks lostAt = 0;
  long frames = 0;

 private:
  static bool Overlaps(int slab, int x) { return x >= slabX[slab] - 11 && x <= slabX[slab] + 30; }

  void Steer(KeySink& keys) {
    if (frames % kSegmentFrames == 0) {
      const std::size_t segment = static_cast<std::size_t>(frames / kSegmentFrames);
      rng_.seed(segment < seeds_.size() ? seeds_[segment] : static_cast<std::uint32_t>(segment * 2654435761u));
      leaveAt_ = 30 + static_cast<int>(rng_() % 14);
    }
    ++frames;
    if (now - start >= kPlayLength) return;  // ten minutes: let the ball go
    const int bx = static_cast<int>(ballX), by = static_cast<int>(ballY);
    const int bottom = by + 12;
    bool riding = false;
    int goodTarget = -1, goodDistance = 1 << 30;
    std::vector<int> bad;
    for (int i = 1; i <= 10; ++i) {
      const int top = static_cast<int>(slabY[i]) + 1;
      if (top <= bottom && bottom <= top + 9 && Overlaps(i, bx)) riding = true;
      if (top <= bottom) continue;
      // Where ball and slab meet, falling and rising a pixel a frame each.
      const int t = (top - bottom) / 2;
      const int slabAtMeeting = static_cast<int>(slabY[i]) - t;
      if (slabAtMeeting >= 55 && bottom + t < static_cast<int>(groundY) - 2) {
        const int low = static_cast<int>(slabX[i]) - 9, high = static_cast<int>(slabX[i]) + 28;
        const int distance = bx < low ? low - bx : bx > high ? bx - high : 0;
        if (distance <= 2 * t && distance < goodDistance) {
          goodDistance = distance;
          goodTarget = i;
        }
      } else {
        bad.push_back(i);
      }
    }
    if (riding && by > leaveAt_) {
      if (rng_() % 40 == 0) Press(keys, rng_() % 2 == 0 ? -1 : 1, bx);
      return;
    }
    if (goodTarget > 0) {
      const int low = static_cast<int>(slabX[goodTarget]) - 9, high = static_cast<int>(slabX[goodTarget]) + 28;
      if (bx < low) {
        Press(keys, 1, bx);
      } else if (bx > high) {
        Press(keys, -1, bx);
      } else if (BadUnder(bad, bx)) {
        Press(keys, rng_() % 2 == 0 ? -1 : 1, bx);
      }
      return;
    }
    // Nothing good below yet: keep clear of what would carry the ball to
    // the top, nearest gap first.
    if (!BadUnder(bad, bx)) return;
    for (int step = 2; step < 240; step += 2) {
      const int first = rng_() % 2 == 0 ? -1 : 1;
      for (int direction : {first, -first}) {
        const int x = bx + direction * step;
        if (x < 4 || x > 232 || BadUnder(bad, x)) continue;
        Press(keys, direction, bx);
        return;
      }
    }
  }

  static bool BadUnder(const std::vector<int>& bad, int x) {
    for (int i : bad) {
      if (Overlaps(i, x)) return true;
    }
    return false;
  }

  // Never into a wall, where the white edge would take the ball.
  static void Press(KeySink& keys, int direction, int bx) {
    if (direction < 0 && bx > 4) keys.Enter("a");
    if (direction > 0 && bx < 232) keys.Enter("d");
  }

  const std::vector<std::uint32_t>& seeds_;
  std::mt19937 rng_;
  int leaveAt_ = 36;
  bool titleDone_ = false, menuDone_ = false, playing_ = false, over_ = false;
  int afterKeys_ = 0;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Made {
  std::string text;
  Ticks playTicks = 0;
  long frames = 0;
  int attempts = 0;
};

// The ten-minute game's recording, or empty text with the reason.
Made MakeRecording(const std::string& directory, const std::string& picture, std::string& error) {
  Made made;
  std::vector<std::uint32_t> seeds;
  std::uint32_t next = 20240607;
  const std::string path = directory + "/long.rec";
  for (made.attempts = 1; made.attempts <= 2000; ++made.attempts) {
    const std::string files = directory + "/files";
    fs::remove_all(files);
    fs::create_directory(files);
    fs::copy_file(picture, files + "/Tazels.efx");
    Recorder recorder;
    if (!recorder.Open(path, ReadStartingFiles(files), error)) return made;
    Player player(seeds);
    RunSettings settings;
    settings.filesDirectory = files;
    settings.recorder = &recorder;
    RunProgram(player, settings);
    if (player.lostAt >= kPlayLength) {
      made.text = ReadWhole(path);
      made.playTicks = player.lostAt;
      made.frames = player.frames;
      return made;
    }
    // Other choices from a segment or two before the loss.
    const std::size_t lost = static_cast<std::size_t>(player.frames / kSegmentFrames);
    const std::size_t from = lost >= 2 ? lost - 1 - made.attempts % 2 : 0;
    seeds.resize(from + 1);
    for (std::size_t s = 0; s < from; ++s) {
      if (seeds[s] == 0) seeds[s] = static_cast<std::uint32_t>(s * 2654435761u);
    }
    seeds[from] = next++;
  }
  error = "no ten-minute game in 2000 attempts";
  return made;
}

void BM_VerifyTenMinutes(benchmark::State& state, const Made* made, const std::string& picture) {
  VerifyResult result;
  std::string error;
  for (auto _ : state) {
    if (VerifyRecording(made->text, "long.rec", ReplaySources{std::nullopt, picture, true}, result, error) !=
        VerifyStatus::Verified) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  if (result.games.size() != 1 || result.games[0].playTicks != made->playTicks) {
    state.SkipWithError("the replay is not the game recorded");
    return;
  }
  state.counters["play_seconds"] = static_cast<double>(result.games[0].playTicks) / static_cast<double>(kTicksPerSecond);
  state.counters["frames"] = static_cast<double>(made->frames);
  state.counters["recording_bytes"] = static_cast<double>(made->text.size());
  state.counters["attempts"] = made->attempts;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char directory[] = "/tmp/qx-bench-verify-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string picture = std::string(QX_SOURCE_DIR) + "/assets/Tazels.efx";
  std::string error;
  const Made made = MakeRecording(directory, picture, error);
  fs::remove_all(directory);
  if (made.text.empty()) {
    std::fprintf(stderr, "bench_verify: %s\n", error.c_str());
    return 1;
  }
  // The seek benchmarks take the same game (tools/bench passes it on).
  if (const char* keep = std::getenv("QX_KEEP_RECORDING"); keep != nullptr && keep[0] != '\0') {
    std::string why;
    if (!WriteOutputFile(keep, made.text, why)) {
      std::fprintf(stderr, "bench_verify: %s: %s\n", keep, why.c_str());
      return 1;
    }
  }
  benchmark::RegisterBenchmark("Verify/ten_minute_game", BM_VerifyTenMinutes, &made, picture)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
