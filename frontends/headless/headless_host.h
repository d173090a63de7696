// The hosts of the headless runner: virtual time that moves only when the
// program waits or polls an empty keyboard, driven by a script or by a
// recording.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/common/recording.h"
#include "frontends/headless/script.h"
#include "platform/host.h"

// A shot or text file could not be written while the program ran, or a
// replay found its recording does not fit; the run stops, since whatever
// reads the files would be misled.
struct RunnerFailure {
  std::string message;
};

// What both headless hosts share: the virtual clock, the counts of polls and
// waits a recording is made of, and the end of the run.
class VirtualHost : public Host {
 public:
  Ticks Now() override { return now_; }
  void KeyboardEmpty() override;
  void Present() override {}
  void SpeakerQueued(Ticks, const SpeakerItem&) override {}
  void SpeakerStopped(Ticks) override {}
  [[noreturn]] void Exit(int status) override;

  // Everything the program takes from outside is written to `recorder`.
  void SetRecorder(Recorder* recorder) { recorder_ = recorder; }
  // After this, any further wait or keyboard read ends the program at once
  // (the run is over; nothing may spin on).
  void EndRun() { ended_ = true; }
  // Whether the run was stopped from outside (the script's or the
  // recording's end) rather than ended by the program.
  bool Stopped() const { return stopped_; }

 protected:
  // Stops the run from outside at this host call; with `quit`, a recording
  // says so, so that its replay stops at the same call.
  [[noreturn]] void Stop(bool quit);
  [[noreturn]] void Finish();

  Ticks now_ = 0;
  std::int64_t polls_ = 0;  // PollKeyboard calls completed
  std::int64_t waits_ = 0;  // WaitUntil calls completed
  bool ended_ = false;
  bool stopped_ = false;
  Recorder* recorder_ = nullptr;
};

// The script's host: its commands carried out as virtual time reaches them.
class HeadlessHost : public VirtualHost {
 public:
  explicit HeadlessHost(Script script);

  std::int64_t TimeOfDay(Ticks moment) override;
  void WaitUntil(Ticks moment) override;
  void PollKeyboard() override;

  // Commands not yet carried out.
  int CommandsLeft() const { return static_cast<int>(script_.commands.size() - next_); }

 private:
  void CarryOutDue(Ticks limit);
  void CarryOut(const ScriptCommand& command);

  Script script_;
  std::size_t next_ = 0;
};

// The screen as it stands, as an indexed PNG or as UTF-8 text. False with
// the reason in `error` if the file cannot be written.
bool WriteScreenShot(const std::string& path, std::string& error);
bool WriteScreenText(const std::string& path, std::string& error);
