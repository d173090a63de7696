// The recorder: writes a recording (recording.h says what it holds) as the
// run goes, each line as the recording layer meets what it records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/recording/starting_files.h"

class Recorder {
 public:
  // Milliseconds on a monotonic clock, for when to hand lines to the file.
  using MillisecondClock = std::int64_t (*)();
  // The lines written are handed to the file at the first keyboard read or
  // clock reading this long after the last time (or once this many bytes
  // have gathered): play costs no system call per keystroke (a held key
  // repeats 10.9 times a second), and a run that stops loses no more than
  // its last moments.
  static constexpr std::int64_t kFlushMilliseconds = 250;
  static constexpr std::size_t kFlushBytes = 64 * 1024;

  Recorder();
  explicit Recorder(MillisecondClock clock) : clock_(clock) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // The most Text() holds, the most a replay reads: a recording that would
  // grow past it fails as a write that failed.
  static constexpr std::size_t kMaxTextBytes = 64 * 1024 * 1024;

  // Opens the file as OpenOutputStream does (a file already there is
  // replaced by a new one, never cut) and writes its first line and the
  // starting files' lines. False with one line naming it in `error`.
  bool Open(const std::string& path, const StartingFiles& starting, std::string& error);
  // The same lines kept in memory only (Text()), for a run no file records.
  void OpenInMemory(const StartingFiles& starting);
  bool IsOpen() const { return open_; }
  // Every line written so far, the first line and the starting files'
  // included, also those not yet handed to the file.
  const std::string& Text() const { return text_; }
  // The run starts again: every line after the starting files' is dropped,
  // and a file is written anew (the first lines in a temporary renamed over
  // it). False with the one line in `error`; the recording is then closed.
  bool Restart(std::string& error);
  // A rewound game is run again from its start while its recording stands
  // as the game was played (Text() now, handed to the file here): the file
  // is left as it is, and the lines written from here gather in memory,
  // each Restart dropping them again, until the player takes over
  // (Release). A run that ends before then is recorded as the game was
  // played, whatever the player stopped it at.
  void Hold();
  // The player takes over a held recording: the file is written anew with
  // the lines so far (in a temporary renamed over it) and goes on from
  // there. Nothing when it is not held.
  void Release();
  bool Held() const { return held_.has_value(); }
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
  // Called at the start of every PollKeyboard with the polls completed and
  // the count of keys in the type-ahead.
  void Polling(std::int64_t polls, int typeAhead);
  // Called at the end of every wait: the lines written go down here too, so
  // that a stretch of rests without a keyboard read (the banners after a
  // game) leaves no more than its last moments unwritten.
  void AtWait() { FlushWhenDue(); }
  // Hands every line written so far to the file.
  void Flush();
  // The program was stopped from outside (window closed, Ctrl+C, the
  // script's end) at the first host call after `polls`, `waits` and
  // `rests`.
  void Quit(std::int64_t polls, std::int64_t waits, std::int64_t rests);
  // Flushes and closes; false with the reason if anything failed to write.
  bool Close(std::string& error);

 private:
  void Write(std::string_view line);
  void FlushWhenDue();
  void Begin(const StartingFiles& starting);
  // A new file at `path` holding the text so far, to be renamed over it
  // when closed; false with the one line in `error`.
  bool OpenFile(const std::string& path, std::string& error);

  MillisecondClock clock_;
  std::FILE* file_ = nullptr;
  bool open_ = false;
  std::string text_;             // every line written
  std::size_t written_ = 0;      // of text_, handed to the file
  std::size_t startingSize_ = 0; // of text_, the first line and the starting files
  std::int64_t lastFlush_ = 0;  // by clock_
  std::string path_;
  bool failed_ = false;
  std::string failure_;
  std::vector<std::string> entered_;  // KeyEntered, not yet written
  std::optional<std::string> held_;   // Hold(): the game as it was played
};
