// make_icon SOURCE.txt OUT.png SIZE
// The desktop icon at SIZE x SIZE, as an RGBA PNG, from the pixel art in
// SOURCE (see icon_art.h): the hand-drawn drawing of that size, or a smaller
// one enlarged by a whole factor.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "generators/icon_art.h"

namespace {

constexpr std::streamsize kLargestSource = 1 << 20;  // far more than any drawing needs

std::string ReadSource(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open it");
  std::string text(static_cast<std::size_t>(kLargestSource) + 1, '\0');
  in.read(text.data(), kLargestSource + 1);
  if (in.bad()) throw std::runtime_error("cannot read it");
  if (in.gcount() > kLargestSource) throw std::runtime_error("it is larger than 1 MiB");
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc == 4 ? std::atoi(argv[3]) : 0;
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "usage: make_icon SOURCE.txt OUT.png SIZE (1 to 1024)\n");
    return 2;
  }
  const std::string out = argv[2];
  try {
    const std::vector<std::uint8_t> rgba = RenderIcon(ParseIconArt(ReadSource(argv[1])), size);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, out.c_str(), 0, rgba.data(), 0, nullptr)) {
      std::string message = image.message;
      png_image_free(&image);
      throw std::runtime_error(std::string("cannot write ").append(out).append(": ").append(message));
    }
  } catch (const std::exception& e) {
    std::remove(out.c_str());  // no half icon for the build to take as made
    std::fprintf(stderr, "make_icon: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
