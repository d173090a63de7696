/*
 * Gathers the desktop's file checks and game-directory steps into one static table, whose pointer
 * stays valid as long as the program runs.
 */
#include "frontends/common/game_directory.h"
#include "frontends/common/output_file.h"
#include "frontends/common/run.h"

namespace {

bool MakeTheGameDirectory(const std::string& directory, std::string& error) {
  return MakeGameDirectory(directory, error);
}

}  // namespace

const DesktopSteps* DesktopRunSteps() {
  static const DesktopSteps steps{CheckOutputFile, CheckOutputDirectory, DefaultGameDirectory, MakeTheGameDirectory,
                                  LockGameDirectory};
  return &steps;
}
