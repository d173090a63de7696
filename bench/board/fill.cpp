// Fills a board's database for the benchmark through AddRunsInBulk: many
// results of many names at difficulties 3 to 5, submitted over the last
// few weeks (so that a week's board has work to do), with scores drawn as
// a game's are: most low, a few high. Each run's recording is a short text
// of its own that says what it is; nothing replays them.
//   qx_board_fill --db FILE|postgresql://... [--results N] [--names N] [--weeks N] [--batch N]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "board/store/store.h"
#include "frontends/common/recording/sha256.h"
#include "platform/host.h"

namespace {

// strtol gives LONG_MAX or LONG_MIN for a number too long for it, and the ranges asked for below
// lie well inside those, so the range check refuses it without a look at errno. The test of end
// refuses an empty text and anything after the digits, such as 10k.
bool Count(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "qx_board_fill: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db;
  long results = 1'000'000, names = 100'000, weeks = 4, batch = 50'000;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage(option + " needs a value");
    const char* value = argv[i + 1];
    bool good = true;
    if (option == "--db") {
      db = value;
    } else if (option == "--results") {
      good = Count(value, 1, 100'000'000, results);
    } else if (option == "--names") {
      good = Count(value, 1, 10'000'000, names);
    } else if (option == "--weeks") {
      good = Count(value, 1, 520, weeks);
    } else if (option == "--batch") {
      good = Count(value, 1, 1'000'000, batch);
    } else {
      return Usage("unknown option " + option);
    }
    if (!good) return Usage("bad value for " + option + ": " + value);
  }
  // The database is the one option without a default.
  if (db.empty()) return Usage("--db FILE|postgresql://... is needed");
  std::string error;
  const std::unique_ptr<BoardStore> store = OpenBoardStore(db, error);
  if (!store) {
    std::fprintf(stderr, "qx_board_fill: %s\n", error.c_str());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  // The LL factor keeps the product in 64 bits: the default 4 weeks make 2,419,200,000 ms, more
  // than a signed 32-bit number holds.
  const std::int64_t spanMs = weeks * 7 * 86'400'000LL;
  std::mt19937_64 random(20270104);  // the same board every time
  std::uniform_int_distribution<long> name(0, names - 1);
  std::uniform_int_distribution<int> difficulty(3, 5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::exponential_distribution<double> score(1.0 / 400.0);
  std::vector<NewRun> runs;
  // With fewer results than one batch takes, room for the results is enough.
  runs.reserve(static_cast<std::size_t>(std::min(batch, results)));
  for (long done = 0; done < results;) {
    runs.clear();
    for (; done < results && static_cast<long>(runs.size()) < batch; ++done) {
      NewRun run;
      // The number in the text gives each result a digest of its own. Nothing else in it varies,
      // so a second fill makes the same texts and digests again.
      run.recording = "quandelmorix recording 1\n# filled for the board's benchmark: result " +
                      std::to_string(done) + ", not a played game\n";
      run.sha256 = Sha256Hex(run.recording);
      run.formatVersion = 1;
      run.build = QX_BOARD_BUILD;
      run.source = "bench";
      // The draws from here on share one generator, so adding, dropping or moving one changes the
      // values drawn after it. unit(random) lies between 0 and 1, which puts the time between now
      // and spanMs ago.
      run.submittedMs = nowMs - static_cast<std::int64_t>(unit(random) * static_cast<double>(spanMs));
      run.live = unit(random) < 0.2;
      ProvenGame game;
      game.difficulty = difficulty(random);
      // The mean is 400 and floor makes the score whole. A score of 400 gives level 1 +
      // floor(2.67) = 3 and a play time of 6.5 to 11.5 seconds, turned into ticks.
      game.score = std::floor(score(random));
      game.level = 1 + std::floor(game.score / 150);
      game.playTicks = static_cast<std::int64_t>((2.5 + game.score / 100 + 5 * unit(random)) *
                                                 static_cast<double>(kTicksPerSecond));
      char id[16];
      // With names at most 10,000,000 the longest id is P9999999, eight characters and the end
      // mark in a buffer of 16.
      std::snprintf(id, sizeof id, "P%06ld", name(random));
      game.name = id;
      run.games.push_back(std::move(game));
      runs.push_back(std::move(run));
    }
    if (store->AddRunsInBulk(runs) != StoreStatus::Ok) {
      // done already counts this batch, so its size is taken off to name the results of the
      // batches before it.
      std::fprintf(stderr, "qx_board_fill: %s did not take the results after %ld\n", store->Describe().c_str(),
                   done - static_cast<long>(runs.size()));
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("fill results=%ld names=%ld weeks=%ld seconds=%.1f store=\"%s\"\n", results, names, weeks, seconds,
              store->Describe().c_str());
  return 0;
}
