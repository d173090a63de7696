// The headless runner in process: its script parser, and its host's
// virtual time inside the recording layer. The real binary run on scripts
// is in tests/end_to_end/headless/test_headless.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontends/common/recording/recording_layer.h"
#include "frontends/headless/script_host.h"
#include "frontends/headless/script.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/platform.h"

namespace {

// A tick is less than a hundredth of a nanosecond, so the tests give times as fractions of a
// second instead of raw counts.
constexpr Ticks kSecond = kTicksPerSecond;

// --- Script parser ------------------------------------------------------------

TEST(HeadlessScriptTest, SecondsBecomeExactTicks) {
  // Multiples of ten microseconds must come out exact, because the program's own steps are that
  // long; finer values are rounded to the nearest tick.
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
    // No valid time is negative, so a parser that reports success without writing the result is
    // caught.
    Ticks ticks = -1;
    std::string reason;
    EXPECT_TRUE(ParseSeconds(c.text, ticks, reason)) << c.text << ": " << reason;
    EXPECT_EQ(ticks, c.ticks) << c.text;
  }
  // Among these, "0.000000000001" is about 0.12 of a tick and would round to nothing, "10000000.5"
  // is just past the longest time accepted, and the row of nines does not fit in 64 bits.
  for (const char* bad : {"", "-1", "+1", "1e3", ".", "1.2.3", "abc", "1s", "0x10", " 1", "inf",
                          "0.000000000001", "10000000.5", "99999999999999999999"}) {
    Ticks ticks = 0;
    std::string reason;
    EXPECT_FALSE(ParseSeconds(bad, ticks, reason)) << bad;
    EXPECT_FALSE(reason.empty()) << bad;
  }
}

TEST(HeadlessScriptTest, ClockTimes) {
  // The hour may have one digit and the fraction may be short or left out: "9:05:03.5" is 32,703
  // seconds and five tenths, 3,270,350 hundredths.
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
  // Minutes and seconds need both digits, a point needs a digit after it, and no field may reach
  // its limit of 24 or 60.
  for (const char* bad : {"", "24:00:00.00", "12:60:00.00", "12:00:60.00", "12:00", "12:00:00.", "12:00:00.123",
                          "123:00:00.00", "12:0:00.00", "-1:00:00.00", "12:00:00,00"}) {
    std::int64_t hundredths = 0;
    EXPECT_FALSE(ParseClockTime(bad, hundredths)) << bad;
  }
}

TEST(HeadlessScriptTest, CommandsGetTheirTimesAndLines) {
  Script script;
  std::string error;
  // Mixes both kinds of line ending, indented lines and trailing blanks, none of which may change
  // the commands' times.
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
  // Must stop the test on a mismatch, since the loop indexes the commands by the expected count.
  ASSERT_EQ(script.commands.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(script.commands[i].kind, expected[i].kind) << i;
    EXPECT_EQ(script.commands[i].time, expected[i].time) << i;
    EXPECT_EQ(script.commands[i].line, expected[i].line) << i;
  }
  EXPECT_EQ(script.commands[1].keys, std::vector<std::string>{"a"});
  // Everything after the first blank is typed, blanks included.
  EXPECT_EQ(script.commands[4].keys, (std::vector<std::string>{" ", "a", " ", "b", " "}));
  // Blanks inside a file name are kept and those at its end are dropped, unlike in typed text.
  EXPECT_EQ(script.commands[5].file, "out/a b.png");
}

TEST(HeadlessScriptTest, ErrorsNameFileAndLine) {
  // Only the start of each message is compared. The waits of 9,999,999 and 2 seconds pass the
  // limit of 10,000,000 together, and the second is blamed. A script without commands has no line
  // at fault, so its message names only the file.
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
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with the prefix.
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << "got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// --- Virtual time ---------------------------------------------------------------

// The script's host as a run has it: inside the recording layer, which
// ends the run for good once it is over.
class HeadlessHostTest : public ::testing::Test {
 protected:
  // Declared before the layer, which is built on a reference to it: members are destroyed in
  // reverse order, so the script host goes last.
  std::unique_ptr<ScriptHost> script;
  std::unique_ptr<RecordingLayer> host;
  // May be called again within a test to begin another run. The platform is reset only after the
  // new host is installed.
  void Start(const std::string& text) {
    Script parsed;
    std::string error;
    ASSERT_TRUE(ParseScript(text, "s.txt", parsed, error)) << error;
    // The old layer refers to the old script host, so it has to go before that is replaced.
    host.reset();
    script = std::make_unique<ScriptHost>(std::move(parsed));
    host = std::make_unique<RecordingLayer>(*script, nullptr, nullptr, RecordingLayer::WhenReplayEnds::StopTheRun);
    SetHost(host.get());
    ResetPlatform();
  }
  // The platform is reset while its host still exists; the host is then unregistered, and only
  // after that destroyed.
  void TearDown() override {
    ResetPlatform();
    SetHost(nullptr);
    host.reset();
  }
  // Runs `body`, which must end the run; returns the exit status.
  template <typename Body>
  int StatusOf(Body body) {
    // The run ends by throwing ProgramExit, which is caught here so that the test goes on and can
    // look at the clock and the commands left.
    try {
      body();
    } catch (const ProgramExit& exit) {
      return exit.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }
};

// The script puts a at 0, b at one second and its end at two.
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
  // Asking for a key when there is none costs ten microseconds, which is what lets a program that
  // only polls move time on.
  host->KeyboardEmpty(TypeAhead());
  EXPECT_EQ(host->Now(), 3 * kSecond / 2 + kTicksPerTenMicroseconds);
  // Only the final wait is left; both keys have been delivered.
  EXPECT_EQ(script->CommandsLeft(), 1);
  // The last wait ends the run at its own end, not at the end of the wait
  // that reaches it.
  EXPECT_EQ(StatusOf([&] { host->WaitUntil(5 * kSecond, TypeAhead()); }), 0);
  // The wait asked for five seconds, but the script is over at two and the clock stops there.
  EXPECT_EQ(host->Now(), 2 * kSecond);
  EXPECT_EQ(script->CommandsLeft(), 0);
  // Once over, the run cannot be spun on.
  EXPECT_EQ(StatusOf([&] { host->KeyboardEmpty(TypeAhead()); }), 0);
}

TEST_F(HeadlessHostTest, BusyPollingReachesAKeyExactlyOnTime) {
  // The last wait keeps the run going past the key; without it, the script would end at the very
  // moment the key falls due.
  Start("wait 1\nkey x\nwait 1\n");
  std::string key;
  // The empty loop ends because each read that finds nothing advances the virtual clock; no real
  // time is waited for.
  while ((key = ReadKey()).empty()) {
  }
  EXPECT_EQ(key, "x");
  EXPECT_EQ(host->Now(), kSecond);  // 100,000 empty reads of 10 us
}

TEST_F(HeadlessHostTest, ClockStartsWhereTheScriptSaysAndWraps) {
  Start("clock 23:59:59.98\nwait 1\n");
  // A day has 8,640,000 hundredths, so this start is two short of midnight and the second
  // hundredth after it wraps to 0.
  EXPECT_EQ(host->TimeOfDay(0), 8'639'998);
  EXPECT_EQ(host->TimeOfDay(kTicksPerHundredth - 1), 8'639'998);  // whole hundredths, rounded down
  EXPECT_EQ(host->TimeOfDay(kTicksPerHundredth), 8'639'999);
  EXPECT_EQ(host->TimeOfDay(2 * kTicksPerHundredth), 0);
  // Compared as floats because 86399.98 has no exact float value.
  EXPECT_FLOAT_EQ(Clock(), 86399.98f);

  Start("wait 0.5\n");
  EXPECT_EQ(host->TimeOfDay(kSecond / 2), 12 * 360000 + 50);  // 12:00:00.50 by default
}

TEST_F(HeadlessHostTest, TheRunEndsWithStatusOneAfterAFatalReport) {
  // Without the error this script would end with status 0, as the runs above do.
  Start("wait 2\n");
  // The report waits for a key that never comes; the script's end ends it.
  EXPECT_EQ(StatusOf([] { FatalError("Overflow", Site::Conversion); }), 1);
  // The wait for a key runs on virtual time, so it lasts exactly as long as the script.
  EXPECT_EQ(host->Now(), 2 * kSecond);
}

TEST_F(HeadlessHostTest, KeysTypedIntoAFullBufferAreDroppedAndReported) {
  // Twenty letters against a buffer of fifteen, all due at time 0 with no read between them to
  // make room.
  Start("type abcdefghijklmnopqrst\nwait 1\n");
  // Capturing must begin before the poll, because the poll is what types the letters and prints
  // the warning.
  testing::internal::CaptureStderr();
  host->PollKeyboard(TypeAhead());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TypeAheadCount(), kTypeAheadSize);
  EXPECT_EQ(err, "s.txt:1: the type-ahead buffer was full; 5 keystrokes dropped\n");
  // The earliest keys are kept and the late ones, p to t, are lost.
  EXPECT_EQ(ReadKey(), "a");
}

}  // namespace
