#include "frontends/headless/headless.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/program.h"
#include "frontends/headless/headless_host.h"
#include "frontends/headless/script.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace {

constexpr int kRefused = 2;

void Complain(const std::string& line) { std::fprintf(stderr, "quandelmorix: %s\n", line.c_str()); }

// Writes the end files; false (after saying why) if one could not be written.
bool WriteEndFiles(const HeadlessOptions& options) {
  bool ok = true;
  std::string error;
  if (!options.endShot.empty() && !WriteScreenShot(options.endShot, error)) {
    Complain("--end-shot: " + error);
    ok = false;
  }
  if (!options.endText.empty() && !WriteScreenText(options.endText, error)) {
    Complain("--end-text: " + error);
    ok = false;
  }
  return ok;
}

}  // namespace

int RunHeadless(const HeadlessOptions& options) {
  // Everything is checked before the program starts, so that a refused run
  // writes nothing.
  Script script;
  std::string error;
  if (!LoadScript(options.script, script, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kRefused;
  }
  if (!options.endShot.empty() && !CheckOutputFile(options.endShot, error)) {
    Complain("--end-shot " + options.endShot + ": " + error);
    return kRefused;
  }
  if (!options.endText.empty() && !CheckOutputFile(options.endText, error)) {
    Complain("--end-text " + options.endText + ": " + error);
    return kRefused;
  }
  if (!options.directory.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.directory, ec)) {
      Complain("--dir " + options.directory + ": no such directory");
      return kRefused;
    }
  }

  HeadlessHost host(std::move(script));
  SetHost(&host);
  ResetPlatform();
  SetFilesDirectory(options.directory);

  int status = 0;
  bool runnerFailed = false;
  try {
    ProgramMain();
    // The program ends through EndProgram; returning is the same end.
    status = FatalErrorShown() ? 1 : 0;
  } catch (const ProgramExit& exit) {
    status = exit.status;
  } catch (const RunnerFailure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    runnerFailed = true;
  } catch (const std::exception& e) {
    Complain(std::string("the run stopped: ") + e.what());
    status = 1;
  }
  int left = host.CommandsLeft();
  host.EndRun();
  if (left > 0 && !runnerFailed) {
    std::fprintf(stderr, "quandelmorix: %d script command%s left when the program ended\n", left,
                 left == 1 ? " was" : "s were");
  }
  try {
    CloseFile(kAllFiles);
  } catch (const ProgramExit&) {
    // A failure while closing has shown its report; the run is over anyway.
    if (status == 0) status = 1;
  }
  if (!WriteEndFiles(options)) runnerFailed = true;
  SetHost(nullptr);
  return runnerFailed ? kRefused : status;
}
