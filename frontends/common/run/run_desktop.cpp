#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/output_file.h"
#include "frontends/common/run/run.h"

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
