// giflib reading a GIF held in memory: the reference decoder of the tests
// and benchmarks.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

struct GifMemoryReader {
  const std::string* bytes = nullptr;
  std::size_t position = 0;
};

inline int ReadGifMemory(GifFileType* gif, GifByteType* to, int count) {
  auto* reader = static_cast<GifMemoryReader*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(count), reader->bytes->size() - reader->position);
  std::memcpy(to, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

// Opens the reader's bytes with giflib; nullptr (and `error` set) when it
// refuses them. The reader must outlive the handle.
inline GifFileType* OpenGifInMemory(GifMemoryReader& reader, int& error) {
  return DGifOpen(&reader, ReadGifMemory, &error);
}
