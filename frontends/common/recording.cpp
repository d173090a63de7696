#include "frontends/common/recording.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "frontends/common/input_file.h"
#include "frontends/common/keys.h"
#include "frontends/common/output_file.h"
#include "frontends/common/text.h"
#include "frontends/common/virtual_clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"


// --- Recorder ----------------------------------------------------------------

namespace {

// A steady clock, so that setting the system's time neither holds back a flush nor brings it
// forward.
std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Recorder::Recorder() : clock_(SteadyMilliseconds) {}

// A recorder dropped without Close still puts its waiting lines down, though an error can no
// longer be reported. After Close, file_ is null and nothing is left to do.
Recorder::~Recorder() {
  if (file_ != nullptr) {
    Flush();
    std::fclose(file_);
  }
}

bool Recorder::Open(const std::string& path, std::string& error) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::string reason;
  const int fd = OpenOutputStream(path, reason);
  if (fd >= 0) {
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      reason = std::strerror(errno);
      ::close(fd);
    }
  }
  if (file_ == nullptr) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  // The lines gather in pending_ and go down whole, each batch in one write.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  path_ = path;
  failed_ = false;
  failure_.clear();
  pending_.clear();
  entered_.clear();
  Write(kRecordingHeader);
  // A run that is stopped at once still leaves a recording.
  Flush();
  return true;
}

void Recorder::Write(std::string_view line) {
  if (file_ == nullptr || failed_) return;
  pending_.append(line);
  pending_ += '\n';
}

void Recorder::Flush() {
  lastFlush_ = clock_();
  if (file_ == nullptr || pending_.empty()) return;
  if (!failed_ && std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size()) {
    failed_ = true;
    failure_ = std::strerror(errno);
  }
  pending_.clear();
}

void Recorder::FlushWhenDue() {
  if (pending_.empty()) return;
  if (pending_.size() >= kFlushBytes || clock_() - lastFlush_ >= kFlushMilliseconds) Flush();
}

void Recorder::Clock(std::int64_t hundredths) {
  char text[48];
  // Two digits are forced because ParseClockSeconds takes nothing else: 4500005 becomes "clock
  // 45000.05", not "45000.5".
  std::snprintf(text, sizeof text, "clock %" PRId64 ".%02" PRId64, hundredths / 100, hundredths % 100);
  Write(text);
  FlushWhenDue();
}

// Makes a line such as "key 12 f1". The reason of an earlier failure is kept, so that Close
// reports the first cause.
void Recorder::Key(std::int64_t polls, const std::string& key) {
  std::string name = KeyName(key);
  if (name.empty()) {
    // No keyboard delivers such a string; a recording without it would
    // replay another game.
    if (!failed_) failure_ = "a keystroke that cannot be written down";
    failed_ = true;
    return;
  }
  std::string line = "key ";
  line += std::to_string(polls);
  line += ' ';
  line += name;
  Write(line);
}

// Only noted here: which keyboard read will find the key is not known before Polling, and the
// type-ahead may be cleared until then.
void Recorder::KeyEntered(const std::string& key) { entered_.push_back(key); }

void Recorder::Polling(std::int64_t polls) {
  if (!entered_.empty()) {
    // Nothing takes keys out between two polls but ClearTypeAhead, which
    // takes them all: the keys still there are the last ones that entered.
    std::size_t kept = std::min(entered_.size(), static_cast<std::size_t>(TypeAheadCount()));
    // With A, B and C entered and two keystrokes in the type-ahead, kept is 2 and the loop starts
    // at 1, writing B and C. The type-ahead may also hold older keys, written at an earlier poll;
    // the min above keeps those from being counted.
    for (std::size_t i = entered_.size() - kept; i < entered_.size(); ++i) Key(polls, entered_[i]);
    entered_.clear();
  }
  // A keyboard read follows the program's rests (a frame's wait, a busy
  // poll's sleep): lines go down there, not as each is written.
  FlushWhenDue();
}

// The reads alone do not fix the moment, since several waits can pass between two reads. QuitDue
// compares the reads first and then the rests, or the waits where a quit line gives no rests.
void Recorder::Quit(std::int64_t polls, std::int64_t waits, std::int64_t rests) {
  std::string line = "quit ";
  line += std::to_string(polls);
  line += ' ';
  line += std::to_string(waits);
  line += ' ';
  line += std::to_string(rests);
  Write(line);
}

bool Recorder::Close(std::string& error) {
  if (file_ == nullptr) return true;
  entered_.clear();  // never seen by the program
  Flush();
  if (std::fclose(file_) != 0 && !failed_) {
    failed_ = true;
    failure_ = std::strerror(errno);
  }
  file_ = nullptr;
  if (!failed_) return true;
  error = "cannot write " + path_ + ": " + failure_;
  return false;
}

// --- Replay ------------------------------------------------------------------

namespace {

constexpr std::int64_t kMaxCount = 999'999'999'999'999'999;  // 18 digits: no overflow

// What a headless run can make in its longest time. Virtual time moves by
// 10 us at each keyboard read that finds nothing, so all but one read for
// each keystroke advance it. Every wait of the program ends on a later
// boundary of the speaker's periods than the wait before it (the fatal
// error report's half-second pause is longer still), so there is at most
// one for each period.
constexpr std::int64_t kMaxEmptyReads = kMaxRunTicks / kTicksPerTenMicroseconds;
constexpr std::int64_t kMaxWaits = kMaxRunTicks / kTicksPerPeriod + 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Runs of blanks count as one, and those at the ends give no word: " key  12 f1 " gives three. The
// words are views into the line, so whatever outlives the parsed text must be copied out of them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    std::size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    if (pos > start) words.push_back(line.substr(start, pos - start));
  }
  return words;
}

// Digits only, without sign or blank. The length is checked first, so the multiplication cannot
// overflow: 18 digits stay below the 19 of the largest 64-bit value. On false, value may already
// have been changed.
bool ParseCount(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxCount;
}

// "SECONDS.CC" into hundredths since midnight, exactly.
bool ParseClockSeconds(std::string_view text, std::int64_t& hundredths) {
  std::size_t dot = text.find('.');
  // For "12.34" the dot is at 2 and the size is 5, so exactly two decimals follow. More than five
  // digits before the dot cannot be a second of the day, whose last is 86399.
  if (dot == std::string_view::npos || dot == 0 || dot > 5 || text.size() != dot + 3) return false;
  std::int64_t seconds = 0, fraction = 0;
  if (!ParseCount(text.substr(0, dot), seconds) || !ParseCount(text.substr(dot + 1), fraction)) return false;
  hundredths = seconds * 100 + fraction;
  return hundredths < kHundredthsPerDay;
}

std::string TooMany(std::int64_t count, const char* what) {
  std::string text = std::to_string(count);
  text += ' ';
  text += what;
  text += ", more than a headless run can make in its ";
  text += std::to_string(kMaxRunSeconds);
  text += " seconds";
  return text;
}

}  // namespace

// The replay is emptied here as well as in Parse, so that a file that cannot be read does not
// leave the previous recording in place.
bool Replay::Load(const std::string& path, std::string& error) {
  *this = Replay{};
  fileName_ = path;
  std::string contents;
  if (!ReadInputFile(path, "recording", contents, error)) return false;
  return Parse(contents, path, error);
}

bool Replay::Parse(std::string_view text, const std::string& path, std::string& error) {
  *this = Replay{};
  fileName_ = path;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // an editor's byte-order mark
  // Room for as many events as the text can hold ("key 0 a" and
  // "clock 0.00" are the shortest lines), so that none is copied as they
  // come: a recording may hold millions.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  keys_.reserve(std::min(lines, text.size() / 8));
  keyStrokes_.reserve(std::min(lines, text.size() / 8));
  clocks_.reserve(std::min(lines, text.size() / 11));

  int lineNumber = 0;
  std::int64_t lastKeyPolls = 0;
  int lastKeyLine = 0;
  std::size_t start = 0;
  bool headerSeen = false;
  while (start < text.size() || !headerSeen) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    // A last line with no line feed was cut off as it was written (the run
    // was killed, the disk was full): "key 12 f1" may have become "key 12 f".
    if (end == text.size() && headerSeen) break;
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& what) {
      error = path + ":" + std::to_string(lineNumber) + ": " + what;
      return false;
    };

    if (!headerSeen) {
      if (line != kRecordingHeader) {
        return fail(std::string("not a recording (the first line must be \"") + kRecordingHeader + "\")");
      }
      headerSeen = true;
      continue;
    }
    std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (hasQuit_) return fail("nothing may follow the quit line (line " + std::to_string(quit_.line) + ")");

    const std::string_view command = words[0];
    if (command == "clock") {
      std::int64_t hundredths = 0;
      if (words.size() != 2 || !ParseClockSeconds(words[1], hundredths)) {
        return fail("clock needs one time of day in seconds with two decimals, 0.00 to 86399.99");
      }
      clocks_.push_back(ClockEvent{static_cast<std::int32_t>(hundredths), lineNumber});
    } else if (command == "key") {
      KeyEvent event;
      std::string key;
      if (words.size() != 3) return fail("key needs a count of keyboard reads and a key name");
      if (!ParseCount(words[1], event.polls)) return fail("key: " + Quoted(words[1]) + " is not a count of keyboard reads");
      if (!ParseKeyName(words[2], key)) return fail("key: unknown key name " + Quoted(words[2]));
      if (event.polls < lastKeyPolls) {
        return fail("key: " + std::to_string(event.polls) + " keyboard reads, fewer than the " +
                    std::to_string(lastKeyPolls) + " of the keystroke on line " + std::to_string(lastKeyLine));
      }
      // Every read before it found nothing but those that took the
      // keystrokes before it.
      if (event.polls > kMaxEmptyReads + static_cast<std::int64_t>(keys_.size())) {
        return fail("key: " + TooMany(event.polls, "keyboard reads"));
      }
      lastKeyPolls = event.polls;
      lastKeyLine = lineNumber;
      event.line = lineNumber;
      keys_.push_back(event);
      keyStrokes_.push_back(key);
    } else if (command == "quit") {
      QuitEvent event;
      if ((words.size() != 3 && words.size() != 4) || !ParseCount(words[1], event.polls) ||
          !ParseCount(words[2], event.waits) || (words.size() == 4 && !ParseCount(words[3], event.rests))) {
        return fail("quit needs the counts of keyboard reads, of waits and of rests");
      }
      if (event.polls < lastKeyPolls) {
        return fail("quit: " + std::to_string(event.polls) + " keyboard reads, fewer than the " +
                    std::to_string(lastKeyPolls) + " of the keystroke on line " + std::to_string(lastKeyLine));
      }
      if (event.polls > kMaxEmptyReads + static_cast<std::int64_t>(keys_.size())) {
        return fail("quit: " + TooMany(event.polls, "keyboard reads"));
      }
      if (event.waits > kMaxWaits) return fail("quit: " + TooMany(event.waits, "waits"));
      event.line = lineNumber;
      quit_ = event;
      hasQuit_ = true;
    } else {
      return fail("unknown command " + Quoted(command) + " (commands: clock, key, quit)");
    }
  }
  return true;
}

// Clock readings go by order alone, one for each call, whatever the count of reads. When none is
// left, hundredths stays as it was.
bool Replay::NextClock(std::int64_t& hundredths) {
  if (nextClock_ >= clocks_.size()) return false;
  hundredths = clocks_[nextClock_++].hundredths;
  return true;
}

// Each keystroke is handed out once: with counts 3, 3 and 7, a call with 5 gives the first two and
// a later call with 7 the third. pollsSeen_ counts the read being made as well, hence the 1, and
// never goes down; Unused compares it with the quit.
KeyList Replay::KeysDue(std::int64_t polls) {
  if (polls + 1 > pollsSeen_) pollsSeen_ = polls + 1;
  KeyList due;
  for (; nextKey_ < keys_.size() && keys_[nextKey_].polls <= polls; ++nextKey_) due.push_back(keyStrokes_[nextKey_]);
  return due;
}

// Before the quit's count of reads nothing is due, and past it everything is. At the same count
// the call decides: after "quit 100 5 4", a wait with 4 rests is due, a sound with 4 is not yet,
// but one with 5 is.
bool Replay::QuitDue(std::int64_t polls, std::int64_t waits, std::int64_t rests, Call call) const {
  if (!hasQuit_) return false;
  if (polls != quit_.polls) return polls > quit_.polls;
  switch (call) {
    case Call::Poll:
      return true;
    case Call::Wait:
      return quit_.rests < 0 ? waits >= quit_.waits : rests >= quit_.rests;
    case Call::Sound:
      // Past the rest the recorded run stopped in, without a wait in it.
      return quit_.rests >= 0 && rests > quit_.rests;
  }
  return false;
}

// The next keystroke goes before the quit, whose count Parse never lets fall below the last
// keystroke's. -1 means that no recorded event is tied to a later read.
std::int64_t Replay::NextPolls() const {
  if (nextKey_ < keys_.size()) return keys_[nextKey_].polls;
  return hasQuit_ ? quit_.polls : -1;
}

// Only the cursors and the count of reads go back; the events stay, so the recording can be played
// again without parsing it.
void Replay::Rewind() {
  nextClock_ = 0;
  nextKey_ = 0;
  pollsSeen_ = 0;
}

// A recording with a quit line is never exhausted, since the quit is what ends its replay.
bool Replay::Exhausted() const { return nextClock_ >= clocks_.size() && nextKey_ >= keys_.size() && !hasQuit_; }

bool Replay::OnlyClocksLeft() const {
  return nextClock_ < clocks_.size() && nextKey_ >= keys_.size() && !hasQuit_;
}

// Names the first thing in the recording that the finished run did not use, or nothing if all was
// used. Lines count from 1, so 0 stands for none left.
std::string Replay::Unused() const {
  int keyLine = 0, clockLine = 0;
  // Keystrokes at or after the quit were cut off by it, in the recorded run
  // as in this one.
  if (nextKey_ < keys_.size() && (!hasQuit_ || keys_[nextKey_].polls < quit_.polls)) keyLine = keys_[nextKey_].line;
  if (nextClock_ < clocks_.size()) clockLine = clocks_[nextClock_].line;
  auto at = [this](int line) { return fileName_ + ":" + std::to_string(line) + ": "; };
  if (keyLine != 0 && (clockLine == 0 || keyLine < clockLine)) return at(keyLine) + "keystroke after the end of the program";
  if (clockLine != 0) return at(clockLine) + "clock reading the program never took";
  // The recorded program was still running where this one has ended.
  if (hasQuit_ && pollsSeen_ < quit_.polls) return at(quit_.line) + "the program ended before this point";
  return "";
}

// The lowest line among the next keystroke, the next clock reading and the quit, or 0 when nothing
// is left. The quit has no cursor, so it counts for as long as the recording is loaded.
int Replay::PendingLine() const {
  int line = 0;
  auto earliest = [&line](int candidate) {
    if (candidate != 0 && (line == 0 || candidate < line)) line = candidate;
  };
  if (nextKey_ < keys_.size()) earliest(keys_[nextKey_].line);
  if (nextClock_ < clocks_.size()) earliest(clocks_[nextClock_].line);
  if (hasQuit_) earliest(quit_.line);
  return line;
}
