// Names the board shows: what passes, and the one line for what does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/server/names.h"

namespace {

// One row of the table. For a name that passes, lineHolds stays empty and is not looked at.
struct NameCase {
  const char* what;
  std::string name;
  bool passes;
  const char* lineHolds;  // part of the refusal's line
};

// The limit of 20 counts characters and not bytes: twenty letters of two bytes each are 40 bytes
// and pass, while twenty-one plain letters do not.
TEST(BoardNamesTest, ATableOfNames) {
  // Some literals are built with care. The smiley is split from "Ace" because a hex escape would
  // swallow the A as another digit. The name with a NUL gives its length, 5, since the string
  // would otherwise end at the NUL. The tag character's bytes F3 A0 81 81 give 0xC0000 + 0x20000 +
  // 0x40 + 1 = U+E0041.
  const std::vector<NameCase> cases = {
      {"plain", "Win", true, ""},
      {"one character", "W", true, ""},
      {"twenty letters", std::string(20, 'a'), true, ""},
      {"twenty letters of two bytes each", [] { std::string s; for (int i = 0; i < 20; ++i) s += "\xC3\xA9"; return s; }(), true, ""},
      {"kept as given, blanks around", "  Win  ", true, ""},
      {"an inner space", "Board Test", true, ""},
      {"code page 437's smiley (from the best-score file)", "\xE2\x98\xBA" "Ace", true, ""},
      {"an emoji with a variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F", true, ""},
      {"CJK", "\xE7\x8E\xA9\xE5\xAE\xB6", true, ""},
      {"empty", "", false, "empty"},
      {"twenty-one letters", std::string(21, 'a'), false, "longer than 20"},
      {"only spaces", "   ", false, "only blanks"},
      {"only no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80", false, "only blanks"},
      {"NUL", std::string("Win\0x", 5), false, "control character (U+0000)"},
      {"a tab", "W\tin", false, "control character (U+0009)"},
      {"a newline", "Win\n", false, "control character"},
      {"DEL", "Win\x7F", false, "control character (U+007F)"},
      {"C1 control", "Win\xC2\x85", false, "control character (U+0085)"},
      {"right-to-left override", "Win\xE2\x80\xAE", false, "direction-changing character (U+202E)"},
      {"right-to-left mark", "\xE2\x80\x8FWin", false, "U+200F"},
      {"Arabic letter mark", "\xD8\x9CWin", false, "U+061C"},
      {"first strong isolate", "\xE2\x81\xA8Win", false, "U+2068"},
      {"zero-width space", "W\xE2\x80\x8Bin", false, "invisible"},
      {"zero-width joiner", "W\xE2\x80\x8Din", false, "U+200D"},
      {"word joiner", "W\xE2\x81\xA0in", false, "U+2060"},
      {"byte order mark", "\xEF\xBB\xBFWin", false, "U+FEFF"},
      {"Mongolian vowel separator", "W\xE1\xA0\x8Ein", false, "U+180E"},
      {"soft hyphen", "W\xC2\xADin", false, "U+00AD"},
      {"a tag character", "Win\xF3\xA0\x81\x81", false, "U+E0041"},
      {"line separator", "W\xE2\x80\xA8in", false, "separator (U+2028)"},
      {"paragraph separator", "W\xE2\x80\xA9in", false, "U+2029"},
      {"non-character U+FFFE", "W\xEF\xBF\xBEin", false, "non-character"},
      {"non-character U+FDD0", "W\xEF\xB7\x90in", false, "non-character"},
      {"non-character U+10FFFF", "W\xF4\x8F\xBF\xBF", false, "non-character"},
      {"private use", "W\xEE\x80\x80in", false, "private-use"},
      {"a surrogate encoded", "W\xED\xA0\x80in", false, "not valid UTF-8"},
      {"an overlong slash", "W\xC0\xAFin", false, "not valid UTF-8"},
      {"a cut sequence", "Win\xE2\x82", false, "not valid UTF-8"},
      {"Latin-1, not UTF-8", "Ren\xE9", false, "not valid UTF-8"},
      {"beyond U+10FFFF", "W\xF4\x90\x80\x80", false, "not valid UTF-8"},
  };
  for (const NameCase& c : cases) {
    std::string error;
    EXPECT_EQ(CheckName(c.name, error), c.passes) << c.what << ": " << error;
    // An empty text is found in every string, so each refused row needs a lineHolds that tells its
    // reason from the others.
    if (!c.passes) {
      EXPECT_NE(error.find(c.lineHolds), std::string::npos) << c.what << ": " << error;
      // rfind from position 0 can match only at the start, so this asks that the line begins with
      // these words.
      EXPECT_EQ(error.rfind("the name ", 0), 0u) << c.what << ": " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
  }
}

TEST(BoardUtf8Test, DecodesEveryLengthAndRefusesWhatIsNotUtf8) {
  std::vector<char32_t> points;
  ASSERT_TRUE(DecodeUtf8("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", points));
  // For example, E2 82 AC carries the bits 0x2000 + 0x80 + 0x2C = 0x20AC.
  EXPECT_EQ(points, (std::vector<char32_t>{0x41, 0xE9, 0x20AC, 0x1F600}));
  // The vector still holds four points from the first call, so a decode must replace them and not
  // append. U+FFFF decodes here because it is well-formed; refusing non-characters is left to
  // CheckName.
  ASSERT_TRUE(DecodeUtf8("\xF4\x8F\xBF\xBF\xEF\xBF\xBF", points));
  EXPECT_EQ(points, (std::vector<char32_t>{0x10FFFF, 0xFFFF}));
  // The overlong ones spell values that fit a shorter form: C1 BF would be 0x7F, E0 9F BF would be
  // 0x7FF and F0 8F BF BF would be 0xFFFF. ED BF BF would be 0xDFFF, the last surrogate.
  const std::vector<std::string> bad = {
      "\x80",              // a continuation byte first
      "\xC1\xBF",          // overlong two bytes
      "\xE0\x9F\xBF",      // overlong three bytes
      "\xF0\x8F\xBF\xBF",  // overlong four bytes
      "\xED\xBF\xBF",      // a low surrogate
      "\xF5\x80\x80\x80",  // a lead byte beyond U+10FFFF
      "\xC3",              // cut
      "\xE2\x28\xA1",      // a continuation missing
      "\xFF",
  };
  // PrintToString writes the broken bytes as escapes, so a failure stays readable.
  for (const std::string& text : bad) EXPECT_FALSE(DecodeUtf8(text, points)) << testing::PrintToString(text);
}

}  // namespace
