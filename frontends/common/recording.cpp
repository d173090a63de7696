#include "frontends/common/recording.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "frontends/headless/script.h"
#include "platform/host.h"
#include "platform/keyboard.h"

// --- Recorder ----------------------------------------------------------------

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Recorder::Open(const std::string& path, std::string& error) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  failed_ = false;
  failure_.clear();
  entered_.clear();
  Write(kRecordingHeader);
  return true;
}

void Recorder::Write(const std::string& line) {
  if (file_ == nullptr || failed_) return;
  if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF) {
    failed_ = true;
    failure_ = std::strerror(errno);
  }
}

void Recorder::Clock(std::int64_t hundredths) {
  char text[48];
  std::snprintf(text, sizeof text, "clock %" PRId64 ".%02" PRId64, hundredths / 100, hundredths % 100);
  Write(text);
}

void Recorder::Key(std::int64_t polls, const std::string& key) {
  std::string name = KeyName(key);
  if (name.empty()) {
    // No keyboard delivers such a string; a recording without it would
    // replay another game.
    if (!failed_) failure_ = "a keystroke that cannot be written down";
    failed_ = true;
    return;
  }
  Write("key " + std::to_string(polls) + " " + name);
}

void Recorder::KeyEntered(const std::string& key) { entered_.push_back(key); }

void Recorder::Polling(std::int64_t polls) {
  if (entered_.empty()) return;
  // Nothing takes keys out between two polls but ClearTypeAhead, which
  // takes them all: the keys still there are the last ones that entered.
  std::size_t kept = std::min(entered_.size(), static_cast<std::size_t>(TypeAheadCount()));
  for (std::size_t i = entered_.size() - kept; i < entered_.size(); ++i) Key(polls, entered_[i]);
  entered_.clear();
}

void Recorder::Quit(std::int64_t polls, std::int64_t waits) {
  Write("quit " + std::to_string(polls) + " " + std::to_string(waits));
}

bool Recorder::Close(std::string& error) {
  if (file_ == nullptr) return true;
  entered_.clear();  // never seen by the program
  if (std::fflush(file_) != 0 && !failed_) {
    failed_ = true;
    failure_ = std::strerror(errno);
  }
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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
  if (dot == std::string_view::npos || dot == 0 || dot > 5 || text.size() != dot + 3) return false;
  std::int64_t seconds = 0, fraction = 0;
  if (!ParseCount(text.substr(0, dot), seconds) || !ParseCount(text.substr(dot + 1), fraction)) return false;
  hundredths = seconds * 100 + fraction;
  return hundredths < kHundredthsPerDay;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

}  // namespace

bool Replay::Load(const std::string& path, std::string& error) {
  *this = Replay{};
  fileName_ = path;
  std::string contents;
  if (!ReadInputFile(path, "recording", contents, error)) return false;
  std::string_view text = contents;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // an editor's byte-order mark

  int lineNumber = 0;
  std::int64_t lastKeyPolls = 0;
  int lastKeyLine = 0;
  std::size_t start = 0;
  bool headerSeen = false;
  while (start < text.size() || !headerSeen) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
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

    Event event;
    event.line = lineNumber;
    const std::string_view command = words[0];
    if (command == "clock") {
      if (words.size() != 2 || !ParseClockSeconds(words[1], event.hundredths)) {
        return fail("clock needs one time of day in seconds with two decimals, 0.00 to 86399.99");
      }
      event.kind = Event::Kind::Clock;
      clocks_.push_back(event);
    } else if (command == "key") {
      if (words.size() != 3) return fail("key needs a count of keyboard reads and a key name");
      if (!ParseCount(words[1], event.polls)) return fail("key: " + Quoted(words[1]) + " is not a count of keyboard reads");
      if (!ParseKeyName(words[2], event.key)) return fail("key: unknown key name " + Quoted(words[2]));
      if (event.polls < lastKeyPolls) {
        return fail("key: " + std::to_string(event.polls) + " keyboard reads, fewer than the " +
                    std::to_string(lastKeyPolls) + " of the keystroke on line " + std::to_string(lastKeyLine));
      }
      lastKeyPolls = event.polls;
      lastKeyLine = lineNumber;
      event.kind = Event::Kind::Key;
      keys_.push_back(event);
    } else if (command == "quit") {
      if (words.size() != 3 || !ParseCount(words[1], event.polls) || !ParseCount(words[2], event.waits)) {
        return fail("quit needs the counts of keyboard reads and of waits");
      }
      if (event.polls < lastKeyPolls) {
        return fail("quit: " + std::to_string(event.polls) + " keyboard reads, fewer than the " +
                    std::to_string(lastKeyPolls) + " of the keystroke on line " + std::to_string(lastKeyLine));
      }
      event.kind = Event::Kind::Quit;
      quit_ = event;
      hasQuit_ = true;
    } else {
      return fail("unknown command " + Quoted(command) + " (commands: clock, key, quit)");
    }
  }
  return true;
}

bool Replay::NextClock(std::int64_t& hundredths) {
  if (nextClock_ >= clocks_.size()) return false;
  hundredths = clocks_[nextClock_++].hundredths;
  return true;
}

std::vector<std::string> Replay::KeysDue(std::int64_t polls) {
  if (polls + 1 > pollsSeen_) pollsSeen_ = polls + 1;
  std::vector<std::string> due;
  while (nextKey_ < keys_.size() && keys_[nextKey_].polls <= polls) due.push_back(keys_[nextKey_++].key);
  return due;
}

bool Replay::QuitDue(std::int64_t polls, std::int64_t waits, bool atPoll) const {
  if (!hasQuit_) return false;
  if (polls != quit_.polls) return polls > quit_.polls;
  return atPoll || waits >= quit_.waits;
}

bool Replay::Exhausted() const { return nextClock_ >= clocks_.size() && nextKey_ >= keys_.size() && !hasQuit_; }

bool Replay::OnlyClocksLeft() const {
  return nextClock_ < clocks_.size() && nextKey_ >= keys_.size() && !hasQuit_;
}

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
