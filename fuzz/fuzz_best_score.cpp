// libFuzzer target: the best-score file as the game reads it. Each input is
// written as TazelDat.tzl in a scratch directory; the score is read from
// bytes 16 to 25 through the number reader, the record's bytes as they
// stand, and the best-player display prints them on the screen. A foreign
// file is the player's own business: whatever it holds must be read
// without a crash, a sanitizer report or a hang.
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/host.h"
#include "platform/numbers.h"
#include "platform/platform.h"
#include "scores/best_player.h"
#include "scores/best_score_file.h"
#include "frontends/common/clocks/virtual_clock.h"

namespace {

// Virtual time, and a player who presses a key whenever the program waits
// for one (the display's own wait, or the fatal error report's).
class FuzzHost : public VirtualClockHost {
 public:
  void KeyboardEmpty(KeySink& keys) override {
    VirtualClockHost::KeyboardEmpty(keys);
    keys.Enter(" ");
  }
};

FuzzHost host;
std::string directory;
std::string filePath;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "fuzz_best_score: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (directory.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qx_fuzz_best_score_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    directory = pattern;
    filePath = directory + "/TazelDat.tzl";
    // The folder is ours: gone with the run, not left in /tmp.
    std::atexit([] {
      std::remove(filePath.c_str());
      ::rmdir(directory.c_str());
    });
    SetHost(&host);
  }
  std::FILE* file = std::fopen(filePath.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::perror("writing TazelDat.tzl");
    std::abort();
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ResetPlatform();
  host.now = 0;
  SetFilesDirectory(directory);
  try {
    OpenBestScoreFile();
    const float score = ReadBestScore();
    if (std::isnan(score)) Broken("a score that is not a number");
    std::string record = ReadBestRecordText();
    std::string expected = bytes.substr(0, kRecordTextLength);
    expected.resize(kRecordTextLength, '\0');  // past the end the file reads as zero bytes
    if (record != expected) Broken("the record's bytes are not the file's");
    CloseFile(kAllFiles);
    ShowBestPlayer();
  } catch (const ProgramExit&) {
    // The fatal error report ends the program: a defined outcome.
  }
  // The number reader on its own, on all of the input.
  if (std::isnan(TextNumber(bytes))) Broken("a number that is not a number");
  return 0;
}
