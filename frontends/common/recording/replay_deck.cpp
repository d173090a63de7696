#include "frontends/common/recording/replay_deck.h"

#include <algorithm>
#include <cstdio>

#include "frontends/common/keys/key_positions.h"

namespace {

constexpr Ticks kNoTime = -1;
constexpr Ticks kForever = std::numeric_limits<Ticks>::max();

// The keys' places (USB usage numbers, as key_positions.h counts them).
constexpr int kSpace = 0x2C;
constexpr int kMinus = 0x2D;
constexpr int kEqual = 0x2E;
constexpr int kComma = 0x36;
constexpr int kPeriod = 0x37;
constexpr int kHome = 0x4A;
constexpr int kEnd = 0x4D;
constexpr int kKeypadMinus = 0x56;
constexpr int kKeypadPlus = 0x57;

struct KeyCommand {
  int position;
  ReplayDeck::Command command;
};
constexpr KeyCommand kKeys[] = {
    {kSpace, ReplayDeck::Command::PauseOrGo},
    {kMinus, ReplayDeck::Command::Slower},
    {kKeypadMinus, ReplayDeck::Command::Slower},
    {kEqual, ReplayDeck::Command::Faster},
    {kKeypadPlus, ReplayDeck::Command::Faster},
    {key_position::kLeft, ReplayDeck::Command::Back5},
    {key_position::kRight, ReplayDeck::Command::Forward5},
    {key_position::kDown, ReplayDeck::Command::Back30},
    {key_position::kUp, ReplayDeck::Command::Forward30},
    {kHome, ReplayDeck::Command::ToStart},
    {kEnd, ReplayDeck::Command::ToEnd},
    {kComma, ReplayDeck::Command::FrameBack},
    {kPeriod, ReplayDeck::Command::FrameForward},
    {key_position::kEnter, ReplayDeck::Command::TakeOver},
};

}  // namespace

bool ReplayDeck::CommandForKey(int position, Command& command) {
  for (const KeyCommand& key : kKeys) {
    if (key.position == position) {
      command = key.command;
      return true;
    }
  }
  return false;
}

const char* ReplayDeck::KeysText() {
  return "Space pause, -/+ speed, Left/Right 5 s, Down/Up 30 s, Home/End, ,/. frame, Enter take over";
}

void ReplayDeck::Start() {
  mode_ = Mode::Measuring;
  pausedAfter_ = false;
  target_ = Target{kForever, -1};
  ++changes_;
}

void ReplayDeck::StartRewound() {
  rewound_ = true;
  mode_ = Mode::Seeking;
  pausedAfter_ = true;
  target_ = Target{kForever, -1};
  length_ = -1;
  takenOver_ = false;
  ++changes_;
}

bool ReplayDeck::Silent() const {
  return mode_ != Mode::Playing || Speed() == 0 || Speed() > kLoudestSpeed;
}

void ReplayDeck::SeekTarget(Target target, bool pausedAfter) {
  pausedAfter_ = pausedAfter;
  ++changes_;
  const bool back = target.untilChange ? false
                    : target.frame >= 0 ? target.frame < static_cast<std::int64_t>(frames_.size())
                                        : target.time < position_;
  target_ = target;
  mode_ = Mode::Seeking;
  if (back) throw ReplayRestart{};
  // Forward: the run goes on unseen from here. A target already reached
  // (a seek to where it stands) ends at the next frame.
}

void ReplayDeck::SeekTo(Ticks moment) {
  if (mode_ == Mode::Live || mode_ == Mode::Measuring) return;
  moment = std::max<Ticks>(0, moment);
  // A seek never ends the run nor hands it over: to the end or past it,
  // it stands at the end, paused, as End does.
  if (ranOut_ ? moment >= position_ : LengthKnown() && moment >= length_) return Do(Command::ToEnd);
  SeekTarget(Target{moment, -1}, mode_ == Mode::Paused || (mode_ == Mode::Seeking && pausedAfter_));
}

void ReplayDeck::Do(Command command) {
  if (mode_ == Mode::Live || mode_ == Mode::Measuring) return;
  const bool paused = mode_ == Mode::Paused || (mode_ == Mode::Seeking && pausedAfter_);
  const Ticks second = kTicksPerSecond;
  switch (command) {
    case Command::PauseOrGo:
      if (mode_ == Mode::Seeking) {
        pausedAfter_ = !pausedAfter_;
      } else if (mode_ == Mode::Paused && ranOut_) {
        // Nothing of the recording is left: going on is the player's game
        // (a rewound game's goes on from where it was rewound).
        mode_ = Mode::Live;
        takenOver_ = rewound_;
      } else {
        mode_ = mode_ == Mode::Paused ? Mode::Playing : Mode::Paused;
      }
      ++changes_;
      return;
    case Command::Slower:
    case Command::Faster:
      speed_ = std::clamp(speed_ + (command == Command::Faster ? 1 : -1), 0, kSpeedCount - 1);
      ++changes_;
      return;
    case Command::Back5:
      return SeekTo(position_ - 5 * second);
    case Command::Forward5:
      return SeekTo(position_ + 5 * second);
    case Command::Back30:
      return SeekTo(position_ - 30 * second);
    case Command::Forward30:
      return SeekTo(position_ + 30 * second);
    case Command::ToStart:
      return SeekTarget(Target{0, -1}, paused);
    case Command::ToEnd:
      // Until the recording runs out, where the replay stands paused.
      if (ranOut_) return;
      return SeekTarget(Target{kForever, -1}, true);
    case Command::FrameBack:
    case Command::FrameForward: {
      if (!paused || mode_ == Mode::Seeking) return;
      // A frame is a wait after which the screen differs: a rest between
      // two notes of a tune shows nothing new.
      const std::int64_t here = static_cast<std::int64_t>(frames_.size()) - 1;
      if (command == Command::FrameForward) {
        if (ranOut_) return;
        Target next{kNoTime, -1, true, here >= 0 ? frames_.back().changes : 0};
        return SeekTarget(next, true);
      }
      if (here < 0) return;
      std::int64_t wanted = here;
      while (wanted >= 0 && frames_[static_cast<std::size_t>(wanted)].changes == frames_.back().changes) --wanted;
      if (wanted < 0) return;
      return SeekTarget(Target{kNoTime, wanted}, true);
    }
    case Command::TakeOver:
      mode_ = Mode::Live;
      takenOver_ = true;
      ++changes_;
      return;
  }
}

bool ReplayDeck::Reached(Ticks now, bool atFrame) const {
  if (target_.untilChange) return atFrame && frames_.back().changes != target_.changes;
  if (target_.frame >= 0) return atFrame && static_cast<std::int64_t>(frames_.size()) - 1 >= target_.frame;
  return target_.time != kForever && now >= target_.time;
}

void ReplayDeck::Arrive() {
  mode_ = pausedAfter_ ? Mode::Paused : Mode::Playing;
  target_ = Target{};
  ++changes_;
}

bool ReplayDeck::FrameAt(Ticks now, std::uint64_t displayChanges) {
  position_ = now;
  frames_.push_back(Frame{now, displayChanges});
  if (mode_ != Mode::Seeking || !Reached(now, true)) return false;
  Arrive();
  return true;
}

bool ReplayDeck::ReadAt(Ticks now) {
  position_ = now;
  if (mode_ != Mode::Seeking || !Reached(now, false)) return false;
  Arrive();
  return true;
}

bool ReplayDeck::EndAt(Ticks now) {
  position_ = now;
  ranOut_ = true;
  switch (mode_) {
    case Mode::Measuring:
      length_ = now;
      ranOut_ = false;
      target_ = Target{0, -1};
      mode_ = Mode::Seeking;
      pausedAfter_ = false;
      ++changes_;
      return true;
    case Mode::Seeking:
      // A replay of the live game ends where it was rewound.
      if (!LengthKnown()) length_ = now;
      // A seek that was to play on from a moment the recording ends at (a
      // recording that ends before its first frame) ends as playing does.
      if (!pausedAfter_ && Reached(now, false)) {
        target_ = Target{};
        mode_ = Mode::Playing;
        return EndAt(now);
      }
      Arrive();
      mode_ = Mode::Paused;
      return false;
    case Mode::Playing:
      // Played to its end: the keyboard is the player's, as a replay always
      // handed over; a rewound game goes on from where it was rewound.
      mode_ = Mode::Live;
      takenOver_ = rewound_;
      ++changes_;
      return false;
    case Mode::Paused:
    case Mode::Live:
      return false;
  }
  return false;
}

void ReplayDeck::Restarted() {
  ++changes_;
  frames_.clear();
  position_ = 0;
  ranOut_ = false;
  now = 0;
}

std::int64_t ReplayDeck::SkippableReads() const {
  if (!Unseen()) return 0;
  if (target_.untilChange || target_.frame >= 0 || target_.time == kForever) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return target_.time > now ? (target_.time - now - 1) / kTicksPerTenMicroseconds : 0;
}

std::string ReplayDeck::TimeText(Ticks moment) {
  const std::int64_t hundredths = std::max<Ticks>(0, moment) / kTicksPerHundredth;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
  return text;
}

std::string ReplayDeck::StripText() const {
  std::string line = TimeText(position_);
  if (LengthKnown()) line += " / " + TimeText(length_);
  line += "  ";
  if (mode_ == Mode::Paused) {
    line += ranOut_ ? "end" : "paused";
  } else if (mode_ == Mode::Seeking || mode_ == Mode::Measuring) {
    line += "seeking";
  } else if (Speed() == 0) {
    line += "fastest";
  } else if (Speed() < 1) {
    line += Speed() == 0.25 ? "1/4x" : "1/2x";
  } else {
    line += std::to_string(static_cast<int>(Speed())) + "x";
  }
  line += "  ";
  line += KeysText();
  return line;
}
