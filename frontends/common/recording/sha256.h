// SHA-256 (FIPS 180-4), for telling whether a replay's title picture is
// the one its recording was made with. Our own: the page's build links no
// system library, and a picture is hashed once a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  // The digest of everything added, as 64 lowercase hex digits; the hash
  // is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const unsigned char* block);

  std::uint32_t state_[8];
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes added
};

std::string Sha256Hex(std::string_view bytes);

// Bytes as lowercase hex, two digits each, as digests are written.
std::string HexOfBytes(std::string_view bytes);
