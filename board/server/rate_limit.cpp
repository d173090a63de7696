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

AddressLimiter::AddressLimiter(int perHour, std::size_t mostAddresses)
    : capacity_(std::max(1, perHour)),
      perMs_(capacity_ / kMsPerHour),
      most_(std::max<std::size_t>(1, mostAddresses)),
      salt_(RandomHex(32)) {}

double AddressLimiter::Refilled(const Bucket& bucket, std::int64_t nowMs) const {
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
    bucket.age = std::prev(byAge_.end());
    found = buckets_.emplace(std::move(key), bucket).first;
  }
  Bucket& bucket = found->second;
  const double tokens = Refilled(bucket, nowMs);
  bucket.tokens = tokens;
  bucket.atMs = std::max(bucket.atMs, nowMs);
  byAge_.splice(byAge_.end(), byAge_, bucket.age);
  if (tokens < 1.0) {
    // To the ms first: a share of the hour is a whole number of seconds,
    // whatever the floating point says of it.
    const std::int64_t waitMs = std::llround((1.0 - tokens) / perMs_);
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
    std::memset(bytes.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return std::string(text) + "/64";
  }
  return {};
}
