// A seek in a steered replay, on the window's code path: the real-time
// host the window and the page share, with a made-up front end whose
// sleeps return at once (so only the seeks' own work is timed), replaying
// the longest recording we keep. One iteration: paused in the replay, a
// seek to its end, then back to its middle (which re-runs the program from
// power-on). Each seek is timed from the command to the deck standing
// paused at its target. Target: under 50 ms for the two, as a median.
//
// Counters: to_end_ms and back_to_middle_ms (each seek alone), and
// recording_s, the replay's length on the program's clock.
//   QX_SEEK_RECORDING=FILE replays FILE (it must start with no best score,
//   as demo.rec did) in place of tests/data/recordings/demo.rec.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frontends/common/real_time/real_time_host.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run.h"
#include "tests/support/steered_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string RecordingPath() {
  const char* asked = std::getenv("QX_SEEK_RECORDING");
  if (asked != nullptr && asked[0] != '\0') return asked;
  return (fs::path(QX_SOURCE_DIR) / "tests" / "data" / "recordings" / "demo.rec").string();
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_SeekToTheEndAndBackToTheMiddle(benchmark::State& state) {
  char folder[] = "/tmp/qx_bench_seek_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a directory");
    return;
  }
  const fs::path dir = folder;
  fs::copy_file(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx", dir / "Tazels.efx");
  Replay loaded;
  std::string error;
  if (!loaded.Load(RecordingPath(), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double toEnd = 0, back = 0, length = 0;
  for (auto _ : state) {
    Replay replay = loaded;
    steered_host::Steered host;
    RunSettings settings;
    settings.filesDirectory = dir.string();
    // The replay's own directory, as the recording started: no best score.
    std::error_code ignored;
    fs::remove(dir / "TazelDat.tzl", ignored);
    settings.scratch = true;
    settings.starting = replay.Starting();
    settings.replay = &replay;
    settings.whenReplayEnds = RecordingLayer::WhenReplayEnds::HandOver;
    settings.deck = host.SteerReplay();
    int step = 0;
    Clock::time_point asked{};
    Clock::duration seekToEnd{}, seekBack{};
    host.onLook = [&](steered_host::Steered& window) {
      const ReplayDeck& deck = *window.Deck();
      const bool paused = deck.CurrentMode() == ReplayDeck::Mode::Paused;
      if (step == 0 && deck.CurrentMode() == ReplayDeck::Mode::Playing) {
        window.Steer(ReplayDeck::Command::PauseOrGo);
        step = 1;
      } else if (step == 1 && paused) {
        asked = Clock::now();
        window.Steer(ReplayDeck::Command::ToEnd);
        step = 2;
      } else if (step == 2 && paused && deck.Position() >= deck.Length()) {
        seekToEnd = Clock::now() - asked;
        asked = Clock::now();
        window.SteerTo(deck.Length() / 2);
        step = 3;
      } else if (step == 3 && paused && deck.Position() < deck.Length()) {
        seekBack = Clock::now() - asked;
        step = 4;
        window.StopRequested();
      }
    };
    RunProgram(host, settings);
    if (step != 4) {
      state.SkipWithError("the seeks did not end where they were sent");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(seekToEnd + seekBack).count());
    toEnd += Milliseconds(seekToEnd);
    back += Milliseconds(seekBack);
    length = static_cast<double>(settings.deck->Length()) / kTicksPerSecond;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["to_end_ms"] = runs > 0 ? toEnd / runs : 0;
  state.counters["back_to_middle_ms"] = runs > 0 ? back / runs : 0;
  state.counters["recording_s"] = length;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

BENCHMARK(BM_SeekToTheEndAndBackToTheMiddle)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
