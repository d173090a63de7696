// libFuzzer target: the whole title picture reader and its decoder, fed a
// file from memory each run. The input lives in an anonymous memory file
// that ShowEfxImage opens by its /proc name, so the reader goes through the
// same file services as with a file on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/efx_image.h"
#include "platform/fatal.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "frontends/common/clocks/virtual_clock.h"

namespace {

// Virtual time that moves only when the program waits, and a player who
// answers the fatal error report's "Hit any key" at once.
class FuzzHost : public VirtualClockHost {
 public:
  void KeyboardEmpty(KeySink& keys) override {
    VirtualClockHost::KeyboardEmpty(keys);
    if (FatalErrorShown()) {
      keys.Enter(" ");
    } else {
      // Nothing else in the reader waits for a key: a wait here would hang.
      std::fputs("fuzz_efx_image: the reader waits for a key\n", stderr);
      std::abort();
    }
  }
};

FuzzHost host;
int memoryFile = -1;
std::string memoryFileName;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (memoryFile < 0) {
    memoryFile = memfd_create("efx", MFD_CLOEXEC);
    if (memoryFile < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    // The reader adds ".efx" to a name without a dot; "/./" keeps the name
    // as it is.
    memoryFileName = "/proc/self/fd/./" + std::to_string(memoryFile);
    SetHost(&host);
  }
  if (ftruncate(memoryFile, 0) != 0 ||
      (size > 0 && pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size))) {
    std::perror("writing the memory file");
    std::abort();
  }
  ResetPlatform();
  host.now = 0;
  std::string name = memoryFileName;  // an absolute name is used as it stands
  try {
    ShowEfxImage(name);
  } catch (const ProgramExit&) {
    // A refused file or the fatal report: both end the program, which is a
    // defined outcome.
  }
  return 0;
}
