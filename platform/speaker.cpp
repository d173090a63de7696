#include "platform/speaker.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/fatal.h"
#include "platform/keyboard.h"

SpeakerPlayer speaker;
TuneState tuneState;

namespace {
std::int64_t restsPassed = 0;
}  // namespace

std::int64_t RestsPassed() { return restsPassed; }
void PassRest() { ++restsPassed; }

// --- The player ---------------------------------------------------------
// The player is kept as a timeline: every item knows when it starts and
// ends, so its state at any moment follows from the clock alone, exactly
// and the same in virtual and in real time.

void SpeakerPlayer::DropFinished(Ticks now) {
  auto done = std::find_if(entries_.begin(), entries_.end(), [now](const Entry& e) { return e.end > now; });
  entries_.erase(entries_.begin(), done);
}

Ticks SpeakerPlayer::Queue(Ticks now, const SpeakerItem& item, bool counted) {
  DropFinished(now);
  Entry entry{item, counted, entries_.empty() ? now : entries_.back().end, 0};
  entry.end = item.EndFrom(entry.start);
  entries_.push_back(entry);
  return entry.start;
}

Ticks SpeakerPlayer::NotBusyAt(Ticks now) {
  DropFinished(now);
  // Walk the timeline. While item i plays, the busy count is the item being
  // played (whatever it is) plus the counted items waiting behind it. The
  // player stops being busy in the first item with no counted item behind
  // it, once that item has fewer than two periods left.
  auto countedAfter = static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.counted; }));
  for (const Entry& e : entries_) {
    if (e.counted) --countedAfter;
    if (countedAfter == 0) {
      Ticks t = std::max({now, e.start, e.end - kTicksPerPeriod});
      if (t < e.end) return t;
    }
  }
  return entries_.empty() ? now : std::max(now, entries_.back().end);
}

bool SpeakerPlayer::Busy(Ticks now) { return NotBusyAt(now) > now; }

int SpeakerPlayer::Waiting(Ticks now) {
  DropFinished(now);
  return entries_.empty() ? 0 : static_cast<int>(entries_.size()) - 1;
}

Ticks SpeakerPlayer::CurrentEnd(Ticks now) {
  DropFinished(now);
  return entries_.empty() ? now : entries_.front().end;
}

bool SpeakerPlayer::Running(Ticks now) {
  DropFinished(now);
  return !entries_.empty();
}

void SpeakerPlayer::Stop() {
  entries_.clear();
}

void ResetSpeaker() {
  speaker.Stop();
  tuneState = TuneState{};
  restsPassed = 0;
}

namespace {

int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

void WaitWhileBusy(Host& host) {
  for (;;) {
    Ticks ready = speaker.NotBusyAt(host.Now());
    if (ready <= host.Now()) break;
    host.Present();
    host.WaitUntil(ready, TypeAhead());
  }
  PassRest();
}

void QueueItem(Host& host, int frequency, int periods, bool counted) {
  const SpeakerItem item{frequency, periods, TimerDivisor(frequency)};
  Ticks start = speaker.Queue(host.Now(), item, counted);
  host.SpeakerQueued(start, item);
}

// Units of 1/400 s (nominal) become k + k div 2 periods, at most 65,535.
int UnitsToPeriods(int units) { return std::min(units + units / 2, SpeakerPlayer::kMaxPeriods); }

}  // namespace

void SilenceSpeaker() {
  Host& host = CurrentHost();
  speaker.Stop();
  host.SpeakerStopped(host.Now());
}

void Pause(float ticks) {
  Host& host = CurrentHost();
  if (ticks < 0 || std::nearbyint(static_cast<double>(ticks)) > 65535) FatalError("Illegal function call", Site::Pause);
  if (ticks == 0) {
    SilenceSpeaker();
    return;
  }
  int n = std::min(RoundHalfEven(static_cast<double>(ticks) * 22), SpeakerPlayer::kMaxPeriods);
  if (n == 0) return;
  WaitWhileBusy(host);
  QueueItem(host, 0, std::min(n + n / 2, SpeakerPlayer::kMaxPeriods), true);
}

// --- Tunes ----------------------------------------------------------------

int NoteFrequency(int semitone, int octave) {
  static constexpr int kTopOctave[12] = {4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902};
  int divisor = 1 << (6 - octave);
  return (kTopOctave[semitone - 1] + divisor / 2) / divisor;  // halves round up
}

int TimerDivisor(int frequency) {
  if (frequency <= 0) return 0;
  // Rounded to the nearest whole divisor, halves up.
  const int divisor = (kTimerClock + frequency / 2) / frequency;
  return std::clamp(divisor, 1, 65535);
}

namespace {

class TuneReader {
 public:
  explicit TuneReader(const std::string& text) : text_(text) {}

  // The next character that is not a blank or a tab, upper-cased; 0 at the end.
  char Next() {
    SkipBlanks();
    if (pos_ >= text_.size()) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_++])));
  }
  char Peek() {
    SkipBlanks();
    if (pos_ >= text_.size()) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_])));
  }
  // A number that must be there and lie in [low, high].
  int Number(int low, int high) {
    SkipBlanks();
    long value = 0;
    bool any = false;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      value = std::min(value * 10 + (text_[pos_++] - '0'), 1'000'000L);
      any = true;
      SkipBlanks();
    }
    if (!any || value < low || value > high) Fail();
    return static_cast<int>(value);
  }
  [[noreturn]] static void Fail() { FatalError("Illegal function call", Site::PlayTune); }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  const std::string& text_;
  std::size_t pos_ = 0;
};

void PlayNote(Host& host, char letter, TuneReader& reader) {
  // Semitones of C D E F G A B, C = 1.
  static constexpr int kNatural[7] = {10, 12, 1, 3, 5, 6, 8};  // A B C D E F G
  int semitone = kNatural[letter - 'A'];
  char sign = reader.Peek();
  if (sign == '#' || sign == '+') {
    reader.Next();
    if (letter == 'B' || letter == 'E') TuneReader::Fail();
    ++semitone;
  } else if (sign == '-') {
    reader.Next();
    if (letter == 'C' || letter == 'F') TuneReader::Fail();
    --semitone;
  }
  int units = 96000 / (tuneState.tempo * tuneState.noteLength);
  int frequency = NoteFrequency(semitone, tuneState.octave);
  // The queue holds 38 items; a longer tune waits for room.
  auto waitForRoom = [&host] {
    while (speaker.Waiting(host.Now()) >= SpeakerPlayer::kQueueSize) {
      host.Present();
      host.WaitUntil(speaker.CurrentEnd(host.Now()), TypeAhead());
    }
    PassRest();
  };
  waitForRoom();
  QueueItem(host, frequency, UnitsToPeriods(units * 7 / 8), true);
  if (units / 8 != 0) {
    waitForRoom();
    QueueItem(host, 0, UnitsToPeriods(units / 8), false);
  }
}

}  // namespace

void PlayTune(const std::string& tune) {
  Host& host = CurrentHost();
  TuneReader reader(tune);
  for (char command = reader.Next(); command != 0; command = reader.Next()) {
    switch (command) {
      case 'L':
        tuneState.noteLength = reader.Number(1, 64);
        break;
      case 'O':
        tuneState.octave = reader.Number(0, 6);
        break;
      case 'M': {
        char mode = reader.Next();
        if (mode == 'F') {
          tuneState.foreground = true;
        } else if (mode == 'B') {
          tuneState.foreground = false;
        } else {
          TuneReader::Fail();
        }
        break;
      }
      case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
        PlayNote(host, command, reader);
        break;
      default:
        TuneReader::Fail();
    }
  }
  if (tuneState.foreground) WaitWhileBusy(host);
}
