// The window benchmark: the real game in its window against qx_bare_window,
// a program that only shows a picture the same way at the same frame rate
// and keeps a sound device fed as the game does.
// Both run with the present probe preloaded, which logs the time of every
// present; this driver reads the log while they run, sends keys with
// xdotool, and samples the processes' CPU time and peak memory from /proc.
// It expects to run alone in an X server of its own (tools/bench_window).
//
//   bench_window [--play SECONDS] [--menu SECONDS] [--starts N] [--load N] [--rounds N] [--fullscreen 1]
//                [--game-option OPTION]...
// (--game-option --mute, say, to see what the sound costs; --load N keeps N
// processes spinning through both play windows, warm-up included, to show
// how the pacing holds up on a machine whose cores are all busy; --rounds N
// measures both programs' play N times, one after the other, and gives the
// medians of the CPU figures, since one round on a shared machine can be
// off by a fifth; --fullscreen 1 runs both in desktop fullscreen).
//
// The parts: processes.h (the programs and the load), accounting.h (CPU
// time and memory), statistics.h (the frame figures), scenario.h (what is
// done with each program), table.h (the table printed).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/window/accounting.h"
#include "bench/window/basics.h"
#include "bench/window/processes.h"
#include "bench/window/scenario.h"
#include "bench/window/statistics.h"
#include "bench/window/table.h"

namespace window_bench {

namespace {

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

}  // namespace window_bench

int main(int argc, char** argv) {
  try {
    window_bench::Benchmark(window_bench::ParseOptions(argc, argv));
  } catch (const window_bench::Failure& failure) {
    std::fprintf(stderr, "bench_window: %s\n", failure.why.c_str());
    return 1;
  }
  if (window_bench::BadEnds() > 0) {
    std::fprintf(stderr, "bench_window: %d of the programs did not end cleanly at SIGTERM\n",
                 window_bench::BadEnds());
    return 1;
  }
  return 0;
}
