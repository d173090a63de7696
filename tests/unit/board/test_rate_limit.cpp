// The per-address token bucket: a burst up to its size, then one back per
// share of the hour; addresses kept only while they matter, and no more
// than the bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "board/server/rate_limit.h"

namespace {

// The times given to Take are in milliseconds, while the wait it reports in retry is in seconds.
constexpr std::int64_t kHourMs = 3'600'000;

TEST(BoardRateLimitTest, ABurstUpToTheBucketThenOneBackPerShareOfTheHour) {
  AddressLimiter limiter(6);  // one back every 10 minutes
  std::int64_t retry = 0;
  // The time is handed in by the caller, so hours can pass here without any sleep.
  const std::int64_t start = 1'000'000'000;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(limiter.Take("192.0.2.1", start, retry)) << i;
  EXPECT_FALSE(limiter.Take("192.0.2.1", start, retry));
  // One token comes back every 3600 / 6 = 600 seconds.
  EXPECT_EQ(retry, 600);
  // Another address has a bucket of its own.
  EXPECT_TRUE(limiter.Take("192.0.2.2", start, retry));
  // Nine minutes on: not yet; ten: one, and only one.
  EXPECT_FALSE(limiter.Take("192.0.2.1", start + 9 * 60'000, retry));
  // Nine of the ten minutes are over, which leaves 60 seconds.
  EXPECT_EQ(retry, 60);
  EXPECT_TRUE(limiter.Take("192.0.2.1", start + 10 * 60'000, retry));
  EXPECT_FALSE(limiter.Take("192.0.2.1", start + 10 * 60'000, retry));
  // A refused try takes nothing: after the full hour, all six are back.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(limiter.Take("192.0.2.1", start + 10 * 60'000 + kHourMs, retry)) << i;
  // The hour fills the empty bucket with exactly six, so the seventh is refused.
  EXPECT_FALSE(limiter.Take("192.0.2.1", start + 10 * 60'000 + kHourMs, retry));
}

TEST(BoardRateLimitTest, AddressesFullAgainAreForgottenAndTheirNumberIsBounded) {
  // Two submissions per hour, and at most 100 addresses kept.
  AddressLimiter limiter(2, 100);
  std::int64_t retry = 0;
  // All come at time 0, when no bucket has had time to refill. The bound can hold only by dropping
  // buckets still in use, and a new address is let in even so. The last number runs past 255, as
  // Take needs only distinct texts here.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(limiter.Take("198.51.100." + std::to_string(i), 0, retry)) << i;
    EXPECT_LE(limiter.Kept(), 100u);
  }
  // An hour later every bucket is full again: they go as others come.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.Take("203.0.113." + std::to_string(i), kHourMs, retry));
  // Ten came in and the count still fell, so full buckets are cleared out and not just replaced
  // one for one.
  EXPECT_LT(limiter.Kept(), 100u);
}

TEST(BoardRateLimitTest, IPv6IsLimitedByItsSlash64AndMappedIPv4AsIPv4) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  // This address and the next share their first 64 bits and differ only after them, as two
  // addresses in one network would.
  inet_pton(AF_INET6, "2001:db8:1:2:aaaa::1", &a.sin6_addr);
  sockaddr_in6 b = a;
  inet_pton(AF_INET6, "2001:db8:1:2:bbbb::7", &b.sin6_addr);
  EXPECT_EQ(LimitedAddress(reinterpret_cast<sockaddr*>(&a)), "2001:db8:1:2::/64");
  EXPECT_EQ(LimitedAddress(reinterpret_cast<sockaddr*>(&a)), LimitedAddress(reinterpret_cast<sockaddr*>(&b)));
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:192.0.2.9", &mapped.sin6_addr);
  // An IPv4 client seen through an IPv6 socket gets the same key as below, and so the same bucket.
  EXPECT_EQ(LimitedAddress(reinterpret_cast<sockaddr*>(&mapped)), "192.0.2.9");
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.9", &v4.sin_addr);
  EXPECT_EQ(LimitedAddress(reinterpret_cast<sockaddr*>(&v4)), "192.0.2.9");
}

TEST(BoardRateLimitTest, XForwardedForIsBelievedOnlyFromTheTrustedProxy) {
  sockaddr_storage proxy{};
  ASSERT_TRUE(ParseIpAddress("127.0.0.1", proxy));
  sockaddr_storage mappedProxy{};
  // Brackets around an address are accepted, but no port after them, as the list at the end shows.
  ASSERT_TRUE(ParseIpAddress("[::ffff:127.0.0.1]", mappedProxy));
  sockaddr_storage stranger{};
  ASSERT_TRUE(ParseIpAddress("198.51.100.7", stranger));
  auto* fromProxy = reinterpret_cast<const sockaddr*>(&proxy);
  auto* fromMapped = reinterpret_cast<const sockaddr*>(&mappedProxy);
  auto* fromStranger = reinterpret_cast<const sockaddr*>(&stranger);
  struct Case {
    const char* what;
    const sockaddr* peer;
    bool trusting;
    const char* header;
    const char* counted;
  };
  // A proxy adds the address it saw at the end of the header, and what stands before it came from
  // the client, who can write anything there. So only the last entry counts, and only if the peer
  // is the trusted proxy.
  const Case cases[] = {
      {"the proxy's client", fromProxy, true, "192.0.2.5", "192.0.2.5"},
      {"the last of several: the one the proxy put", fromProxy, true, "10.9.9.9, 192.0.2.5", "192.0.2.5"},
      {"spaces around it", fromProxy, true, " 10.9.9.9 ,\t192.0.2.5 ", "192.0.2.5"},
      {"an IPv6 client", fromProxy, true, "2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"the proxy seen as IPv4 mapped into IPv6", fromMapped, true, "192.0.2.5", "192.0.2.5"},
      {"a header that names nothing: the proxy itself", fromProxy, true, "unknown", "127.0.0.1"},
      {"no header: the proxy itself", fromProxy, true, nullptr, "127.0.0.1"},
      {"a stranger's header is ignored", fromStranger, true, "192.0.2.5", "198.51.100.7"},
      {"no proxy trusted", fromProxy, false, "192.0.2.5", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    // A null proxy stands for trusting nobody.
    EXPECT_EQ(ClientAddress(c.peer, c.trusting ? &proxy : nullptr, c.header), c.counted) << c.what;
  }
  sockaddr_storage parsed{};
  // In turn: nothing, a port, a name, an open bracket, too few parts and a letter that is no hex
  // digit.
  for (const char* bad : {"", "127.0.0.1:80", "localhost", "[::1", "1.2.3", "::g"}) {
    EXPECT_FALSE(ParseIpAddress(bad, parsed)) << bad;
  }
}

}  // namespace
