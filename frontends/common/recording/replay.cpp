#include "frontends/common/recording/replay.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "frontends/common/clocks/virtual_clock.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/keys/keys.h"
#include "frontends/common/messages/text.h"
#include "frontends/common/recording/sha256.h"
#include "platform/host.h"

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

// The longest best-score line: the most bytes a recording keeps.
constexpr std::size_t kMaxBestScoreLine = sizeof "best-score " - 1 + 2 * kMaxStartingBestScoreBytes;

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}

bool IsBestScoreLine(std::string_view words) { return words.substr(0, 10) == "best-score"; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FromHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0 || hex.size() > 2 * kMaxStartingBestScoreBytes) return false;
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

bool IsSha256(std::string_view hex) {
  return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) { return HexValue(c) >= 0; });
}

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Adds the reads up to the next recorded one to those a replay makes one
// by one (a longer stretch is skipped through): false past the most.
bool WithinReadBudget(std::int64_t gap, std::int64_t& replayed) {
  if (gap <= kSkipReads) replayed += gap;
  return replayed <= kMostReadsReplayed;
}

std::string ReadBudgetText() {
  return "the keyboard reads up to here are more than the " + std::to_string(kMostReadsReplayed) +
         " a replay makes one by one (a stretch of more than " + std::to_string(kSkipReads) +
         " reads without a keystroke is skipped through)";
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

bool Replay::Load(const std::string& path, std::string& error) {
  *this = Replay{};
  fileName_ = path;
  std::string contents;
  if (!ReadInputFile(path, "recording", contents, error)) return false;
  return Parse(contents, path, error);
}

// Parse's steps: the text taken a line at a time, each line read as what
// it is expected or found to be. Each step gives what is wrong with its
// line ("FILE:LINE: " goes before it), or nothing when the line fits.
class Replay::Reader {
 public:
  explicit Reader(Replay& replay) : replay_(replay) {}

  // Room for as many events as the text can hold ("key 0 a" and
  // "clock 0.00" are the shortest lines), so that none is copied as they
  // come: a recording may hold millions.
  void MakeRoom(std::string_view text) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    replay_.keys_.reserve(std::min(lines, text.size() / 8));
    replay_.keyStrokes_.reserve(std::min(lines, text.size() / 8));
    replay_.clocks_.reserve(std::min(lines, text.size() / 11));
  }

  bool Read(std::string_view text, std::string& error);

 private:
  enum class Expecting { FirstLine, BestScore, Picture, Events };
  using WordList = std::vector<std::string_view>;

  std::string At(int line) const { return replay_.fileName_ + ":" + std::to_string(line) + ": "; }
  std::string AfterTheQuit() const {
    return "nothing may follow the quit line (line " + std::to_string(replay_.quit_.line) + ")";
  }

  std::string FirstLine(std::string_view line);
  std::string CutOffLine(std::string_view line);
  std::string Line(std::string_view line);
  std::string BestScoreLine(const WordList& words);
  std::string PictureLine(const WordList& words);
  std::string Event(const WordList& words);
  std::string ClockLine(const WordList& words);
  std::string KeyLine(const WordList& words);
  std::string QuitLine(const WordList& words);
  std::string ReadsUpTo(std::int64_t polls);

  Replay& replay_;
  Expecting expecting_ = Expecting::FirstLine;
  int line_ = 0;
  std::int64_t lastKeyPolls_ = 0;
  int lastKeyLine_ = 0;
  std::int64_t readsReplayed_ = 0;  // one by one, skips aside
};

bool Replay::Reader::Read(std::string_view text, std::string& error) {
  std::size_t start = 0;
  while (start < text.size() || expecting_ == Expecting::FirstLine) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    const bool cutOff = end == text.size() && expecting_ != Expecting::FirstLine;
    start = end + 1;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string wrong =
        cutOff ? CutOffLine(line) : expecting_ == Expecting::FirstLine ? FirstLine(line) : Line(line);
    if (!wrong.empty()) {
      error = At(line_) + wrong;
      return false;
    }
    if (cutOff) {
      --line_;  // the recording ends at the line before
      break;
    }
  }
  if (expecting_ != Expecting::Events) {
    error = At(line_) + "the recording ends before its " +
            (expecting_ == Expecting::BestScore ? "best-score" : "picture") + " line";
    return false;
  }
  return true;
}

std::string Replay::Reader::FirstLine(std::string_view line) {
  if (line == kRecordingHeader) {
    replay_.starting_.recorded = true;
    expecting_ = Expecting::BestScore;
  } else if (line == kRecordingHeaderVersion1) {
    expecting_ = Expecting::Events;
  } else {
    return std::string("not a recording (the first line must be \"") + kRecordingHeader + "\", or \"" +
           kRecordingHeaderVersion1 + "\" for one of an earlier version)";
  }
  return {};
}

// A last line with no line feed was cut off as it was written (the run was
// killed, the disk was full): "key 12 f1" may have become "key 12 f". It
// is left out, and said to be; after the quit line, where a run writes
// nothing, it is as wrong as a whole line.
std::string Replay::Reader::CutOffLine(std::string_view line) {
  const WordList words = Words(line);
  if (words.empty() || words[0][0] == '#') return {};
  if (replay_.hasQuit_) return AfterTheQuit();
  replay_.notice_ = At(line_) + "the last line has no line feed; it is left out, as a line cut off while it was written";
  return {};
}

// A line after the first: a starting file's, an event's, or one skipped.
std::string Replay::Reader::Line(std::string_view line) {
  // The one line that may be long, checked before it is taken apart;
  // the blanks around its words are not its length.
  if (const std::string_view words = Trimmed(line); words.size() > kMaxBestScoreLine && IsBestScoreLine(words)) {
    return "best-score: a line of " + std::to_string(words.size()) + " characters, longer than the " +
           std::to_string(kMaxBestScoreLine) + " of the most bytes a recording keeps (" +
           std::to_string(kMaxStartingBestScoreBytes) + ")";
  }
  const WordList words = Words(line);
  if (words.empty() || words[0][0] == '#') return {};
  if (replay_.hasQuit_) return AfterTheQuit();
  if (expecting_ == Expecting::BestScore) return BestScoreLine(words);
  if (expecting_ == Expecting::Picture) return PictureLine(words);
  return Event(words);
}

std::string Replay::Reader::BestScoreLine(const WordList& words) {
  if (words[0] != "best-score") return "the best-score line must follow the first line";
  if (words.size() != 2) return "best-score needs none or the file's bytes in hex";
  if (words[1] != "none") {
    std::string bytes;
    if (!FromHex(words[1], bytes) || bytes.empty()) {
      return "best-score needs none or the file's bytes in hex (two digits a byte, at most " +
             std::to_string(kMaxStartingBestScoreBytes) + " bytes)";
    }
    replay_.starting_.bestScore = std::move(bytes);
  }
  expecting_ = Expecting::Picture;
  return {};
}

std::string Replay::Reader::PictureLine(const WordList& words) {
  if (words[0] != "picture") return "the picture line must follow the best-score line";
  if (words.size() == 2 && words[1] == "none") {
    expecting_ = Expecting::Events;
    return {};
  }
  std::int64_t size = 0;
  if (words.size() != 3 || !ParseCount(words[1], size) || size == 0 || !IsSha256(words[2])) {
    return "picture needs none, or the title picture's size in bytes and its SHA-256 in 64 hex digits";
  }
  replay_.starting_.pictureSize = size;
  replay_.starting_.pictureSha256 = Lowercase(words[2]);
  expecting_ = Expecting::Events;
  return {};
}

std::string Replay::Reader::Event(const WordList& words) {
  const std::string_view command = words[0];
  if (command == "best-score" || command == "picture") {
    return std::string(command) + (replay_.starting_.recorded
                                       ? ": the starting files are given once, right after the first line"
                                       : ": a recording of version 1 has no starting files");
  }
  if (command == "clock") return ClockLine(words);
  if (command == "key") return KeyLine(words);
  if (command == "quit") return QuitLine(words);
  return "unknown command " + Quoted(command) + " (commands: clock, key, quit)";
}

std::string Replay::Reader::ClockLine(const WordList& words) {
  std::int64_t hundredths = 0;
  if (words.size() != 2 || !ParseClockSeconds(words[1], hundredths)) {
    return "clock needs one time of day in seconds with two decimals, 0.00 to 86399.99";
  }
  replay_.clocks_.push_back(ClockEvent{static_cast<std::int32_t>(hundredths), line_});
  return {};
}

std::string Replay::Reader::KeyLine(const WordList& words) {
  KeyEvent event;
  std::string key;
  if (words.size() != 3) return "key needs a count of keyboard reads and a key name";
  if (!ParseCount(words[1], event.polls)) return "key: " + Quoted(words[1]) + " is not a count of keyboard reads";
  if (!ParseKeyName(words[2], key)) return "key: unknown key name " + Quoted(words[2]);
  if (const std::string wrong = ReadsUpTo(event.polls); !wrong.empty()) return "key: " + wrong;
  lastKeyPolls_ = event.polls;
  lastKeyLine_ = line_;
  event.line = line_;
  replay_.keys_.push_back(event);
  replay_.keyStrokes_.push_back(key);
  return {};
}

std::string Replay::Reader::QuitLine(const WordList& words) {
  QuitEvent event;
  if ((words.size() != 3 && words.size() != 4) || !ParseCount(words[1], event.polls) ||
      !ParseCount(words[2], event.waits) || (words.size() == 4 && !ParseCount(words[3], event.rests))) {
    return "quit needs the counts of keyboard reads, of waits and of rests";
  }
  if (const std::string wrong = ReadsUpTo(event.polls); !wrong.empty()) return "quit: " + wrong;
  if (event.waits > kMaxWaits) return "quit: " + TooMany(event.waits, "waits");
  event.line = line_;
  replay_.quit_ = event;
  replay_.hasQuit_ = true;
  return {};
}

// The keyboard reads up to a keystroke or the quit: no fewer than the
// keystroke's before, no more than a headless run can make, and no more
// one by one than a replay makes.
std::string Replay::Reader::ReadsUpTo(std::int64_t polls) {
  if (polls < lastKeyPolls_) {
    return std::to_string(polls) + " keyboard reads, fewer than the " + std::to_string(lastKeyPolls_) +
           " of the keystroke on line " + std::to_string(lastKeyLine_);
  }
  // Every read before it found nothing but those that took the
  // keystrokes before it.
  if (polls > kMaxEmptyReads + static_cast<std::int64_t>(replay_.keys_.size())) {
    return TooMany(polls, "keyboard reads");
  }
  if (!WithinReadBudget(polls - lastKeyPolls_, readsReplayed_)) return ReadBudgetText();
  return {};
}

bool Replay::Parse(std::string_view text, const std::string& path, std::string& error) {
  *this = Replay{};
  fileName_ = path;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // an editor's byte-order mark
  Reader reader(*this);
  reader.MakeRoom(text);
  return reader.Read(text, error);
}

void Replay::TakeStartingFiles(const StartingFiles& files) {
  starting_ = files;
  starting_.recorded = false;
}

std::string Replay::KeysDropped(int count) {
  if (droppedSaid_) return {};
  droppedSaid_ = true;
  return fileName_ + ": the type-ahead buffer was full; " + std::to_string(count) + " keystroke" +
         (count == 1 ? "" : "s") + " dropped";
}

void Replay::Rewind() {
  nextClock_ = 0;
  nextKey_ = 0;
  pollsSeen_ = 0;
}

bool Replay::NextClock(std::int64_t& hundredths) {
  if (nextClock_ >= clocks_.size()) return false;
  hundredths = clocks_[nextClock_++].hundredths;
  return true;
}

KeyList Replay::KeysDue(std::int64_t polls) {
  if (polls + 1 > pollsSeen_) pollsSeen_ = polls + 1;
  KeyList due;
  for (; nextKey_ < keys_.size() && keys_[nextKey_].polls <= polls; ++nextKey_) due.push_back(keyStrokes_[nextKey_]);
  return due;
}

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

std::int64_t Replay::NextPolls() const {
  if (nextKey_ < keys_.size()) return keys_[nextKey_].polls;
  return hasQuit_ ? quit_.polls : -1;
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

std::string Replay::RunDigest() const {
  // One line a fact, in a form no two different runs share; the clocks and
  // the keys are streams of their own (a clock is taken at the next clock
  // reading, a key at its count of keyboard reads), each in its order.
  Sha256 hash;
  auto add = [&hash](const std::string& line) { hash.Add(line + '\n'); };
  add(starting_.recorded ? "starting recorded" : "starting from the directory");
  add(starting_.bestScore ? "best-score " + HexOfBytes(*starting_.bestScore) : "best-score none");
  add(starting_.pictureSize ? "picture " + std::to_string(*starting_.pictureSize) + " " + starting_.pictureSha256
                            : "picture none");
  for (const ClockEvent& clock : clocks_) add("clock " + std::to_string(clock.hundredths));
  for (std::size_t i = 0; i < keys_.size(); ++i) add("key " + std::to_string(keys_[i].polls) + " " + HexOfBytes(keyStrokes_[i]));
  if (hasQuit_) {
    add("quit " + std::to_string(quit_.polls) + " " + std::to_string(quit_.waits) + " " + std::to_string(quit_.rests));
  }
  return hash.HexDigest();
}
