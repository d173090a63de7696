// libFuzzer target: the headless runner's script parser. Whatever the text,
// it is taken or refused in one clear line; what is taken holds only what a
// run can carry out: times in order and within the longest run, keystrokes
// a keyboard can deliver, file names a message can show as they stand.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontends/headless/script.h"
#include "fuzz/message_check.h"

namespace {

[[noreturn]] void Broken(const char* what, int line) {
  std::fprintf(stderr, "fuzz_script: %s (line %d)\n", what, line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Script script;
  std::string error;
  if (!ParseScript(text, "fuzz.script", script, error)) {
    CheckMessage("fuzz_script", error);
    return 0;
  }
  if (script.commands.empty()) Broken("a script without commands was taken", 0);
  if (script.startHundredths < 0 || script.startHundredths >= kHundredthsPerDay) Broken("a clock outside the day", 0);
  Ticks time = 0;
  int line = 0;
  for (const ScriptCommand& command : script.commands) {
    if (command.time < time || command.time > kMaxRunTicks) Broken("a time out of order or too late", command.line);
    if (command.line <= line) Broken("lines out of order", command.line);
    time = command.time;
    line = command.line;
    switch (command.kind) {
      case ScriptCommand::Kind::Key:
      case ScriptCommand::Kind::Type:
        if (command.keys.empty() || (command.kind == ScriptCommand::Kind::Key && command.keys.size() != 1)) {
          Broken("a wrong number of keystrokes", command.line);
        }
        for (const std::string& key : command.keys) {
          std::string back;
          if (KeyName(key).empty() || !ParseKeyName(KeyName(key), back) || back != key) {
            Broken("a keystroke no keyboard delivers", command.line);
          }
        }
        break;
      case ScriptCommand::Kind::Shot:
      case ScriptCommand::Kind::Text:
        if (command.file.empty()) Broken("no file name", command.line);
        // Messages at run time show the name as it stands.
        CheckMessage("fuzz_script", command.file);
        break;
      case ScriptCommand::Kind::Wait:
        break;
    }
  }
  return 0;
}
