#include "frontends/common/game_directory.h"
#include "frontends/common/output_file.h"
#include "frontends/common/run.h"

const DesktopSteps* DesktopRunSteps() {
  static const DesktopSteps steps{CheckOutputFile, DefaultGameDirectory, MakeGameDirectory, LockGameDirectory};
  return &steps;
}
