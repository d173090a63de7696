// The play loop in virtual time: game after game with random keys, straight
// from the set-up, as fast as one core runs it. One benchmark iteration is
// one frame. A frame is counted where it begins: its Pause queues exactly
// one silent rest with the speaker, and nothing else does so between the
// start of a game and its end (the set-up never pauses, and the game over
// begins with the tune's first tone). Restarted frames (a refused key, the
// floor clamp, a ride) are frames too: each begins with its own Pause.
// Every frame reads the keyboard exactly once, and the host checks that, so
// a change to the game that broke this count would not go unnoticed.
//
// Counters, per second of CPU time on one core: frames_per_second, and
// virtual_seconds_per_second (how many times faster than on the PC). Then
// games (ended, by a loss or by the frame limit), too_long (by the limit),
// frames_per_game, and peak_memory, the process's peak resident set.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "frontends/common/clocks/virtual_clock.h"
#include "game/game_state.h"
#include "game/setup.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/random.h"

namespace {

// Thrown from the host to leave a game; the game code lets them pass.
struct BallLost {};     // the game over began
struct GameTooLong {};  // the frame limit of one game was reached
struct BudgetSpent {};  // the benchmark has run its iterations
struct Miscounted {};   // a frame that did not read the keyboard once

// A game can go on for ever: a ball held at y = 120 above no white pixel,
// or one riding up and down on brown text. Such a game ends here, after
// nearly 14 minutes of virtual play.
constexpr long kMaxFramesPerGame = 30'000;

// Per ReadKey of the play loop (one a frame): mostly steering or nothing,
// now and then a key that the loop ignores or answers with the cheat
// message (whose brown letters in the field are solid). Kept rare so that
// most games look like a player's.
const std::string kOtherKeys[] = {"K", "J", "P", "q", " ", "A", "D", std::string("\0K", 2), "\r"};

class PlayHost : public VirtualClockHost {
 public:
  benchmark::State* state = nullptr;
  long gameFrames = 0;  // begun in the game being played
  long frames = 0;      // iterations granted, in all games

  void NewGame() {
    gameFrames = 0;
    frameReads_ = 0;
  }

  void PollKeyboard(KeySink& keys) override {
    ++frameReads_;
    const std::uint32_t r = keys_() % 1000;
    if (r < 350) {
      keys.Enter("a");
    } else if (r < 700) {
      keys.Enter("d");
    } else if (r >= 980) {
      keys.Enter(kOtherKeys[r % std::size(kOtherKeys)]);
    }
  }
  void SpeakerQueued(Ticks, const SpeakerItem& item) override {
    // The frame before this one (if any) read one key; the set-up none.
    if (frameReads_ != (gameFrames > 0 ? 1 : 0)) throw Miscounted{};
    frameReads_ = 0;
    if (item.frequency > 0) throw BallLost{};
    if (++gameFrames > kMaxFramesPerGame) throw GameTooLong{};
    if (!state->KeepRunning()) throw BudgetSpent{};
    ++frames;
  }

 private:
  std::mt19937 keys_{20240607};
  int frameReads_ = 0;
};

// Starts a game as the menu would after difficulty choice `difficulty` + 1,
// with the pause of a default calibration (0.5: a frame every 16 speaker
// periods) and the generator seeded as by a clock reading of `clock`.
void StartOneGame(int difficulty, double clock) {
  // The menu's difficulty table: threshold step and score factor.
  static constexpr float kLevelScoreStep[] = {1000, 750, 500, 250, 100};
  static constexpr float kDifficultyBonus[] = {0, 0, 3, 5, 8};
  ResetPlatform();
  ResetGameState();
  SeedRandom(clock);
  speedFactor = 0.5f;
  nextLevelScore = kLevelScoreStep[difficulty];
  levelScoreStep = kLevelScoreStep[difficulty];
  difficultyBonus = kDifficultyBonus[difficulty];
  StartGame();
}

void BM_PlayLoop(benchmark::State& state, const std::string& directory) {
  PlayHost host;
  host.state = &state;
  SetHost(&host);
  SetFilesDirectory(directory);
  long games = 0;          // played to their end or to the frame limit
  long finishedFrames = 0;  // frames of those games
  long tooLong = 0;
  for (bool more = true; more;) {
    host.NewGame();
    try {
      // Clock readings 13.7 s apart, as if each game were started later on.
      StartOneGame(static_cast<int>(games % 5), static_cast<double>(games * 1370 % kHundredthsPerDay) / 100);
    } catch (const BallLost&) {
      ++games;
      finishedFrames += host.gameFrames;
    } catch (const GameTooLong&) {
      ++games;
      ++tooLong;
      finishedFrames += kMaxFramesPerGame;
    } catch (const BudgetSpent&) {
      more = false;
    } catch (const ProgramExit&) {
      state.SkipWithError("the program ended during play");
      more = false;
    } catch (const Miscounted&) {
      state.SkipWithError("a frame did not read the keyboard exactly once");
      more = false;
    }
  }
  ResetPlatform();
  SetHost(nullptr);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double virtualSeconds = static_cast<double>(host.now) / static_cast<double>(kTicksPerSecond);
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(host.frames), benchmark::Counter::kIsRate);
  state.counters["virtual_seconds_per_second"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
  state.counters["games"] = static_cast<double>(games);
  state.counters["too_long"] = static_cast<double>(tooLong);
  state.counters["frames_per_game"] = games == 0 ? 0 : static_cast<double>(finishedFrames) / static_cast<double>(games);
  state.counters["peak_memory"] =
      benchmark::Counter(static_cast<double>(usage.ru_maxrss) * 1024, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The game over is cut off before it opens the best-score file; the
  // directory is there in case a game ever gets that far.
  char directory[] = "/tmp/qx-bench-play-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  benchmark::RegisterBenchmark("PlayLoop/random_keys", BM_PlayLoop, std::string(directory));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::remove_all(directory);
  return 0;
}
