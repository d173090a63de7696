// Numbers as decimal text and back.
#include <cmath>
#include <limits>
#include <string>

#include "platform/numbers.h"
#include "tests/support/test_host.h"

namespace {

using NumbersTest = PlatformTest;

TEST_F(NumbersTest, NumberTextFormsAndRounding) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      // The examples of the number format.
      {0.0f, " 0"},
      {1234.0f, " 1234"},
      {-2.5f, "-2.5"},
      {0.05f, " .05"},
      {1234567.0f, " 1234567"},
      {12345678.0f, " 1.234568E+07"},
      {1e-8f, " 1E-08"},
      // Negative zero is no negative number.
      {-0.0f, " 0"},
      // Fixed form up to seven digits before the point...
      {9999999.0f, " 9999999"},
      {1000000.0f, " 1000000"},
      {1e7f, " 1E+07"},
      {-16777216.0f, "-1.677722E+07"},
      {1e38f, " 1E+38"},
      // ...and while the digits stay within seven places of the point.
      {0.1234567f, " .1234567"},
      {0.01234567f, " 1.234567E-02"},
      {1e-7f, " .0000001"},
      {1.2e-7f, " 1.2E-07"},
      {1234.567f, " 1234.567"},
      {123.456f, " 123.456"},
      {0.1f, " .1"},
      {2.0f / 3.0f, " .6666667"},
      // The exact value of the single is rounded half up at the eighth
      // digit: 1234566.5 is exact and goes up, not to the even neighbour.
      {1234566.5f, " 1234567"},
      // 0.01 is 0.0099999997...: the rounding carries into a new digit.
      {0.01f, " .01"},
      {1e-9f, " 1E-09"},
      {1e11f, " 1E+11"},
      // The smallest single still gets its exponent right.
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

TEST_F(NumbersTest, TextNumberReadsWhatFitsAndSkipsBlanks) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {" 1234     ", 1234},
      {std::string(10, '\0'), 0},
      {"1 2 3", 123},
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {".", 0},
      {"-", 0},
      {"-2.5", -2.5},
      {"- 3", -3},
      {"+7", 7},
      {".5", 0.5},
      {"\t5\n", 5},
      {"1.2.3", 1.2},
      {"1.5E3", 1500},
      {"1.5e+3", 1500},
      {"2D-2", 0.02},
      {"2d2", 200},
      {"1 E 2", 100},
      {"1E", 1},
      {"1E+", 1},
      {"1Ex", 1},
      {"E5", 0},
      {"0.1", 0.1},  // computed in double precision
      {std::string("42\0\0\0", 5), 42},
      {"&H1F", 31},
      {"&hff", 255},
      {"&O17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&H", 0},
      {"&", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextNumber(c.text), c.value) << '"' << c.text << '"';
  EXPECT_FALSE(std::signbit(TextNumber("-0")));
}

TEST_F(NumbersTest, NumberTextReadsBack) {
  for (const float x : {1234.0f, -2.5f, 0.05f, 12345678.0f, 1e-8f, 0.0f, 9999999.0f}) {
    // What is printed has seven digits: the single nearest to the text is
    // the single printed.
    EXPECT_EQ(static_cast<float>(TextNumber(NumberText(x))), x == 12345678.0f ? 12345680.0f : x) << x;
  }
}

}  // namespace
