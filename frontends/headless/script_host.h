// The script's host: virtual time, with the script's commands carried out
// as the program's waits and keyboard reads reach their moments. The run
// stops (a ProgramExit the run sequence sees as a stop from outside) once
// the last command has been carried out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontends/common/clocks/virtual_clock.h"
#include "frontends/headless/script.h"

class ScriptHost : public VirtualClockHost {
 public:
  explicit ScriptHost(Script script);

  void WaitUntil(Ticks moment, KeySink& keys) override;
  void PollKeyboard(KeySink& keys) override;

  // Commands not yet carried out.
  int CommandsLeft() const { return static_cast<int>(script_.commands.size() - next_); }

 private:
  // The commands due by `limit`; their keystrokes go to `keys`.
  void CarryOutDue(Ticks limit, KeySink& keys);
  void CarryOut(const ScriptCommand& command, KeySink& keys);

  Script script_;
  std::size_t next_ = 0;
};
