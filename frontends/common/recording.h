// Recordings: everything the program took from outside (the result of each
// Clock call and each keystroke), so that a game can be played again to the
// pixel and the byte. Both front ends record and replay through these.
//
// Counting, as the hosts do it: `polls` is the number of PollKeyboard calls
// (one per ReadKey) that have completed, `waits` the number of WaitUntil
// calls that have completed. A keystroke that entered the type-ahead while
// `polls` calls had completed is recorded with that number and replayed at
// the start of the next PollKeyboard call, before its ReadKey looks at the
// buffer, which is all the program can see of it.
//
// The file is text, one event a line in the order the program met them,
// after a fixed first line; blank lines and lines starting with # are
// ignored:
//
//   quandelmorix recording 1
//   clock 43200.00       a Clock answer: seconds since midnight, 2 decimals
//   key 12 space         a keystroke after 12 polls, named as in a script
//   key 12 scan:72       (or by its code: code:N, scan:N)
//   quit 5130 977        stopped from outside after 5130 polls, 977 waits
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr const char* kRecordingHeader = "quandelmorix recording 1";

class Recorder {
 public:
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // Creates (or truncates) the file. False with one line naming it in `error`.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  // The time of day a Clock call was answered with, in hundredths.
  void Clock(std::int64_t hundredths);
  // A keystroke (as the program reads it: one character, or 0 and the scan
  // code) that entered the type-ahead after `polls` PollKeyboard calls.
  void Key(std::int64_t polls, const std::string& key);
  // The same for a keystroke put into the type-ahead while the program was
  // not polling (during a wait): it is held back and written by the next
  // Polling call only if it is still in the buffer then, since the program
  // may clear the type-ahead (the fatal error report does) and never see it.
  void KeyEntered(const std::string& key);
  // Called at the start of every PollKeyboard with the polls completed.
  void Polling(std::int64_t polls);
  // The program was stopped from outside (window closed, Ctrl+C, the
  // script's end) at the first host call after `polls` and `waits`.
  void Quit(std::int64_t polls, std::int64_t waits);
  // Flushes and closes; false with the reason if anything failed to write.
  bool Close(std::string& error);

 private:
  void Write(const std::string& line);

  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
  std::string failure_;
  std::vector<std::string> entered_;  // KeyEntered, not yet written
};

class Replay {
 public:
  // Reads and checks the whole file. False with "FILE:LINE: what is wrong"
  // in `error` (the refusal, exit status 2).
  bool Load(const std::string& path, std::string& error);

  // The answer to the next Clock call; false when the recording has none
  // left (it ended early).
  bool NextClock(std::int64_t& hundredths);
  // The keystrokes due at the start of PollKeyboard when `polls` calls have
  // completed before it (in order; each is taken once).
  std::vector<std::string> KeysDue(std::int64_t polls);
  // Whether the recorded run was stopped from outside at this host call:
  // the first WaitUntil or PollKeyboard entered with these counts. The
  // number of waits depends on the host (a window that fell behind skips
  // the waits a virtual clock makes), so the call that has gone past the
  // recorded one counts too: a WaitUntil with more waits than recorded, or
  // (with `atPoll`) the PollKeyboard after the recorded polls whatever the
  // waits. A replay on the host it was recorded on stops at the very call.
  bool QuitDue(std::int64_t polls, std::int64_t waits, bool atPoll = false) const;
  // Every keystroke and clock reading has been used and there is no quit
  // line still to come: whatever the program asks next is not recorded.
  bool Exhausted() const;
  // Clock readings are left but no keystroke and no quit line: a program
  // that goes on polling an empty keyboard will never be stopped by the
  // recording.
  bool OnlyClocksLeft() const;
  // At the program's own end: "FILE:LINE: ..." for the first keystroke or
  // clock reading the program never took (the refusal), or empty if all fit.
  std::string Unused() const;
  const std::string& FileName() const { return fileName_; }

 private:
  struct Event {
    enum class Kind { Clock, Key, Quit } kind = Kind::Clock;
    std::int64_t hundredths = 0;  // Clock
    std::int64_t polls = 0;       // Key, Quit
    std::int64_t waits = 0;       // Quit
    std::string key;              // Key
    int line = 0;
  };
  std::string fileName_;
  std::vector<Event> clocks_;
  std::vector<Event> keys_;
  bool hasQuit_ = false;
  Event quit_;
  std::size_t nextClock_ = 0;
  std::size_t nextKey_ = 0;
  std::int64_t pollsSeen_ = 0;  // polls completed, as far as KeysDue has seen
};
