#include "frontends/common/recording/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "frontends/common/files/output_file.h"
#include "frontends/common/keys/keys.h"
#include "frontends/common/recording/sha256.h"

namespace {

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Recorder::Recorder() : clock_(SteadyMilliseconds) {}

Recorder::~Recorder() {
  if (file_ != nullptr) {
    Flush();
    std::fclose(file_);
  }
}

namespace {

}  // namespace

void Recorder::Begin(const StartingFiles& starting) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  open_ = true;
  failed_ = false;
  failure_.clear();
  entered_.clear();
  text_.clear();
  written_ = 0;
  Write(kRecordingHeader);
  Write(starting.bestScore ? "best-score " + HexOfBytes(*starting.bestScore) : std::string("best-score none"));
  Write(starting.pictureSize ? "picture " + std::to_string(*starting.pictureSize) + " " + starting.pictureSha256
                             : std::string("picture none"));
  startingSize_ = text_.size();
}

void Recorder::OpenInMemory(const StartingFiles& starting) {
  Begin(starting);
  path_.clear();
  written_ = text_.size();
}

bool Recorder::Open(const std::string& path, const StartingFiles& starting, std::string& error) {
  Begin(starting);
  open_ = false;
  if (!OpenFile(path, error)) return false;
  open_ = true;
  path_ = path;
  written_ = text_.size();
  lastFlush_ = clock_();
  return true;
}

bool Recorder::Restart(std::string& error) {
  if (!open_) return true;
  text_.resize(startingSize_);
  entered_.clear();
  written_ = text_.size();
  failed_ = false;
  failure_.clear();
  if (path_.empty() || held_) return true;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!OpenFile(path_, error)) {
    open_ = false;
    return false;
  }
  lastFlush_ = clock_();
  return true;
}

void Recorder::Hold() {
  if (!open_) return;
  Flush();
  held_ = text_;
}

void Recorder::Release() {
  if (!held_) return;
  held_.reset();
  written_ = text_.size();
  lastFlush_ = clock_();
  if (path_.empty() || failed_) return;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::string error;
  if (!OpenFile(path_, error)) {
    // Said when the recording is closed; the file still holds the game as
    // it was played up to the rewind.
    failed_ = true;
    failure_ = error.substr(std::string("cannot write " + path_ + ": ").size());
  }
}

bool Recorder::OpenFile(const std::string& path, std::string& error) {
  std::string reason;
  // The first lines are in the file before it takes the name: a run that
  // is stopped at once still leaves a recording.
  const int fd = OpenOutputStream(path, reason, text_);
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
  // The lines gather in text_ and go down whole, each batch in one write.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  return true;
}

void Recorder::Write(std::string_view line) {
  if (!open_ || failed_) return;
  if (text_.size() + line.size() + 1 > kMaxTextBytes) {
    // A replay would not read it.
    failed_ = true;
    failure_ = "the recording grew past " + std::to_string(kMaxTextBytes / (1024 * 1024)) + " MB, the most a replay reads";
    return;
  }
  text_.append(line);
  text_ += '\n';
}

void Recorder::Flush() {
  lastFlush_ = clock_();
  if (held_) written_ = text_.size();  // the file stands as the game was played
  if (file_ == nullptr || written_ >= text_.size()) return;
  const std::size_t size = text_.size() - written_;
  if (!failed_ && std::fwrite(text_.data() + written_, 1, size, file_) != size) {
    failed_ = true;
    failure_ = std::strerror(errno);
  }
  written_ = text_.size();
}

void Recorder::FlushWhenDue() {
  if (file_ == nullptr || written_ >= text_.size()) return;
  if (text_.size() - written_ >= kFlushBytes || clock_() - lastFlush_ >= kFlushMilliseconds) Flush();
}

void Recorder::Clock(std::int64_t hundredths) {
  char text[48];
  std::snprintf(text, sizeof text, "clock %" PRId64 ".%02" PRId64, hundredths / 100, hundredths % 100);
  Write(text);
  FlushWhenDue();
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
  std::string line = "key ";
  line += std::to_string(polls);
  line += ' ';
  line += name;
  Write(line);
}

void Recorder::KeyEntered(const std::string& key) { entered_.push_back(key); }

void Recorder::Polling(std::int64_t polls, int typeAhead) {
  if (!entered_.empty()) {
    // Nothing takes keys out between two polls but ClearTypeAhead, which
    // takes them all: the keys still there are the last ones that entered.
    std::size_t kept = std::min(entered_.size(), static_cast<std::size_t>(typeAhead));
    for (std::size_t i = entered_.size() - kept; i < entered_.size(); ++i) Key(polls, entered_[i]);
    entered_.clear();
  }
  // A keyboard read follows the program's rests (a frame's wait, a busy
  // poll's sleep): lines go down there, not as each is written.
  FlushWhenDue();
}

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
  if (!open_) return true;
  open_ = false;
  entered_.clear();  // never seen by the program
  if (held_) {
    // Stopped while a rewound game was being watched again: the recording
    // is the game as it was played, which the file already holds.
    text_ = std::move(*held_);
    held_.reset();
    written_ = text_.size();
  }
  if (file_ == nullptr) {
    if (!failed_) return true;
    error = "cannot keep the recording: " + failure_;
    return false;
  }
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
