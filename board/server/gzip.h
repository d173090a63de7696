// A submission's body when its client packed it: unpacked with a bound on
// what it unpacks to, so that a small bomb costs no more than the bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class GunzipStatus {
  Ok,
  TooLarge,  // it unpacks to more than the bound; nothing more was unpacked
  Broken,    // not a gzip stream, or a damaged one: `error` says how
};

// Unpacks the gzip stream `packed` (one member or several in a row) into
// `out`, stopping as soon as it would pass `limit` bytes.
GunzipStatus Gunzip(std::string_view packed, std::int64_t limit, std::string& out, std::string& error);
