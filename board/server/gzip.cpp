/*
 * Inflates a gzip body chunk by chunk and gives up once the output would pass the caller's limit.
 * On failure `out` is left empty, so no half recording gets out.
 */
#include "board/server/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

GunzipStatus Gunzip(std::string_view packed, std::int64_t limit, std::string& out, std::string& error) {
  out.clear();
  z_stream stream{};
  // The 16 added to the window bits makes zlib expect a gzip header and trailer, so zlib-wrapped
  // or raw deflate data ends as Broken.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    error = "the gzip stream is broken: zlib could not start";
    return GunzipStatus::Broken;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), std::numeric_limits<uInt>::max()));
  unsigned char chunk[16384];
  GunzipStatus status = GunzipStatus::Ok;
  for (;;) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = sizeof chunk - stream.avail_out;
    // Tested before the append, so `out` never passes the limit; exactly `limit` bytes is still
    // Ok.
    if (static_cast<std::int64_t>(out.size() + made) > limit) {
      status = GunzipStatus::TooLarge;
      break;
    }
    out.append(reinterpret_cast<const char*>(chunk), made);
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // Another member follows (gzip allows several in a row).
      if (inflateReset(&stream) != Z_OK) {
        error = "the gzip stream is broken: zlib could not go on";
        status = GunzipStatus::Broken;
        break;
      }
      continue;
    }
    if (result == Z_OK) continue;
    if (result == Z_BUF_ERROR && made > 0) continue;
    // No output and no progress: the input ran out before the member's end, as with an empty body.
    if (result == Z_BUF_ERROR) {
      error = "the gzip stream is broken: it ends early";
    } else {
      error = std::string("the gzip stream is broken: ") + (stream.msg != nullptr ? stream.msg : "zlib error");
    }
    status = GunzipStatus::Broken;
    break;
  }
  inflateEnd(&stream);
  if (status != GunzipStatus::Ok) out.clear();
  return status;
}
