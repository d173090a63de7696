// A host for unit tests: the virtual clock, keystrokes scheduled at given
// moments, and a record of what the speaker was given.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frontends/common/clocks/virtual_clock.h"
#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/screen_image.h"

class TestHost : public VirtualClockHost {
 public:
  std::deque<std::pair<Ticks, std::string>> keys;  // delivered once now >= first
  std::vector<std::pair<Ticks, SpeakerItem>> queued;
  std::vector<Ticks> stops;
  long emptyReads = 0;
  long emptyReadLimit = 50'000'000;  // a test that never types would spin forever
  int presents = 0;
  bool answerFatalReport = true;

  void KeyAt(Ticks moment, std::string key) { keys.emplace_back(moment, std::move(key)); }
  void Key(std::string key) { KeyAt(now, std::move(key)); }

  void WaitUntil(Ticks moment, KeySink& typeAhead) override {
    VirtualClockHost::WaitUntil(moment, typeAhead);
    Deliver(typeAhead);
  }
  void PollKeyboard(KeySink& typeAhead) override { Deliver(typeAhead); }
  void KeyboardEmpty(KeySink& typeAhead) override {
    VirtualClockHost::KeyboardEmpty(typeAhead);
    // The fatal error report waits for one key: answer it.
    if (answerFatalReport && FatalErrorShown()) typeAhead.Enter(" ");
    if (++emptyReads > emptyReadLimit) throw std::runtime_error("the program waits for a key that never comes");
  }
  void Present() override { ++presents; }
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override { queued.emplace_back(start, item); }
  void SpeakerStopped(Ticks moment) override { stops.push_back(moment); }

 private:
  void Deliver(KeySink& typeAhead) {
    while (!keys.empty() && keys.front().first <= now) {
      typeAhead.Enter(keys.front().second);
      keys.pop_front();
    }
  }
};

// Row `row` (1-based) of the screen as text, trailing blanks removed.
inline std::string ScreenRow(int row) {
  const std::string text = ScreenText(display);
  std::size_t start = 0;
  for (int r = 1; r < row; ++r) start = text.find('\n', start) + 1;
  std::string line = text.substr(start, text.find('\n', start) - start);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Every test starts on a PC as the program finds it, with a fresh TestHost.
class PlatformTest : public ::testing::Test {
 protected:
  TestHost host;
  void SetUp() override {
    SetHost(&host);
    ResetPlatform();
  }
  void TearDown() override {
    ResetPlatform();
    SetHost(nullptr);
  }
};

// A PlatformTest whose program files live in a fresh directory of its own,
// removed afterwards (also when a test took its permissions away).
class FilesDirectoryTest : public PlatformTest {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    PlatformTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    SetFilesDirectory(dir.string());
  }
  void TearDown() override {
    PlatformTest::TearDown();
    SetFilesDirectory("");
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(dir, ignored);
  }

  void Make(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  std::string Contents(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// Runs `body` and expects it to end the program through the fatal error
// report with `message` on the screen; returns the exit status.
#define EXPECT_PROGRAM_EXIT(body, expectedStatus)                \
  do {                                                           \
    int qxStatus_ = -1;                                          \
    try {                                                        \
      body;                                                      \
    } catch (const ProgramExit& e) {                             \
      qxStatus_ = e.status;                                      \
    }                                                            \
    EXPECT_EQ(qxStatus_, expectedStatus) << "for " #body;        \
  } while (0)

// Runs `body`, which must end in the fatal error report; answers the
// report's "Hit any key" and returns its message ("" if none was shown).
inline std::string FatalMessageOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
    return FatalErrorMessage();
  }
  return "";
}
