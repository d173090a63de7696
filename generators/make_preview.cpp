// make_preview SHOT.png OUT.png
// The picture a chat shows beside a link to the page: a screen shot of the
// headless runner (an indexed PNG of the modelled screen) enlarged 5 times
// across and 6 times down, the 4:3 shape of a VGA monitor (each pixel 1.2
// times as tall as wide), every screen pixel a solid block in the shot's
// own colours.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "png/png_writer.h"

namespace {

constexpr int kAcross = 5;
constexpr int kDown = 6;
constexpr png_uint_32 kLargestSide = 1024;  // a screen is at most 640 x 200

IndexedImage ReadShot(const std::string& name) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, name.c_str())) {
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error(message);
  }
  if (image.width > kLargestSide || image.height > kLargestSide) {
    png_image_free(&image);
    throw std::runtime_error("it is larger than a screen shot (" + std::to_string(image.width) + "x" +
                             std::to_string(image.height) + ")");
  }
  image.format = PNG_FORMAT_RGB_COLORMAP;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  std::vector<png_byte> colours(PNG_IMAGE_COLORMAP_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, colours.data())) {
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error(message);
  }
  IndexedImage shot;
  shot.width = static_cast<int>(image.width);
  shot.height = static_cast<int>(image.height);
  shot.pixels.assign(pixels.begin(), pixels.end());
  for (png_uint_32 i = 0; i < image.colormap_entries; ++i) {
    shot.palette.push_back({colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]});
  }
  return shot;
}

IndexedImage Enlarged(const IndexedImage& shot) {
  IndexedImage out;
  out.width = shot.width * kAcross;
  out.height = shot.height * kDown;
  out.palette = shot.palette;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          shot.pixels[static_cast<std::size_t>(y / kDown) * shot.width + x / kAcross];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_preview SHOT.png OUT.png\n");
    return 2;
  }
  try {
    std::string png;
    std::string error;
    if (!EncodeIndexedPng(Enlarged(ReadShot(argv[1])), png, error)) throw std::runtime_error(error);
    // A file of the build tree's, not the player's: written plainly.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_preview: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
