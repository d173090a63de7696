// Recordings: everything the program took from outside (the result of each
// Clock call and each keystroke), so that a game can be played again to the
// pixel and the byte. Every front end records and replays through these,
// by way of the recording layer (recording_layer.h).
//
// Counting, as the recording layer does it: `polls` is the number of
// PollKeyboard calls (one per ReadKey) that have completed, `waits` the
// number of WaitUntil calls that have completed, `rests` the number of the
// program's rests it has passed (RestsPassed: unlike the waits, the same on
// every host). A keystroke that entered the type-ahead while
// `polls` calls had completed is recorded with that number and replayed at
// the start of the next PollKeyboard call, before its ReadKey looks at the
// buffer, which is all the program can see of it.
//
// The file is text: a fixed first line, the starting files (what the
// program reads at its start that changes the game), then one event a line
// in the order the program met them; blank lines and lines starting with #
// are ignored:
//
//   quandelmorix recording 2
//   best-score none      there was no best-score file; or its bytes in hex:
//   best-score 44656d6f20...   (at most kMaxStartingBestScoreBytes of them)
//   picture none         there was no title picture; or its size in bytes
//   picture 50210 9f86d08...   and SHA-256 (64 lowercase hex digits)
//   clock 43200.00       a Clock answer: seconds since midnight, 2 decimals
//   key 12 space         a keystroke after 12 polls, named as in a script
//   key 12 scan:72       (or by its code: code:N, scan:N)
//   quit 5130 977 1204   stopped from outside after 5130 polls, 977 waits
//                        and 1204 rests (recordings of earlier versions
//                        have no rests: they stop by the waits)
//
// Version 1 ("quandelmorix recording 1") has no starting-file lines: its
// replay takes the files of the directory it runs in, read-only.
//
// The file is written as the run goes, so that a run that is killed or
// crashes leaves all but its last moments, and what it leaves replays as far
// as it goes. A last line without its line feed was being written when the
// run ended; a replay leaves it out and says so (after the quit line,
// where a run writes nothing, it is refused as a whole line would be).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/keys/keys.h"

// A replay skips through a busy poll of an empty keyboard whose next
// recorded read is further away than this (10 s of the virtual clock's
// reads): a recording whose keystroke comes after 10^12 reads replays at
// once, while every recording a player could make replays read for read.
inline constexpr std::int64_t kSkipReads = 1'000'000;
// The most keyboard reads a replay makes one by one, skips aside (about
// two seconds headless): a recording that needs more is refused at load,
// so that none keeps a front end busy for longer.
inline constexpr std::int64_t kMostReadsReplayed = 100'000'000;

inline constexpr const char* kRecordingHeader = "quandelmorix recording 2";
inline constexpr const char* kRecordingHeaderVersion1 = "quandelmorix recording 1";

// The game's best-score file is 25 bytes (a few more where a player's copy
// carries bytes of their own); a recording keeps at most this many of it.
inline constexpr std::size_t kMaxStartingBestScoreBytes = 4096;

// What a run reads at its start that changes the game.
struct StartingFiles {
  bool recorded = false;                    // false: a version-1 recording (none in the file)
  std::optional<std::string> bestScore;     // the best-score file's bytes; nullopt: there was none
  std::optional<std::int64_t> pictureSize;  // nullopt: there was no title picture
  std::string pictureSha256;                // lowercase hex, when pictureSize
};

// What a run starting in `directory` (empty: the current one) reads: the
// best-score file and the title picture, found as the program finds them
// (the exact name, or else the one name that differs only in letter case).
// An empty file counts as none (the program makes a missing one empty).
// Only regular files are read; a best-score file longer than
// kMaxStartingBestScoreBytes keeps its first bytes only. `recorded` is
// true.
StartingFiles ReadStartingFiles(const std::string& directory);
// The size and SHA-256 of the regular file at `path`; false for anything
// else (nothing there, a directory, a pipe).
bool HashRegularFile(const std::string& path, std::int64_t& size, std::string& sha256);
// The path of the program's file `name` in `directory` as the program
// finds it; empty when there is none.
std::string FindProgramFile(const std::string& directory, const std::string& name);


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
};
