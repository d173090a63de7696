// Submissions an address may make: a token bucket per address, refilling
// continuously, so that a burst is allowed and a steady flood is not. The
// addresses are kept only as salted hashes (the salt made at start and
// never stored), only while their bucket is not full again, and no more of
// them than a bound: many addresses cannot fill the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class AddressLimiter {
 public:
  // `perHour` submissions an hour, all of them at once when the bucket is
  // full; at most `mostAddresses` kept (beyond it the one longest untouched
  // goes, as if its bucket were full).
  explicit AddressLimiter(int perHour, std::size_t mostAddresses = 100'000);

  // Takes one submission for `address` at `nowMs`. False, taking nothing,
  // when its bucket is empty, with the seconds until one is back.
  bool Take(std::string_view address, std::int64_t nowMs, std::int64_t& retryAfterSeconds);

  std::size_t Kept() const;

 private:
  struct Bucket {
    double tokens = 0;
    std::int64_t atMs = 0;
    std::list<std::string>::iterator age;
  };
  double Refilled(const Bucket& bucket, std::int64_t nowMs) const;

  const double capacity_;
  const double perMs_;
  const std::size_t most_;
  const std::string salt_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::list<std::string> byAge_;  // least recently touched first
};

// The address a client is limited by, as text: an IPv4 address as it is
// (also when mapped into IPv6), an IPv6 address by its /64 (one subscriber
// has a whole /64). Empty when it is neither.
struct sockaddr;
struct sockaddr_storage;
std::string LimitedAddress(const sockaddr* address);

// An IPv4 or IPv6 address without a port ("127.0.0.1", "::1", "[::1]").
bool ParseIpAddress(std::string_view text, sockaddr_storage& address);

// Who a request counts as from, for the rate limits (as LimitedAddress
// says it): its peer; but when the peer is `trustedProxy` (not null), the
// last address its X-Forwarded-For header (`forwardedFor`, maybe null)
// names, the one that proxy put there. A header that names none is the
// proxy's own request.
std::string ClientAddress(const sockaddr* peer, const sockaddr_storage* trustedProxy, const char* forwardedFor);
