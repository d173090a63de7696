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
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
  // The program was stopped from outside (window closed, Ctrl+C, the
  // script's end) at the first host call after `polls` and `waits`.
  void Quit(std::int64_t polls, std::int64_t waits);
  // Flushes and closes; false with the reason if anything failed to write.
  bool Close(std::string& error);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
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
  // the first WaitUntil or PollKeyboard entered with these counts.
  bool QuitDue(std::int64_t polls, std::int64_t waits) const;
  // Every keystroke and clock reading has been used and there is no quit
  // line still to come: whatever the program asks next is not recorded.
  bool Exhausted() const;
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
};
