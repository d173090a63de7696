/*
 * Plays a script's commands into the running program as virtual time advances. Waits and keyboard
 * polls both lead to CarryOutDue, which moves the clock to a command's moment, counts it off and
 * passes it to CarryOut for its keystrokes or file. Once the list is used up, a ProgramExit ends
 * the run.
 */
#include "frontends/headless/script_host.h"

#include <cstdio>
#include <utility>

#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/screen_files/screen_files.h"

// The base is built first, so startHundredths is read before the script is moved from.
ScriptHost::ScriptHost(Script script) : VirtualClockHost(script.startHundredths), script_(std::move(script)) {}

void ScriptHost::WaitUntil(Ticks moment, KeySink& keys) {
  StopIfSignalled();
  // A wait for a moment already past still carries out what is due now.
  CarryOutDue(moment > now ? moment : now, keys);
  VirtualClockHost::WaitUntil(moment, keys);
}

void ScriptHost::PollKeyboard(KeySink& keys) {
  StopIfSignalled();
  CarryOutDue(now, keys);
}

void ScriptHost::CarryOutDue(Ticks limit, KeySink& keys) {
  // Relies on the commands being in order of time: it stops at the first one due after `limit`.
  while (next_ < script_.commands.size() && script_.commands[next_].time <= limit) {
    const ScriptCommand& command = script_.commands[next_];
    if (command.time > now) now = command.time;
    ++next_;
    CarryOut(command, keys);
  }
  // The run ends as soon as its last command has been carried out.
  if (next_ == script_.commands.size()) throw ProgramExit{};
}

void ScriptHost::CarryOut(const ScriptCommand& command, KeySink& keys) {
  std::string error;
  switch (command.kind) {
    case ScriptCommand::Kind::Wait:
      break;
    case ScriptCommand::Kind::Key:
    case ScriptCommand::Kind::Type: {
      int dropped = 0;
      for (const std::string& key : command.keys) {
        if (!keys.Enter(key)) ++dropped;
      }
      // The PC drops keys typed into a full buffer; the program never sees
      // them, which a script writer will want to know.
      if (dropped > 0) {
        std::fprintf(stderr, "%s:%d: the type-ahead buffer was full; %d keystroke%s dropped\n",
                     script_.fileName.c_str(), command.line, dropped, dropped == 1 ? "" : "s");
      }
      break;
    }
    case ScriptCommand::Kind::Shot:
      if (!WriteScreenShot(command.file, error)) {
        throw RunFailure{script_.fileName + ":" + std::to_string(command.line) + ": " + error};
      }
      break;
    case ScriptCommand::Kind::Text:
      if (!WriteScreenText(command.file, error)) {
        throw RunFailure{script_.fileName + ":" + std::to_string(command.line) + ": " + error};
      }
      break;
  }
}

