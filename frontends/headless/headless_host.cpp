/*
 * Plays a script's keystrokes and screen captures into a running program, on a clock moved only by
 * waits, empty keyboard reads and commands falling due. WaitUntil and PollKeyboard both go through
 * CarryOutDue, which hands each due command to CarryOut and stops the run after the last one. A
 * run ends by a thrown ProgramExit with ended_ set, so a later wait or keyboard read throws again.
 * With a recorder attached, clock readings, accepted keys and the stop are passed on as they
 * happen.
 */
#include "frontends/headless/headless_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "frontends/common/output_file.h"
#include "frontends/common/png_writer.h"
#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/screen_image.h"

void VirtualHost::KeyboardEmpty() {
  if (ended_) Finish();
  // Without this step a loop that polls an empty keyboard would see time stand still, and no later
  // command would fall due.
  now_ += kTicksPerTenMicroseconds;
}

void VirtualHost::Exit(int status) {
  ended_ = true;
  throw ProgramExit{status};
}

void VirtualHost::Stop(bool quit) {
  // After the program's own Exit, stopped_ stays false and no quit is recorded, which keeps the
  // two kinds of ending apart.
  if (!ended_) {
    stopped_ = true;
    // Both counts cover completed calls, so the call being stopped here is not among them.
    if (quit && recorder_ != nullptr) recorder_->Quit(polls_, waits_);
  }
  Finish();
}

void VirtualHost::Finish() {
  ended_ = true;
  throw ProgramExit{FatalErrorShown() ? 1 : 0};
}

HeadlessHost::HeadlessHost(Script script) : script_(std::move(script)) {}

std::int64_t HeadlessHost::TimeOfDay(Ticks moment) {
  std::int64_t hundredths = (script_.startHundredths + moment / kTicksPerHundredth) % kHundredthsPerDay;
  if (recorder_ != nullptr) recorder_->Clock(hundredths);
  return hundredths;
}

void HeadlessHost::WaitUntil(Ticks moment) {
  if (ended_) Finish();
  // A moment already past must not lower the limit: commands due by now_ are still carried out.
  CarryOutDue(moment > now_ ? moment : now_);
  if (moment > now_) now_ = moment;
  ++waits_;
}

void HeadlessHost::PollKeyboard() {
  if (ended_) Finish();
  if (recorder_ != nullptr) recorder_->Polling(polls_);
  CarryOutDue(now_);
  if (recorder_ != nullptr) recorder_->Polling(polls_);
  ++polls_;
}

void HeadlessHost::CarryOutDue(Ticks limit) {
  while (next_ < script_.commands.size() && script_.commands[next_].time <= limit) {
    const ScriptCommand& command = script_.commands[next_];
    // One long wait may span several commands; the clock steps to each one's time, and never
    // backwards when empty reads have already passed it.
    if (command.time > now_) now_ = command.time;
    ++next_;
    CarryOut(command);
  }
  // The run ends as soon as its last command has been carried out.
  if (next_ == script_.commands.size()) Stop(true);
}

void HeadlessHost::CarryOut(const ScriptCommand& command) {
  std::string error;
  switch (command.kind) {
    case ScriptCommand::Kind::Wait:
      break;
    case ScriptCommand::Kind::Key:
    case ScriptCommand::Kind::Type: {
      int dropped = 0;
      for (const std::string& key : command.keys) {
        if (!PushKey(key)) {
          ++dropped;
        } else if (recorder_ != nullptr) {
          recorder_->KeyEntered(key);
        }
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
        throw RunnerFailure{script_.fileName + ":" + std::to_string(command.line) + ": " + error};
      }
      break;
    case ScriptCommand::Kind::Text:
      if (!WriteScreenText(command.file, error)) {
        throw RunnerFailure{script_.fileName + ":" + std::to_string(command.line) + ": " + error};
      }
      break;
  }
}

bool WriteScreenShot(const std::string& path, std::string& error) {
  std::string reason;
  if (WriteIndexedPng(path, RenderScreen(display), reason)) return true;
  error = "cannot write " + path + ": " + reason;
  return false;
}

bool WriteScreenText(const std::string& path, std::string& error) {
  std::string reason;
  if (WriteOutputFile(path, ScreenText(display), reason)) return true;
  error = "cannot write " + path + ": " + reason;
  return false;
}
