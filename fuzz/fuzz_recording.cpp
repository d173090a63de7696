// libFuzzer target: the recording parser and what a replay makes of what it
// took. Whatever the text, it is taken or refused in one clear line; what
// is taken gives keystrokes a keyboard can deliver, clock readings within
// the day, and a message about what the program never took that is as
// clear as the refusals; starting files that read back as they are
// written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/recording/recording.h"
#include "frontends/headless/script.h"
#include "fuzz/message_check.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "fuzz_recording: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Replay replay;
  std::string error;
  if (!replay.Parse(text, "fuzz.rec", error)) {
    CheckMessage("fuzz_recording", error);
    return 0;
  }
  // Past any count a recording may hold.
  constexpr std::int64_t kBeyond = std::int64_t{1} << 50;
  // The first reads take what is due at once; then everything.
  for (std::int64_t polls : {std::int64_t{0}, std::int64_t{1}, kBeyond}) {
    for (const std::string& key : replay.KeysDue(polls)) {
      std::string back;
      if (KeyName(key).empty() || !ParseKeyName(KeyName(key), back) || back != key) {
        Broken("a keystroke no keyboard delivers");
      }
    }
  }
  std::int64_t hundredths = 0;
  while (replay.NextClock(hundredths)) {
    if (hundredths < 0 || hundredths >= kHundredthsPerDay) Broken("a clock reading outside the day");
  }
  // All that can be left is the quit line, which a program that has gone
  // past every count meets.
  if (replay.PendingLine() != 0 && !replay.QuitDue(kBeyond, 0, 0, Replay::Call::Poll)) Broken("something pending that is no quit line");
  if (!replay.Exhausted() && replay.PendingLine() == 0) Broken("not exhausted with nothing pending");
  if (std::string unused = replay.Unused(); !unused.empty()) CheckMessage("fuzz_recording", unused);
  // The starting files, written again, read back as they were.
  const StartingFiles& starting = replay.Starting();
  if (starting.recorded) {
    if (starting.bestScore && (starting.bestScore->empty() || starting.bestScore->size() > kMaxStartingBestScoreBytes)) {
      Broken("a best-score file of no bytes or too many");
    }
    Recorder again;
    again.OpenInMemory(starting);
    Replay back;
    if (!back.Parse(again.Text(), "again.rec", error)) Broken("the starting files as written do not read back");
    if (back.Starting().bestScore != starting.bestScore || back.Starting().pictureSize != starting.pictureSize ||
        back.Starting().pictureSha256 != starting.pictureSha256) {
      Broken("the starting files read back otherwise");
    }
  }
  return 0;
}
