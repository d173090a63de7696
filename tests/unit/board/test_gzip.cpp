// A packed submission unpacks within its bound, however small it is packed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "board/server/gzip.h"
#include "tests/unit/board/gzip_packing.h"

namespace {

using gzip_packing::Gzip;

TEST(BoardGzipTest, UnpacksOneMemberOrSeveralInARow) {
  std::string out;
  std::string error;
  const std::string text = "quandelmorix recording 2\nkey 100000 space\n";
  EXPECT_EQ(Gunzip(Gzip(text), 1 << 20, out, error), GunzipStatus::Ok) << error;
  EXPECT_EQ(out, text);
  EXPECT_EQ(Gunzip(Gzip("first\n") + Gzip("second\n"), 1 << 20, out, error), GunzipStatus::Ok) << error;
  EXPECT_EQ(out, "first\nsecond\n");
  // Exactly the bound is within it.
  EXPECT_EQ(Gunzip(Gzip(std::string(1000, 'x')), 1000, out, error), GunzipStatus::Ok);
  EXPECT_EQ(Gunzip(Gzip(std::string(1001, 'x')), 1000, out, error), GunzipStatus::TooLarge);
  EXPECT_TRUE(out.empty());
}

TEST(BoardGzipTest, ABombStopsAtTheBoundAtOnce) {
  const std::string bomb = Gzip(std::string(10 << 20, '\0'));
  ASSERT_LT(bomb.size(), 20'000u);
  std::string out;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Gunzip(bomb, 4 << 20, out, error), GunzipStatus::TooLarge);
  // Not a speed goal: a bound that did not hold would unpack all 10 MB
  // and more, and a second is far beyond what 4 MB of zeros take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(out.empty());
}

TEST(BoardGzipTest, ABrokenStreamSaysHowInOneLine) {
  const std::string good = Gzip("quandelmorix recording 2\n");
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string corrupt = good;
  corrupt[corrupt.size() - 6] ^= 0x55;  // the CRC
  const Case cases[] = {
      {"not gzip", "quandelmorix recording 2\n"},
      {"cut short", good.substr(0, good.size() - 5)},
      {"a wrong CRC", corrupt},
      {"bytes after it", good + "trailing"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    std::string error;
    EXPECT_EQ(Gunzip(c.bytes, 1 << 20, out, error), GunzipStatus::Broken) << c.what;
    EXPECT_EQ(error.rfind("the gzip stream is broken: ", 0), 0u) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
