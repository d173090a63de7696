// What the window benchmark does with each program: the bare one shows its
// picture and is measured in play; the game is brought from its title to
// play with the keys a player would press, and measured at its menu prompt
// and in play; either is started again and again for its start-up time.
#pragma once

#include <string>
#include <vector>

#include "bench/window/basics.h"
#include "bench/window/statistics.h"

namespace window_bench {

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

// The command lines of the two programs.
std::vector<std::string> BareCommand(const Options& options);
std::vector<std::string> GameCommand(const Options& options, const fs::path& gameDirectory);

// One round of each program: its play window, and the game's menu prompt;
// its first present and memory. `work` holds the presents' logs.
Figures MeasureBare(const Options& options, const fs::path& work);
Figures MeasureGame(const Options& options, const fs::path& work, const fs::path& gameDirectory);

// Starts a program, waits for its first present, and ends it again.
double TimeStart(const std::vector<std::string>& arguments, const fs::path& log);

}  // namespace window_bench
