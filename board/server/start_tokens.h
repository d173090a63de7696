// Start tokens: what a page asks for when a game starts and sends with the
// recording, so that a run the token is older than was played in real
// time. Signed with the board's own secret (shared by every instance on the
// database), so that a client cannot date one back.
//   ISSUED_MS "." NONCE (32 hex digits) "." HMAC-SHA256(secret, ISSUED_MS "." NONCE) (64 hex digits)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// HMAC-SHA256 (RFC 2104) of `message` under `key`, as 64 lowercase hex digits.
std::string HmacSha256Hex(std::string_view key, std::string_view message);

// `bytes` random bytes (the system's getrandom) as lowercase hex.
std::string RandomHex(std::size_t bytes);

std::string MakeStartToken(std::string_view secret, std::int64_t issuedMs, std::string_view nonceHex);

// A token issued this far in the future still counts: instances' clocks
// differ a little.
inline constexpr std::int64_t kTokenClockSkewMs = 2000;

// Whether `token` is one the board signed and issued by `nowMs` (with the
// skew): true with its `issuedMs`, else false with the one line why.
bool CheckStartToken(std::string_view secret, std::string_view token, std::int64_t nowMs, std::int64_t& issuedMs,
                     std::string& error);
