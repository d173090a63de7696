// The executable: the command line chooses the front end.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "frontends/launcher/command_line.h"
#include "frontends/common/messages/say.h"
#include "frontends/common/clocks/stop_signals.h"
#include "frontends/headless/headless.h"
#include "frontends/window/window_main.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit then fails a write ("Disk full") instead of killing
  // A closed standard output or error (`quandelmorix | head`, a terminal
  // gone) fails that message's write, which nothing depends on, instead of
  // ending the game before its recording and end files are written.
  std::signal(SIGPIPE, SIG_IGN);
  // From here on SIGTERM, SIGINT and SIGHUP end a run where the program
  // reads the keyboard or waits, as a stop from outside: nothing the run
  // makes is left behind (a replay's own directory) or cut short (the
  // recording, the end files). The window takes them as its close and ends
  // as a close does; a headless run or --verify then dies of the signal,
  // as any command a shell stops.
  CatchStopSignals();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLine commandLine = ParseCommandLine(arguments);
  switch (commandLine.action) {
    case CommandLine::Action::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::printf("%s\n", kVersionText);
      return 0;
    case CommandLine::Action::Refused:
      Say(commandLine.error);
      return 2;
    case CommandLine::Action::Window:
      return RunWindow(commandLine.window, argc > 0 ? argv[0] : "quandelmorix");
    case CommandLine::Action::Verify:
      return EndAsSignalled(RunVerify(commandLine.verify, argc > 0 ? argv[0] : "quandelmorix"));
    case CommandLine::Action::Headless:
      break;
  }
  return EndAsSignalled(RunHeadless(commandLine.headless));
}
