// The headless runner: its script parser, its virtual time, and the real
// binary run on scripts.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/common/screen_files/screen_files.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/headless/script_host.h"
#include "frontends/headless/script.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/screen_image.h"
#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using namespace binary_run;

constexpr Ticks kSecond = kTicksPerSecond;

// --- Script parser ------------------------------------------------------------

TEST(HeadlessScript, SecondsBecomeExactTicks) {
  struct Case {
    const char* text;
    Ticks ticks;
  } cases[] = {
      {"0", 0},
      {"1", kSecond},
      {"2.5", 5 * kSecond / 2},
      {".25", kSecond / 4},
      {"007", 7 * kSecond},
      {"0.00001", kTicksPerTenMicroseconds},
      {"0.01", kTicksPerHundredth},
      {"1.23456", kSecond + 23456 * kTicksPerTenMicroseconds},
      {"0.000001", 119318},        // 119,318.2 ticks, rounded
      {"0.0000015", 178977},       // 178,977.3
      {"0.00000000001", 1},        // 1.193182
      {"10000000", 10'000'000 * kSecond},
  };
  for (const Case& c : cases) {
    Ticks ticks = -1;
    std::string reason;
    EXPECT_TRUE(ParseSeconds(c.text, ticks, reason)) << c.text << ": " << reason;
    EXPECT_EQ(ticks, c.ticks) << c.text;
  }
  for (const char* bad : {"", "-1", "+1", "1e3", ".", "1.2.3", "abc", "1s", "0x10", " 1", "inf",
                          "0.000000000001", "10000000.5", "99999999999999999999"}) {
    Ticks ticks = 0;
    std::string reason;
    EXPECT_FALSE(ParseSeconds(bad, ticks, reason)) << bad;
    EXPECT_FALSE(reason.empty()) << bad;
  }
}

TEST(HeadlessScript, ClockTimes) {
  struct Case {
    const char* text;
    std::int64_t hundredths;
  } cases[] = {
      {"00:00:00.00", 0}, {"12:00:00.00", 4'320'000}, {"23:59:59.99", 8'639'999},
      {"9:05:03.5", ((9 * 60 + 5) * 60 + 3) * 100 + 50}, {"01:02:03", ((1 * 60 + 2) * 60 + 3) * 100},
  };
  for (const Case& c : cases) {
    std::int64_t hundredths = -1;
    EXPECT_TRUE(ParseClockTime(c.text, hundredths)) << c.text;
    EXPECT_EQ(hundredths, c.hundredths) << c.text;
  }
  for (const char* bad : {"", "24:00:00.00", "12:60:00.00", "12:00:60.00", "12:00", "12:00:00.", "12:00:00.123",
                          "123:00:00.00", "12:0:00.00", "-1:00:00.00", "12:00:00,00"}) {
    std::int64_t hundredths = 0;
    EXPECT_FALSE(ParseClockTime(bad, hundredths)) << bad;
  }
}

TEST(HeadlessScript, CommandsGetTheirTimesAndLines) {
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript("clock 23:00:00.00\r\n"
                          "wait 1\r\n"
                          "key a\n"
                          "   # a comment\n"
                          "\n"
                          "wait 0.5\n"
                          "  wait .25  \n"
                          "type  a b \n"
                          "shot out/a b.png  \n"
                          "wait 2\n",
                          "s.txt", script, error))
      << error;
  EXPECT_EQ(script.startHundredths, 23 * 360000);
  using Kind = ScriptCommand::Kind;
  struct Expected {
    Kind kind;
    Ticks time;
    int line;
  } expected[] = {
      {Kind::Wait, kSecond, 2},
      {Kind::Key, kSecond, 3},
      {Kind::Wait, 3 * kSecond / 2, 6},
      {Kind::Wait, 7 * kSecond / 4, 7},
      {Kind::Type, 7 * kSecond / 4, 8},
      {Kind::Shot, 7 * kSecond / 4, 9},
      {Kind::Wait, 15 * kSecond / 4, 10},  // the run goes on until the last wait is over
  };
  ASSERT_EQ(script.commands.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(script.commands[i].kind, expected[i].kind) << i;
    EXPECT_EQ(script.commands[i].time, expected[i].time) << i;
    EXPECT_EQ(script.commands[i].line, expected[i].line) << i;
  }
  EXPECT_EQ(script.commands[1].keys, std::vector<std::string>{"a"});
  // Everything after the first blank is typed, blanks included.
  EXPECT_EQ(script.commands[4].keys, (std::vector<std::string>{" ", "a", " ", "b", " "}));
  EXPECT_EQ(script.commands[5].file, "out/a b.png");
}

TEST(HeadlessScript, ErrorsNameFileAndLine) {
  struct Case {
    const char* script;
    const char* prefix;
  } cases[] = {
      {"wait 1\nwiat 1\n", "s.txt:2: unknown command"},
      {"key\n", "s.txt:1: key needs"},
      {"key a b\n", "s.txt:1: key takes one"},
      {"key F13\n", "s.txt:1: unknown key name \"F13\""},
      {"wait\n", "s.txt:1: wait needs"},
      {"\n\nwait -2\n", "s.txt:3: wait: "},
      {"wait 9999999\nwait 2\n", "s.txt:2: the script runs longer"},
      {"wait 1\nclock 10:00:00.00\n", "s.txt:2: clock must be the first command"},
      {"clock 10:00\n", "s.txt:1: clock: "},
      {"type\n", "s.txt:1: type needs"},
      {"type \n", "s.txt:1: type needs"},
      {"type a\x01\n", "s.txt:1: type: no key types"},
      {"shot\n", "s.txt:1: shot needs"},
      {"text   \n", "s.txt:1: text needs"},
      {"# nothing\n\n", "s.txt: the script has no commands"},
      {"clock 10:00:00.00\n", "s.txt: the script has no commands"},
  };
  for (const Case& c : cases) {
    Script script;
    std::string error;
    EXPECT_FALSE(ParseScript(c.script, "s.txt", script, error)) << c.script;
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << "got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// --- Virtual time ---------------------------------------------------------------

// The script's host as a run has it: inside the recording layer, which
// ends the run for good once it is over.
class HeadlessHostTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScriptHost> script;
  std::unique_ptr<RecordingLayer> host;
  void Start(const std::string& text) {
    Script parsed;
    std::string error;
    ASSERT_TRUE(ParseScript(text, "s.txt", parsed, error)) << error;
    host.reset();
    script = std::make_unique<ScriptHost>(std::move(parsed));
    host = std::make_unique<RecordingLayer>(*script, nullptr, nullptr, RecordingLayer::WhenReplayEnds::StopTheRun);
    SetHost(host.get());
    ResetPlatform();
  }
  void TearDown() override {
    ResetPlatform();
    SetHost(nullptr);
    host.reset();
  }
  // Runs `body`, which must end the run; returns the exit status.
  template <typename Body>
  int StatusOf(Body body) {
    try {
      body();
    } catch (const ProgramExit& exit) {
      return exit.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }
};

TEST_F(HeadlessHostTest, CommandsFallDueAtWaitsAndReads) {
  Start("key a\nwait 1\nkey b\nwait 1\n");
  EXPECT_EQ(TypeAheadCount(), 0);  // nothing happens before the program looks
  EXPECT_EQ(ReadKey(), "a");       // a key due now is seen by the read that finds it
  host->WaitUntil(kSecond / 2, TypeAhead());
  EXPECT_EQ(host->Now(), kSecond / 2);
  EXPECT_EQ(TypeAheadCount(), 0);
  host->WaitUntil(3 * kSecond / 2, TypeAhead());  // b falls due inside the wait
  EXPECT_EQ(host->Now(), 3 * kSecond / 2);
  EXPECT_EQ(TypeAheadCount(), 1);
  host->WaitUntil(kSecond, TypeAhead());  // never backwards
  EXPECT_EQ(host->Now(), 3 * kSecond / 2);
  host->KeyboardEmpty(TypeAhead());
  EXPECT_EQ(host->Now(), 3 * kSecond / 2 + kTicksPerTenMicroseconds);
  EXPECT_EQ(script->CommandsLeft(), 1);
  // The last wait ends the run at its own end, not at the end of the wait
  // that reaches it.
  EXPECT_EQ(StatusOf([&] { host->WaitUntil(5 * kSecond, TypeAhead()); }), 0);
  EXPECT_EQ(host->Now(), 2 * kSecond);
  EXPECT_EQ(script->CommandsLeft(), 0);
  // Once over, the run cannot be spun on.
  EXPECT_EQ(StatusOf([&] { host->KeyboardEmpty(TypeAhead()); }), 0);
}

TEST_F(HeadlessHostTest, BusyPollingReachesAKeyExactlyOnTime) {
  Start("wait 1\nkey x\nwait 1\n");
  std::string key;
  while ((key = ReadKey()).empty()) {
  }
  EXPECT_EQ(key, "x");
  EXPECT_EQ(host->Now(), kSecond);  // 100,000 empty reads of 10 us
}

TEST_F(HeadlessHostTest, ClockStartsWhereTheScriptSaysAndWraps) {
  Start("clock 23:59:59.98\nwait 1\n");
  EXPECT_EQ(host->TimeOfDay(0), 8'639'998);
  EXPECT_EQ(host->TimeOfDay(kTicksPerHundredth - 1), 8'639'998);  // whole hundredths, rounded down
  EXPECT_EQ(host->TimeOfDay(kTicksPerHundredth), 8'639'999);
  EXPECT_EQ(host->TimeOfDay(2 * kTicksPerHundredth), 0);
  EXPECT_FLOAT_EQ(Clock(), 86399.98f);

  Start("wait 0.5\n");
  EXPECT_EQ(host->TimeOfDay(kSecond / 2), 12 * 360000 + 50);  // 12:00:00.50 by default
}

TEST_F(HeadlessHostTest, TheRunEndsWithStatusOneAfterAFatalReport) {
  Start("wait 2\n");
  // The report waits for a key that never comes; the script's end ends it.
  EXPECT_EQ(StatusOf([] { FatalError("Overflow", Site::Conversion); }), 1);
  EXPECT_EQ(host->Now(), 2 * kSecond);
}

TEST_F(HeadlessHostTest, KeysTypedIntoAFullBufferAreDroppedAndReported) {
  Start("type abcdefghijklmnopqrst\nwait 1\n");
  testing::internal::CaptureStderr();
  host->PollKeyboard(TypeAhead());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TypeAheadCount(), kTypeAheadSize);
  EXPECT_EQ(err, "s.txt:1: the type-ahead buffer was full; 5 keystrokes dropped\n");
  EXPECT_EQ(ReadKey(), "a");
}

// --- The binary -----------------------------------------------------------------

// The title picture as giflib decodes it: the reference for what the
// program shows.
struct Gif {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<GifColorType> colours;
};

Gif DecodeGif(const fs::path& path) {
  Gif result;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return result;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && gif->SColorMap != nullptr) {
    result.width = gif->SavedImages[0].ImageDesc.Width;
    result.height = gif->SavedImages[0].ImageDesc.Height;
    result.pixels.assign(gif->SavedImages[0].RasterBits,
                         gif->SavedImages[0].RasterBits + result.width * result.height);
    result.colours.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
  }
  DGifCloseFile(gif, &error);
  return result;
}

TEST(HeadlessBinary, TheTitleShotIsThePicturesOwnPixels) {
  TempDir dir;
  InstallTitle(dir);
  RunResult run = RunScript(dir, "wait 1\nshot title.png\nkey space\nwait 0.5\n",
                            "--end-shot end.png --end-text end.txt");
  EXPECT_EQ(run.status, 0);

  Gif picture = DecodeGif(dir.run() / "Tazels.efx");
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 200);
  ASSERT_EQ(picture.colours.size(), 256u);
  Png title = ReadPng(dir.run() / "title.png");
  ASSERT_TRUE(title.ok);
  EXPECT_EQ(title.width, 320u);
  EXPECT_EQ(title.height, 200u);
  EXPECT_EQ(title.bitDepth, 8);
  EXPECT_EQ(title.colourType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(title.pixels, picture.pixels);
  ASSERT_EQ(title.palette.size(), 256u);
  for (int i = 0; i < 256; ++i) {  // the colour registers hold 6 bits of each 8
    const GifColorType& c = picture.colours[static_cast<std::size_t>(i)];
    ExpectColour(title.palette[static_cast<std::size_t>(i)], Widen6(c.Red >> 2), Widen6(c.Green >> 2),
                 Widen6(c.Blue >> 2), i);
  }

  // The key clears the screen and restores the default colours; the
  // calibration draws only its message (rows 0-7) and its bar (rows 11-15).
  Png end = ReadPng(dir.run() / "end.png");
  ASSERT_TRUE(end.ok);
  ASSERT_EQ(end.pixels.size(), 320u * 200u);
  for (std::size_t y = 0; y < 200; ++y) {
    if (y < 8 || (y >= 11 && y <= 15)) continue;
    for (std::size_t x = 0; x < 320; ++x) ASSERT_EQ(end.pixels[y * 320 + x], 0) << x << "," << y;
  }
  ExpectColour(end.palette[6], 170, 85, 0, 6);  // 6-bit (42, 21, 0) widened as v * 4 + v div 16
  ExpectColour(end.palette[15], 255, 255, 255, 15);
}

// A fatal error report reaches the terminal as one line, whether the
// player answered it or the script ended while it waited.
TEST(HeadlessBinary, AFatalReportIsSaidOnStandardErrorToo) {
  const std::string report = "quandelmorix: Illegal function call in module QUANDEL at address 0000:0400";
  const struct {
    const char* script;
    std::vector<std::string> said;
  } cases[] = {
      {"wait 1\nkey space\nwait 1\n", {report, "quandelmorix: 1 script command was left when the program ended"}},
      {"wait 0.2\n", {report}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    // The picture's data ends before its end code.
    std::string picture = ReadWhole(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx");
    WriteWhole(dir.run() / "Tazels.efx", picture.substr(0, 2000));
    RunResult run = RunScript(dir, c.script);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines, c.said);
  }
}

// Without its picture the program ends at once with the reader's message,
// in the text mode it started in, and leaves the file it created.
TEST(HeadlessBinary, AMissingTitlePictureEndsTheProgramInTextMode) {
  TempDir dir;
  RunResult run = RunScript(dir, "wait 1\nshot late.png\n", "--end-shot end.png --end-text end.txt");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.errLines.size(), 2u);
  EXPECT_EQ(run.errLines[0], "quandelmorix: Unknown extension type.");
  EXPECT_NE(run.errLines[1].find("2 script commands were left"), std::string::npos) << run.errLines[1];
  EXPECT_FALSE(fs::exists(dir.run() / "late.png"));
  std::vector<std::string> text = Lines(ReadWhole(dir.run() / "end.txt"));
  ASSERT_EQ(text.size(), 25u);
  EXPECT_EQ(text[0], "Unknown extension type." + std::string(80 - 23, ' '));
  EXPECT_EQ(fs::file_size(dir.run() / "Tazels.efx"), 0u);
  Png end = ReadPng(dir.run() / "end.png");
  ASSERT_TRUE(end.ok);
  EXPECT_EQ(end.width, 640u);  // 80 columns of 8 pixels
  EXPECT_EQ(end.Cell(1, 1), (std::set<int>{0, 7}));  // "U" in light grey on black
}

TEST(HeadlessBinary, MalformedScriptsAreRefusedBeforeTheProgramStarts) {
  struct Case {
    const char* script;
    const char* prefix;
  } cases[] = {
      {"shot early.png\nfoo bar\n", "s.txt:2: unknown command"},
      {"shot early.png\nkey nosuchkey\n", "s.txt:2: unknown key name"},
      {"shot early.png\nkey\n", "s.txt:2: key needs"},
      {"shot early.png\nwait -1\n", "s.txt:2: wait:"},
      {"shot early.png\nwait 1,5\n", "s.txt:2: wait:"},
      {"shot early.png\nclock 10:00:00.00\n", "s.txt:2: clock must be the first"},
      {"clock 25:00:00.00\nshot early.png\n", "s.txt:1: clock:"},
      {"shot early.png\nshot\n", "s.txt:2: shot needs"},
      {"shot early.png\nwait 1\nshot nodir/late.png\n", "s.txt:3: cannot write nodir/late.png: directory nodir does not exist"},
      {"shot early.png\ntext nodir/late.txt\n", "s.txt:2: cannot write nodir/late.txt"},
      {"shot early.png\ntext early.png/x.txt\n", "s.txt:2: cannot write"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult run = RunScript(dir, c.script);
    EXPECT_EQ(run.status, 2) << c.script;
    ASSERT_EQ(run.errLines.size(), 1u) << c.script;
    EXPECT_EQ(run.errLines[0].rfind(c.prefix, 0), 0u) << "got: " << run.errLines[0];
    EXPECT_EQ(FilesIn(dir.run()), std::set<std::string>{"s.txt"}) << c.script;
  }
}

}  // namespace
