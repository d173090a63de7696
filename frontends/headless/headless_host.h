// The host of the headless runner: virtual time that moves only when the
// program waits or polls an empty keyboard, and the script's commands
// carried out as that time reaches them.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/headless/script.h"
#include "platform/host.h"

// A shot or text file could not be written while the program ran; the run
// stops, since whatever reads the files would be misled.
struct RunnerFailure {
  std::string message;
};

class HeadlessHost : public Host {
 public:
  explicit HeadlessHost(Script script);

  Ticks Now() override { return now_; }
  std::int64_t TimeOfDay(Ticks moment) override;
  void WaitUntil(Ticks moment) override;
  void PollKeyboard() override;
  void KeyboardEmpty() override;
  void Present() override {}
  void SpeakerQueued(Ticks, const SpeakerItem&) override {}
  void SpeakerStopped(Ticks) override {}
  [[noreturn]] void Exit(int status) override;

  // Commands not yet carried out.
  int CommandsLeft() const { return static_cast<int>(script_.commands.size() - next_); }
  // After this, any further wait or keyboard read ends the program at once
  // (the run is over; nothing may spin on).
  void EndRun() { ended_ = true; }

 private:
  void CarryOutDue(Ticks limit);
  void CarryOut(const ScriptCommand& command);
  [[noreturn]] void Finish();

  Script script_;
  std::size_t next_ = 0;
  Ticks now_ = 0;
  bool ended_ = false;
};

// The screen as it stands, as an indexed PNG or as UTF-8 text. False with
// the reason in `error` if the file cannot be written.
bool WriteScreenShot(const std::string& path, std::string& error);
bool WriteScreenText(const std::string& path, std::string& error);
