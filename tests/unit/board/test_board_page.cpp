// The board's page: every stored string escaped, the plain word on what a
// replay proves, and each row's proof.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/server/board_page.h"
#include "platform/host.h"

namespace {

// Checks the page as text: HtmlEscape and IsoDate on their own, then BoardPage with one row full
// of markup and one ordinary row. The page must lack the raw markup and also contain its escaped
// form, so a page that merely dropped the name would fail.
TEST(BoardPageTest, HtmlEscapeEscapesTheFiveCharacters) {
  // The input's &amp; comes out as &amp;amp;: text that looks escaped already is escaped again, so
  // it displays as it was stored.
  EXPECT_EQ(HtmlEscape("<a href=\"x\" title='y'>&amp;</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  // The two UTF-8 bytes of é pass through unchanged.
  EXPECT_EQ(HtmlEscape("W\xC3\xA9 1"), "W\xC3\xA9 1");
}

TEST(BoardPageTest, StoredStringsCannotBreakOutOfThePage) {
  BoardRow hostile;
  hostile.rank = 1;
  hostile.name = "<script>alert('x')</script>\"><img src=x onerror=y>";
  hostile.score = 1644;
  hostile.level = 13;
  // 2 seconds and 71 hundredths, expected on the page as 0:02.71.
  hostile.playTicks = 2 * kTicksPerSecond + kTicksPerSecond * 71 / 100;
  hostile.submittedMs = 1'799'100'000'000;
  // The quote and bracket would end an attribute and its tag if the sha256 were written raw.
  hostile.sha256 = "\"><script>";
  hostile.live = true;
  BoardRow plain;
  plain.rank = 2;
  plain.name = "W1";
  plain.score = 580;
  plain.level = 3;
  plain.sha256 = std::string(64, 'a');
  const std::string page = BoardPage(5, false, {hostile, plain});
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("'x'"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&gt;&lt;img"), std::string::npos);
  EXPECT_NE(page.find("played live"), std::string::npos);
  EXPECT_NE(page.find("proven, untimed"), std::string::npos);
  EXPECT_NE(page.find("0:02.71"), std::string::npos);
  EXPECT_NE(page.find(IsoDate(hostile.submittedMs)), std::string::npos);
  EXPECT_NE(page.find("not that a person pressed them in real time"), std::string::npos);
  EXPECT_NE(page.find("href=\"/api/v1/recordings/" + std::string(64, 'a') + "\""), std::string::npos);
  EXPECT_NE(page.find("</html>"), std::string::npos);
  // The choices of the other difficulties and periods are links.
  EXPECT_NE(page.find("href=\"/board?difficulty=3&amp;period=all\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/board?difficulty=5&amp;period=week\""), std::string::npos);
}

TEST(BoardPageTest, IsoDatesAreUtcToTheSecond) {
  EXPECT_EQ(IsoDate(0), "1970-01-01T00:00:00Z");
  // The last 999 ms are dropped, not rounded up to 22:00:01.
  EXPECT_EQ(IsoDate(1'799'100'000'999), "2027-01-04T22:00:00Z");
}

}  // namespace
