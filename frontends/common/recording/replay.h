// The replay: a recording (recording.h says what it holds) read and checked
// as a whole, then handed out to the recording layer as the program asks:
// the clock readings in order, the keystrokes due at each keyboard read,
// and the place the recorded run was stopped at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/keys/keys.h"
#include "frontends/common/recording/starting_files.h"

// A replay skips through a busy poll of an empty keyboard whose next
// recorded read is further away than this (10 s of the virtual clock's
// reads): a recording whose keystroke comes after 10^12 reads replays at
// once, while every recording a player could make replays read for read.
inline constexpr std::int64_t kSkipReads = 1'000'000;
// The most keyboard reads a replay makes one by one, skips aside (about
// two seconds headless): a recording that needs more is refused at load,
// so that none keeps a front end busy for longer.
inline constexpr std::int64_t kMostReadsReplayed = 100'000'000;

class Replay {
 public:
  // Reads and checks the whole file. False with "FILE:LINE: what is wrong"
  // in `error` (the refusal, exit status 2).
  bool Load(const std::string& path, std::string& error);
  // The same for the text of a recording named `fileName`.
  bool Parse(std::string_view text, const std::string& fileName, std::string& error);

  // The files the recorded run started with; for a version-1 recording
  // (recorded false) those its replay takes from the directory (below).
  const StartingFiles& Starting() const { return starting_; }
  void TakeStartingFiles(const StartingFiles& files);
  // Back to the first clock reading and keystroke, for a run from the start.
  void Rewind();

  // The answer to the next Clock call; false when the recording has none
  // left (it ended early).
  bool NextClock(std::int64_t& hundredths);
  // The keystrokes due at the start of PollKeyboard when `polls` calls have
  // completed before it (in order; each is taken once).
  KeyList KeysDue(std::int64_t polls);
  // The host calls at which a recorded stop is looked for.
  enum class Call { Wait, Poll, Sound };
  // Whether the recorded run was stopped from outside at this host call:
  // the first PollKeyboard or WaitUntil entered with these counts. A
  // machine that falls behind makes fewer waits than a virtual clock (its
  // speaker is no longer busy when the program comes to rest), but it
  // passes the same rests: a WaitUntil in the rest the recorded run
  // stopped in, or else the SpeakerQueued right after that rest (a host
  // that did not wait there), is the same place on any host, as is the
  // PollKeyboard after the recorded polls. Recordings of earlier versions
  // have only the waits: a WaitUntil with at least as many, or the
  // PollKeyboard after the recorded polls.
  bool QuitDue(std::int64_t polls, std::int64_t waits, std::int64_t rests, Call call) const;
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
  // The line of the first keystroke, clock reading or quit line not yet
  // reached; 0 if there is none.
  int PendingLine() const;
  // The count of keyboard reads at which the next keystroke is due, or at
  // which the recorded run was stopped if no keystroke is left; -1 for
  // neither.
  std::int64_t NextPolls() const;
  const std::string& FileName() const { return fileName_; }
  // The one line to say about the recording as it was read (a last line
  // cut off and left out); empty when there is none.
  const std::string& Notice() const { return notice_; }
  // What the replay runs on, as 64 hex digits: the starting files and every
  // clock, key and stop with its place, and nothing of how the file spells
  // them (comments, blank lines, spacing, line ends, a cut-off last line).
  // Two recordings with the same digest are the same run, whoever sends
  // it: a board takes a copy with a comment added as the run it copies.
  std::string RunDigest() const;
  // Keystrokes the type-ahead had no room for, so the recording was not
  // made by this program: the line to say the first time, empty after (a
  // steered replay runs the program again at every seek back).
  std::string KeysDropped(int count);

 private:
  // Small, since a recording may hold millions of them.
  struct ClockEvent {
    std::int32_t hundredths = 0;
    std::int32_t line = 0;
  };
  struct KeyEvent {
    std::int64_t polls = 0;
    std::int32_t line = 0;
  };
  struct QuitEvent {
    std::int64_t polls = 0;
    std::int64_t waits = 0;
    std::int64_t rests = -1;  // -1: not recorded (an earlier version's)
    int line = 0;
  };
  std::string fileName_;
  StartingFiles starting_;
  std::vector<ClockEvent> clocks_;
  std::vector<KeyEvent> keys_;
  KeyList keyStrokes_;  // of keys_, in the same order
  bool hasQuit_ = false;
  QuitEvent quit_;
  std::size_t nextClock_ = 0;
  std::size_t nextKey_ = 0;
  std::int64_t pollsSeen_ = 0;  // polls completed, as far as KeysDue has seen
  std::string notice_;
  bool droppedSaid_ = false;

  // Parse's steps, a line at a time (replay.cpp).
  class Reader;
};
