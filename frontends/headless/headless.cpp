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

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool OptionValue(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
                 std::string& value, std::string& error, bool& matched) {
  const std::string& argument = arguments[i];
  matched = false;
  if (argument == name) {
    matched = true;
    if (i + 1 >= arguments.size()) {
      error = name + " needs a value";
      return false;
    }
    value = arguments[++i];
  } else if (argument.compare(0, name.size() + 1, name + "=") == 0) {
    matched = true;
    value = argument.substr(name.size() + 1);
  } else {
    return true;
  }
  if (value.empty()) {
    error = name + " needs a value";
    return false;
  }
  return true;
}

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

std::string UsageText() {
  return "usage: quandelmorix --headless --script FILE [--end-shot FILE] [--end-text FILE] [--dir DIR]\n"
         "       quandelmorix --help | --version\n"
         "\n"
         "  --headless         run without a window, on virtual time, driven by a script\n"
         "  --script FILE      the script: one command a line, blank lines and lines\n"
         "                     starting with # ignored:\n"
         "                       clock HH:MM:SS.CC  time of day at start (first command only)\n"
         "                       wait S             let S seconds of virtual time pass\n"
         "                       key NAME           one keystroke: a character, or enter, esc,\n"
         "                                          backspace, tab, space, left, right, up, down,\n"
         "                                          home, end, pgup, pgdn, ins, del, f1 to f12\n"
         "                       type TEXT          one keystroke per character of TEXT\n"
         "                       shot FILE          the screen as an indexed PNG\n"
         "                       text FILE          the screen's 25 text rows as UTF-8\n"
         "                     the run ends when the last command has been carried out\n"
         "  --end-shot FILE    the screen as a PNG when the run ends, however it ends\n"
         "  --end-text FILE    the screen's text when the run ends, however it ends\n"
         "  --dir DIR          read and write the program's files in DIR\n"
         "                     (default: the current directory)\n"
         "\n"
         "Exit status: 0, or 1 after a fatal error report; 2 when refused.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  bool headless = false;
  bool help = false;
  bool version = false;
  auto refuse = [&](const std::string& why) {
    result = CommandLine{};
    result.action = CommandLine::Action::Refused;
    result.error = why + " (see quandelmorix --help)";
    return result;
  };
  struct Valued {
    const char* name;
    std::string* value;
  };
  Valued valued[] = {{"--script", &result.headless.script},
                     {"--end-shot", &result.headless.endShot},
                     {"--end-text", &result.headless.endText},
                     {"--dir", &result.headless.directory}};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--headless") {
      headless = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      help = true;
      continue;
    }
    if (argument == "--version") {
      version = true;
      continue;
    }
    bool matched = false;
    for (const Valued& option : valued) {
      std::string value;
      std::string error;
      if (!OptionValue(arguments, i, option.name, value, error, matched)) return refuse(error);
      if (!matched) continue;
      if (!option.value->empty()) return refuse(std::string(option.name) + " given twice");
      *option.value = value;
      break;
    }
    if (matched) continue;
    if (!argument.empty() && argument[0] == '-') return refuse("unknown option " + argument);
    return refuse("unexpected argument " + argument);
  }
  if (help) {
    result.action = CommandLine::Action::Help;
  } else if (version) {
    result.action = CommandLine::Action::Version;
  } else if (headless) {
    if (result.headless.script.empty()) return refuse("--headless needs --script FILE");
    result.action = CommandLine::Action::Headless;
  } else {
    result.action = CommandLine::Action::Window;
  }
  return result;
}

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
