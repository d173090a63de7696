// Our own GIF encoder: writes pictures in the GIF87a layout that the game's
// title picture reader accepts (one image, a global colour table, no
// extensions, no local table), with real variable-width LZW compression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GifColour { std::uint8_t red = 0, green = 0, blue = 0; };

struct GifPicture {
  int width = 0, height = 0;              // the image's size
  int left = 0, top = 0;                  // its place on the logical screen
  int screenWidth = 0, screenHeight = 0;  // logical screen; 0 means the image's size
  int background = 0;                     // background colour index
  std::vector<GifColour> palette;         // global table: 2 to 256 entries, a power of two
  std::vector<std::uint8_t> pixels;       // width*height colour indexes, row by row (top row first, not in interlace order)
};

struct GifOptions {
  bool interlaced = false;  // store the rows in the four interlace passes, flag bit 40h
  int minCodeSize = 0;      // 0: the palette's bit count, at least 2
};

// A whole file in the GIF87a layout the game reads: "GIF87a", screen
// descriptor (reserved byte 0), global table, one image descriptor without a
// local table, LZW data in sub-blocks of up to 255 bytes, a 0 sub-block, ";".
//
// Throws std::invalid_argument when the picture cannot be written: a size
// outside 1..65535, a position or screen size outside 0..65535, a background
// outside 0..255, a palette that is not 2..256 entries and a power of two, a
// pixel count other than width*height, a pixel index not in the palette, or
// a minCodeSize (when given) outside 2..11 (above 11 the first codes would be
// wider than 12 bits) or too small for one of the pixel indexes.
std::string EncodeGif(const GifPicture& picture, const GifOptions& options = {});
