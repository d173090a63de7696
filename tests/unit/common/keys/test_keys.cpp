// Keystrokes as every front end makes them: the names scripts and
// recordings use, code page 437 from text, and the typematic repeat.
#include "frontends/common/keys/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frontends/launcher/command_line.h"
#include "platform/keyboard.h"
#include "tests/support/all_keys.h"

namespace {

std::string Scan(int code) { return ScanKeystroke(code); }


// A front end's own numbers for its keys.
constexpr int kKeyA = 4, kKeyD = 7, kKeyLeft = 80;

TEST(KeysTest, NamesReadAsTheirKeystrokes) {
  auto scan = [](int code) { return std::string(1, '\0') + static_cast<char>(code); };
  struct Case {
    const char* name;
    std::string key;
  } cases[] = {
      {"a", "a"},         {"K", "K"},           {"1", "1"},          {"#", "#"},
      {"enter", "\r"},    {"esc", "\x1b"},      {"backspace", "\b"}, {"tab", "\t"},
      {"space", " "},     {"left", scan(75)},   {"right", scan(77)}, {"up", scan(72)},
      {"down", scan(80)}, {"home", scan(71)},   {"end", scan(79)},   {"pgup", scan(73)},
      {"pgdn", scan(81)}, {"ins", scan(82)},    {"del", scan(83)},   {"f1", scan(59)},
      {"f10", scan(68)},  {"f11", scan(133)},   {"f12", scan(134)},  {"Enter", "\r"},
  };
  for (const Case& c : cases) {
    std::string key;
    EXPECT_TRUE(ParseKeyName(c.name, key)) << c.name;
    EXPECT_EQ(key, c.key) << c.name;
  }
  for (const char* bad : {"", "ab", "f13", "f0", "enterr", " ", "\t", "\x01"}) {
    std::string key;
    EXPECT_FALSE(ParseKeyName(bad, key)) << bad;
  }
}

TEST(KeysTest, EveryKeystrokeHasANameThatReadsBack) {
  for (const std::string& key : AllKeys()) {
    std::string name = KeyName(key);
    ASSERT_FALSE(name.empty()) << static_cast<int>(key.back());
    EXPECT_EQ(name.find_first_of(" \t\r\n"), std::string::npos) << name;
    std::string back;
    EXPECT_TRUE(ParseKeyName(name, back)) << name;
    EXPECT_EQ(back, key) << name;
  }
  struct Case {
    std::string key;
    const char* name;
  } cases[] = {
      {"a", "a"},         {"#", "#"},           {" ", "space"},       {"\r", "enter"},
      {Scan(72), "up"},   {Scan(134), "f12"},   {Scan(1), "scan:1"},  {"\x01", "code:1"},
      {"\x82", "é"},      {"\xFF", "code:255"}, {std::string(1, '\0'), "code:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyName(c.key), c.name);
  for (const std::string& notAKey : {std::string(), std::string("ab"), std::string("\0ab", 3)}) {
    EXPECT_EQ(KeyName(notAKey), "");
  }
  std::string key;
  EXPECT_FALSE(ParseKeyName("code:256", key));
  EXPECT_FALSE(ParseKeyName("scan:", key));
}

TEST(KeysTest, TextBecomesCodePage437) {
  const std::pair<const char*, std::vector<std::string>> table[] = {
      {"aA ~", {"a", "A", " ", "~"}},
      {"\xC3\xA9", {"\x82"}},              // é
      {"\xC2\xBD\xE2\x96\x88", {"\xAB", "\xDB"}},  // ½ and a full block
      {"\xE2\x82\xAC", {}},                // the euro sign is not in the code page
      {"\x7F\x01", {}},                    // control characters never come as text
      {"\xC3", {}},                        // a broken sequence
  };
  for (const auto& [text, keys] : table) EXPECT_EQ(KeystrokesForText(text), keys) << text;
}

TEST(KeysTest, TypematicRepeatsTheKeyPressedLast) {
  const Ticks ms = kTicksPerSecond / 1000;
  const Ticks interval = kTicksPerSecond * 10 / 109;
  Typematic typematic(500 * ms, interval);
  std::vector<std::string> out;
  typematic.Press(kKeyA, 0, {"a"});
  typematic.Due(499 * ms, out);
  EXPECT_TRUE(out.empty());
  typematic.Due(500 * ms, out);
  EXPECT_EQ(out.size(), 1u);
  typematic.Due(500 * ms + 10 * interval, out);  // a long wait: every repeat due comes
  EXPECT_EQ(out.size(), 11u);
  typematic.Press(kKeyLeft, 600 * ms, {ScanKeystroke(75)});  // the new key takes over
  typematic.Release(kKeyA);                       // releasing the old one changes nothing
  out.clear();
  typematic.Due(1100 * ms, out);
  EXPECT_EQ(out, std::vector<std::string>{ScanKeystroke(75)});
  typematic.Release(kKeyLeft);
  EXPECT_EQ(typematic.NextRepeat(), -1);
  typematic.Due(5000 * ms, out);
  EXPECT_EQ(out.size(), 1u);
}

// The slowest and quickest repeats a player may set, held through a
// stall of a day: a bufferful of repeats comes, no more, and the rhythm
// holds on.
TEST(KeysTest, TypematicAfterAStallGivesABufferfulAndKeepsItsRhythm) {
  for (double perSecond : {kMinRepeatPerSecond, kMaxRepeatPerSecond}) {
    const Ticks delay = kTicksPerSecond * kMaxRepeatDelayMs / 1000;
    const Ticks interval = static_cast<Ticks>(static_cast<double>(kTicksPerSecond) / perSecond + 0.5);
    Typematic typematic(delay, interval);
    typematic.Press(kKeyD, 0, {"d"});
    std::vector<std::string> out;
    const Ticks day = 86400 * kTicksPerSecond;
    typematic.Due(day, out);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(kTypeAheadSize)) << perSecond;
    const Ticks next = typematic.NextRepeat();
    EXPECT_GT(next, day);
    EXPECT_LE(next, day + interval);
    EXPECT_EQ((next - delay) % interval, 0) << "off the rhythm";
  }
}

}  // namespace
