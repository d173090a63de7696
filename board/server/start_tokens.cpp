/*
 * Makes and checks signed start tokens, and supplies the HMAC and the random hex they are built
 * from. The signature covers the time and the nonce exactly as they stand in the token's text. A
 * check goes from form to signature to clock, so the time is used only once the signature has
 * matched. No state is kept between calls: the secret and the current time come from the caller.
 */
#include "board/server/start_tokens.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "frontends/common/recording/sha256.h"

namespace {

// Takes lowercase hex of even length, as the digests here give it: "4f" becomes the one byte 0x4f.
std::string Bytes(const std::string& hex) {
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return bytes;
}

// Uppercase is refused, so a nonce or signature has a single accepted spelling.
bool LowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Compares without telling by its time how much of a guess was right.
bool SameInConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Every byte is compared and the differences gathered, with no early exit at the first mismatch.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  constexpr std::size_t kBlock = 64;
  std::string block(key);
  // A key longer than a block is replaced by its 32-byte digest; one of exactly 64 bytes is used
  // as it is. Shorter keys are filled up with zeros.
  if (block.size() > kBlock) block = Bytes(Sha256Hex(block));
  block.resize(kBlock, '\0');
  std::string inner(kBlock, '\0');
  std::string outer(kBlock, '\0');
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  Sha256 first;
  first.Add(inner);
  first.Add(message);
  Sha256 second;
  second.Add(outer);
  // The outer hash takes the inner digest's 32 raw bytes, not its 64 hex digits.
  second.Add(Bytes(first.HexDigest()));
  return second.HexDigest();
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    // May give fewer bytes than asked for, so the loop carries on from where it got to.
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the system's randomness the board's salts and tokens would
      // be guessable: better not to run.
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return HexOfBytes(raw);
}

std::string MakeStartToken(std::string_view secret, std::int64_t issuedMs, std::string_view nonceHex) {
  std::string signedPart = std::to_string(issuedMs) + "." + std::string(nonceHex);
  return signedPart + "." + HmacSha256Hex(secret, signedPart);
}

bool CheckStartToken(std::string_view secret, std::string_view token, std::int64_t nowMs, std::int64_t& issuedMs,
                     std::string& error) {
  const std::size_t firstDot = token.find('.');
  // A missing first dot is passed on as npos, so the one test below covers both dots.
  const std::size_t secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos) {
    error = "the start token is malformed";
    return false;
  }
  const std::string_view issued = token.substr(0, firstDot);
  const std::string_view nonce = token.substr(firstDot + 1, secondDot - firstDot - 1);
  const std::string_view mac = token.substr(secondDot + 1);
  // Fifteen digits at most keep the number below 10^15, so the stoll further down cannot overflow.
  // A leading zero is refused, except for "0" itself.
  bool digits = !issued.empty() && issued.size() <= 15 && (issued.size() == 1 || issued[0] != '0');
  for (const char c : issued) digits = digits && c >= '0' && c <= '9';
  if (!digits || !LowerHex(nonce, 32) || !LowerHex(mac, 64)) {
    error = "the start token is malformed";
    return false;
  }
  if (!SameInConstantTime(HmacSha256Hex(secret, token.substr(0, secondDot)), mac)) {
    error = "the start token is not one this board signed";
    return false;
  }
  const std::int64_t when = std::stoll(std::string(issued));
  // With nowMs at 10000, a token issued at 12000 still passes and one at 12001 does not.
  if (when > nowMs + kTokenClockSkewMs) {
    error = "the start token is from the future";
    return false;
  }
  issuedMs = when;
  return true;
}
