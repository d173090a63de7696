// What the headless runner reads from outside, scripts and recordings, as
// its parsers take it: how many commands a script may hold, and how their
// messages show what they read. The binary on such files is in
// tests/end_to_end/headless/test_runner_inputs.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frontends/common/messages/text.h"
#include "frontends/common/recording/recording.h"
#include "frontends/headless/script.h"
#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using namespace binary_run;

// --- How much is read -----------------------------------------------------------

TEST(RunnerInputsTest, AScriptHoldsAtMostAMillionCommands) {
  constexpr std::size_t kMost = 1'000'000;
  std::string text;
  for (std::size_t i = 0; i < kMost; ++i) text += "wait 0\n";
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript(text, "s.txt", script, error)) << error;
  EXPECT_EQ(script.commands.size(), kMost);
  text += "# comments and blank lines are no commands\n\nkey a\n";
  EXPECT_FALSE(ParseScript(text, "s.txt", script, error));
  EXPECT_EQ(error, "s.txt:1000003: more than 1000000 commands, the most a script may hold");
}

// --- How it is shown ------------------------------------------------------------------

TEST(RunnerInputsTest, QuotedTextShowsWhatItHoldsAndCannotActOnATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"wiat", "\"wiat\""},
      {"", "\"\""},
      {"\x1B]0;pwned\x07", "\"\\x1B]0;pwned\\x07\""},  // a terminal's title
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"\t\r\n\x7F", "\"\\x09\\x0D\\x0A\\x7F\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},  // the quote and the escape character themselves
      // Valid UTF-8 stands: a letter, a CP437 sign, an emoji, a no-break space.
      {"caf\xC3\xA9 \xE2\x96\xBA \xF0\x9F\x98\x80 \xC2\xA0", "\"caf\xC3\xA9 \xE2\x96\xBA \xF0\x9F\x98\x80 \xC2\xA0\""},
      // C1 controls (CSI), line and paragraph separators, bidirectional
      // overrides and isolates: each byte escaped.
      {"\xC2\x9B" "2J", "\"\\xC2\\x9B2J\""},
      {"\xC2\x85", "\"\\xC2\\x85\""},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "\"a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9\""},
      {"\xE2\x80\xAE" "gpj.exe", "\"\\xE2\\x80\\xAEgpj.exe\""},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\"\\xE2\\x81\\xA6x\\xE2\\x81\\xA9\""},
      // Invalid UTF-8: stray and missing continuations, overlong forms,
      // surrogates, beyond U+10FFFF, bytes no UTF-8 has.
      {"\x80", "\"\\x80\""},
      {"\xC3", "\"\\xC3\""},
      {"\xC3(", "\"\\xC3(\""},
      {"\xE2\x82", "\"\\xE2\\x82\""},
      {"\xC0\xAF", "\"\\xC0\\xAF\""},
      {"\xE0\x80\xAF", "\"\\xE0\\x80\\xAF\""},
      {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\""},
      {"\xF4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\""},
      {"\xF5\xFE\xFF", "\"\\xF5\\xFE\\xFF\""},
      // Past 80 bytes the text is cut, at a character's end.
      {std::string(80, 'a'), "\"" + std::string(80, 'a') + "\""},
      {std::string(81, 'a'), "\"" + std::string(80, 'a') + "\"..."},
      {std::string(79, 'a') + "\xC3\xA9xyz", "\"" + std::string(79, 'a') + "\xC3\xA9\"..."},
      {std::string(79, 'a') + "\x1B\x1B", "\"" + std::string(79, 'a') + "\\x1B\"..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.text), c.shown) << c.shown;
    EXPECT_EQ(IsSafeToShow(c.text), c.shown.find("\\x") == std::string::npos) << c.shown;
  }
}

// Every message that shows part of a script or a recording quotes it.
TEST(RunnerInputsTest, MessagesQuoteWhatTheyShowOfTheFile) {
  const std::string header = "quandelmorix recording 1\n";
  const std::string huge(1 << 20, 'x');
  struct Case {
    bool recording;
    std::string text;
    std::string message;
  } cases[] = {
      {false, "\x1B]0;pwned\x07 x\n",
       "f:1: unknown command \"\\x1B]0;pwned\\x07\" (commands: clock, wait, key, type, shot, text)"},
      {false, std::string("wait 1\n\0\n", 9),
       "f:2: unknown command \"\\x00\" (commands: clock, wait, key, type, shot, text)"},
      {false, "key \x1B[2J\n", "f:1: unknown key name \"\\x1B[2J\" (one printable character, or enter, esc, backspace,"
                               " tab, space, left, right, up, down, home, end, pgup, pgdn, ins, del, f1 to f12,"
                               " code:N or scan:N)"},
      {false, "key a\x1B" "b c\n", "f:1: key takes one key name, not \"a\\x1Bb c\" (use type for text)"},
      {false, "wait 1\x9B\n", "f:1: wait: \"1\\x9B\" is not a number of seconds (write it like 2, 0.5 or 1.25)"},
      {false, "clock 1\xC2\x9B" "1\n", "f:1: clock: \"1\\xC2\\x9B1\" is not a time of day HH:MM:SS.CC (00:00:00.00 to 23:59:59.99)"},
      {false, "type ab\x1B" "c\n", "f:1: type: no key types the character \"\\x1B\""},
      {false, "type ab\xE2\x82\n", "f:1: type: no key types the character \"\\xE2\""},
      {false, "type \xE2\x82\xAC\n", "f:1: type: no key types the character \"\xE2\x82\xAC\""},  // the euro sign stands
      {false, "shot a\x1B]0;x\x07.png\n",
       "f:1: shot: the file name \"a\\x1B]0;x\\x07.png\" has control characters or is not UTF-8"},
      {false, "text caf\xE9.txt\n", "f:1: text: the file name \"caf\\xE9.txt\" has control characters or is not UTF-8"},
      {false, "shot " + std::string(513, 'n') + "\n",
       "f:1: shot: the file name \"" + std::string(80, 'n') + "\"... is longer than 512 bytes"},
      {false, huge + "\n", "f:1: unknown command \"" + huge.substr(0, 80) + "\"... (commands: clock, wait, key, type, shot, text)"},
      {true, header + "\x1B[31mred\n", "f:2: unknown command \"\\x1B[31mred\" (commands: clock, key, quit)"},
      {true, header + std::string("key 1\0 a\n", 9), "f:2: key: \"1\\x00\" is not a count of keyboard reads"},
      {true, header + "key 1 \x1B]0;x\x07\n", "f:2: key: unknown key name \"\\x1B]0;x\\x07\""},
      {true, header + "key 1 " + huge + "\n", "f:2: key: unknown key name \"" + huge.substr(0, 80) + "\"..."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string error;
    const fs::path file = dir.run() / "f";
    WriteWhole(file, c.text);
    if (c.recording) {
      Replay replay;
      EXPECT_FALSE(replay.Load(file.string(), error));
    } else {
      Script script;
      EXPECT_FALSE(ParseScript(c.text, "f", script, error));
    }
    EXPECT_EQ(error, c.recording ? dir.run().string() + "/" + c.message : c.message);
  }
}

}  // namespace
