// HMAC-SHA256 against RFC 4231, and start tokens signed with it.
#include <gtest/gtest.h>

#include <string>

#include "board/server/start_tokens.h"

namespace {

// Checks HmacSha256Hex against the RFC's vectors, then the tokens built on it. MakeStartToken
// gives a time in milliseconds, a nonce and a signature joined by dots; CheckStartToken takes the
// secret, the token and the present time, and gives back the time of issue or a line saying why
// not. The times are fixed numbers, so no test depends on the clock.
TEST(BoardHmacTest, Rfc4231Vectors) {
  struct Vector {
    std::string key;
    std::string data;
    const char* mac;
  };
  // The keys of 131 bytes are longer than SHA-256's block of 64, so HMAC has to hash them first;
  // the shorter ones are padded instead.
  const Vector vectors[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Vector& v : vectors) EXPECT_EQ(HmacSha256Hex(v.key, v.data), v.mac) << v.data;
}

constexpr const char* kSecret = "5f2928e7c2ad8f49d398c8873125990f025b3aadffb3fff0f144c2150b352fff";

TEST(BoardStartTokensTest, ATokenTheBoardSignedIsTakenWithItsTime) {
  // Sixteen random bytes are 32 hex digits; two such draws being equal is too unlikely to matter.
  const std::string nonce = RandomHex(16);
  ASSERT_EQ(nonce.size(), 32u);
  EXPECT_NE(nonce, RandomHex(16));
  const std::string token = MakeStartToken(kSecret, 1'800'000'000'000, nonce);
  std::int64_t issued = 0;
  std::string error;
  ASSERT_TRUE(CheckStartToken(kSecret, token, 1'800'000'060'000, issued, error)) << error;
  EXPECT_EQ(issued, 1'800'000'000'000);
  // Another instance's clock a little behind still takes it.
  EXPECT_TRUE(CheckStartToken(kSecret, token, 1'800'000'000'000 - kTokenClockSkewMs, issued, error)) << error;
}

TEST(BoardStartTokensTest, ForgedMalformedAndFutureTokensAreRefused) {
  const std::int64_t now = 1'800'000'000'000;
  const std::string nonce(32, 'a');
  const std::string good = MakeStartToken(kSecret, now - 60'000, nonce);
  // An hour old where the good token is a minute old: put before the good token's signature, it is
  // a changed time under a signature made for another.
  const std::string signedPart = std::to_string(now - 3'600'000) + "." + nonce;
  struct Case {
    const char* what;
    std::string token;
    const char* lineHolds;
  };
  std::string flipped = good;
  // Another hex digit takes the last one's place, so the token keeps its form and only the
  // signature is wrong.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // The upper-case, short and negative cases are signed with the right secret, so it is their form
  // alone that is refused. The overlong time is made by putting sixteen nines in place of the
  // single digit 0 that its token starts with.
  const Case cases[] = {
      {"dated back, the old signature kept", signedPart + good.substr(good.rfind('.')), "not one this board signed"},
      {"signed with another secret", MakeStartToken("another secret", now - 60'000, nonce), "not one this board signed"},
      {"one digit of the signature changed", flipped, "not one this board signed"},
      {"from the future", MakeStartToken(kSecret, now + kTokenClockSkewMs + 1, nonce), "from the future"},
      {"empty", "", "malformed"},
      {"no dots", "abc", "malformed"},
      {"upper-case hex", MakeStartToken(kSecret, now, std::string(32, 'A')), "malformed"},
      {"a short nonce", MakeStartToken(kSecret, now, "abcd"), "malformed"},
      {"a negative time", MakeStartToken(kSecret, -5, nonce), "malformed"},
      {"a leading zero", "0" + good, "malformed"},
      {"a time too long to be one", MakeStartToken(kSecret, 0, nonce).replace(0, 1, "9999999999999999"), "malformed"},
      {"a fourth part", good + ".00", "malformed"},
      {"a NUL in it", good.substr(0, 5) + std::string(1, '\0') + good.substr(6), "malformed"},
  };
  for (const Case& c : cases) {
    std::int64_t issued = 0;
    std::string error;
    EXPECT_FALSE(CheckStartToken(kSecret, c.token, now, issued, error)) << c.what;
    EXPECT_NE(error.find(c.lineHolds), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
