/*
 * Checks an indexed image and turns it into PNG bytes in a string by way of libpng.
 * EncodeIndexedPng validates first, so Encode can pass the rows and palette on without checks of
 * its own. A libpng failure does not return normally: the error callback stores the message in the
 * caller's error string and jumps back into Encode, which frees libpng's structures and returns
 * false.
 */
#include "png/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <new>
#include <vector>

namespace {

void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  // libpng does not allow its error handler to return, so control goes back to the setjmp in
  // Encode.
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep bytes, png_size_t size) {
  auto* file = static_cast<std::string*>(png_get_io_ptr(png));
  try {
    file->append(reinterpret_cast<const char*>(bytes), size);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

void FlushNothing(png_structp) {}

bool ValidImage(const IndexedImage& image, std::string& error) {
  if (image.width <= 0 || image.height <= 0) {
    error = "the image is empty";
    return false;
  }
  // Both sides are widened before the multiplication, so the product is not formed in int: 320 by
  // 200 must give 64000 pixels.
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    error = "the image has the wrong number of pixels";
    return false;
  }
  if (image.palette.empty() || image.palette.size() > 256) {
    error = "the palette must have 1 to 256 entries";
    return false;
  }
  // With 16 palette entries, indexes 0 to 15 pass and 16 is refused.
  for (std::uint8_t index : image.pixels) {
    if (index >= image.palette.size()) {
      error = "a pixel lies outside the palette";
      return false;
    }
  }
  return true;
}

// Everything libpng's error exit may jump over lives here, outside the
// frame that calls setjmp. The file is made in memory (a screen is a few
// kilobytes) and written in one piece.
bool Encode(std::string& file, const IndexedImage& image, const std::vector<png_color>& palette, std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, AppendBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodeIndexedPng(const IndexedImage& image, std::string& png, std::string& error) {
  if (!ValidImage(image, error)) return false;
  std::vector<png_color> palette;
  // Built in this frame, not in Encode, so that the jump skips no destructor of the vector.
  for (const auto& entry : image.palette) palette.push_back(png_color{entry[0], entry[1], entry[2]});
  png.clear();
  return Encode(png, image, palette, error);
}
