/*
 * Builds the desktop's plan around a table of function pointers that GameRun::Open calls through.
 */
#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/output_file.h"
#include "frontends/common/run/run_opening.h"

namespace {

bool MakeTheGameDirectory(const std::string& directory, std::string& error) {
  return MakeGameDirectory(directory, error);
}

}  // namespace

RunPlan RunPlan::DesktopOpening() {
  // Static because the plan keeps only a pointer to the table, which must outlive this call.
  static const DesktopSteps steps{CheckOutputFile, CheckOutputDirectory, DefaultGameDirectory, MakeTheGameDirectory,
                                  LockGameDirectory};
  return RunPlan(Opening::Desktop, &steps);
}
