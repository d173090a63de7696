/*
 * Finds out which address a request counts against and whether that address may submit now.
 * ClientAddress picks the peer or the address its proxy names, and LimitedAddress turns it into
 * text; AddressLimiter hashes such a text with its salt and charges the bucket under that key.
 * Buckets refill by arithmetic when they are looked at, not by a timer. The map and the age list
 * hold the same keys and change together under the mutex.
 */
#include "board/server/rate_limit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "board/server/start_tokens.h"
#include "frontends/common/recording/sha256.h"

namespace {
constexpr double kMsPerHour = 3'600'000.0;
}

// Both limits are at least 1, so the rate, a divisor in Take, is never zero. With 60 an hour the
// bucket holds 60 and a token comes back every 60000 ms. The rate is worked out from capacity_,
// which must stay declared before it.
AddressLimiter::AddressLimiter(int perHour, std::size_t mostAddresses)
    : capacity_(std::max(1, perHour)),
      perMs_(capacity_ / kMsPerHour),
      most_(std::max<std::size_t>(1, mostAddresses)),
      salt_(RandomHex(32)) {}

double AddressLimiter::Refilled(const Bucket& bucket, std::int64_t nowMs) const {
  // A clock that steps back counts as no time passed, so it takes no tokens away.
  const double elapsed = static_cast<double>(std::max<std::int64_t>(0, nowMs - bucket.atMs));
  return std::min(capacity_, bucket.tokens + elapsed * perMs_);
}

bool AddressLimiter::Take(std::string_view address, std::int64_t nowMs, std::int64_t& retryAfterSeconds) {
  Sha256 hash;
  hash.Add(salt_);
  hash.Add(address);
  std::string key = hash.HexDigest();

  std::lock_guard<std::mutex> lock(mutex_);
  // Those full again are as good as none: a few of the oldest go each time.
  for (int i = 0; i < 4 && !byAge_.empty(); ++i) {
    const auto oldest = buckets_.find(byAge_.front());
    // The list is in order of last touch, so the sweep ends at the first bucket still refilling;
    // the limit of four keeps the cost of one call bounded.
    if (Refilled(oldest->second, nowMs) < capacity_) break;
    buckets_.erase(oldest);
    byAge_.pop_front();
  }
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= most_) {
      buckets_.erase(byAge_.front());
      byAge_.pop_front();
    }
    byAge_.push_back(key);
    Bucket bucket;
    bucket.tokens = capacity_;
    bucket.atMs = nowMs;
    // List iterators survive splices and the removal of other entries, so a bucket can be moved to
    // the end later without a search.
    bucket.age = std::prev(byAge_.end());
    found = buckets_.emplace(std::move(key), bucket).first;
  }
  Bucket& bucket = found->second;
  const double tokens = Refilled(bucket, nowMs);
  bucket.tokens = tokens;
  // Never moved back, or the same stretch of time would be refilled twice after the clock steps
  // back.
  bucket.atMs = std::max(bucket.atMs, nowMs);
  byAge_.splice(byAge_.end(), byAge_, bucket.age);
  if (tokens < 1.0) {
    // To the ms first: a share of the hour is a whole number of seconds,
    // whatever the floating point says of it.
    const std::int64_t waitMs = std::llround((1.0 - tokens) / perMs_);
    // At 60 an hour with 0.25 tokens left, 0.75 * 60000 = 45000 ms gives 45 s; a part of a second
    // is rounded up.
    retryAfterSeconds = std::max<std::int64_t>(1, (waitMs + 999) / 1000);
    return false;
  }
  bucket.tokens = tokens - 1.0;
  return true;
}

std::size_t AddressLimiter::Kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buckets_.size();
}

std::string LimitedAddress(const sockaddr* address) {
  if (address == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
  }
  if (address->sa_family == AF_INET6) {
    in6_addr bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
      in_addr v4;
      std::memcpy(&v4, bytes.s6_addr + 12, 4);
      inet_ntop(AF_INET, &v4, text, sizeof text);
      return text;
    }
    // Clears the lower 64 bits, so all addresses of one /64 give the same text: ::1 becomes
    // "::/64".
    std::memset(bytes.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return std::string(text) + "/64";
  }
  return {};
}

bool ParseIpAddress(std::string_view text, sockaddr_storage& address) {
  address = sockaddr_storage{};
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  // inet_pton wants a null-terminated string, which a string_view does not promise.
  const std::string bare(text);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_pton(AF_INET, bare.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

namespace {

// The address as 16 bytes, IPv4 mapped into IPv6, so that both spellings
// of one compare equal.
bool Bytes16(const sockaddr* address, unsigned char bytes[16]) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    std::memset(bytes, 0, 10);
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return true;
  }
  if (address->sa_family == AF_INET6) {
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return true;
  }
  return false;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ClientAddress(const sockaddr* peer, const sockaddr_storage* trustedProxy, const char* forwardedFor) {
  unsigned char a[16];
  unsigned char b[16];
  if (trustedProxy != nullptr && forwardedFor != nullptr && Bytes16(peer, a) &&
      Bytes16(reinterpret_cast<const sockaddr*>(trustedProxy), b) && std::memcmp(a, b, 16) == 0) {
    std::string_view header(forwardedFor);
    const std::size_t comma = header.rfind(',');
    const std::string_view last = Trim(comma == std::string_view::npos ? header : header.substr(comma + 1));
    sockaddr_storage client{};
    // A last entry that does not parse, such as an empty one, falls through to the peer.
    if (ParseIpAddress(last, client)) return LimitedAddress(reinterpret_cast<const sockaddr*>(&client));
  }
  return LimitedAddress(peer);
}
