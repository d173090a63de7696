// The desktop icon's pixel art: a text file of colours and square drawings,
// and the icon of any size drawn from it.
//
//   colour K 3 0 8     one character, a colour as the VGA's 6-bit registers hold it
//   colour R vga 12    entry 12 of the modelled VGA's default palette
//   colour . clear     fully transparent
//   drawing 16         then 16 rows of 16 characters
//
// An icon of size N is the largest drawing whose size divides N, each of its
// pixels made a solid N/size block: no colour in an icon that the source
// does not name, and the small sizes are drawn by hand rather than shrunk.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct IconArt {
  using Rgba = std::array<std::uint8_t, 4>;
  std::map<char, Rgba> colours;
  std::map<int, std::vector<std::string>> drawings;  // by size, rows top to bottom
};

// The art in `text`, or throws std::runtime_error naming the line at fault.
IconArt ParseIconArt(const std::string& text);

// The drawing an icon of `size` is made from (its size), or 0 when none
// divides it.
int DrawingFor(const IconArt& art, int size);

// The size x size icon as RGBA rows; throws when no drawing divides `size`.
std::vector<std::uint8_t> RenderIcon(const IconArt& art, int size);
