// make_icon PICTURE.efx OUT.png SIZE
// The desktop icon: the title picture, read by the game's own reader into the
// modelled screen, as a SIZE x SIZE RGBA PNG.
//
// The whole picture is shown at the 4:3 shape a VGA monitor gave it,
// letterboxed: SIZE wide, 3/4 SIZE tall, centred between transparent bands.
// A square crop would cut the title's lettering, which runs the full width,
// and a fixed crop rectangle would go stale whenever the picture is redrawn.
// Scaling averages the area each icon pixel covers, in linear light: the
// factors are not whole (320 to 256 across, 200 to 192 down), and nearest
// neighbour would drop whole rows and columns of the lettering and the stars.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/efx_image.h"
#include "platform/display.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/screen_image.h"
#include "frontends/common/virtual_clock.h"

namespace {

// Virtual time; the reader waits for a key only after a fatal error report,
// and then there is no picture to make an icon of.
class IconHost : public VirtualClockHost {
 public:
  void KeyboardEmpty() override { throw std::runtime_error("the title picture reader stopped with an error"); }
  [[noreturn]] void Exit(int) override { throw std::runtime_error("the title picture reader refused the file"); }
};

double ToLinear(std::uint8_t value) {
  double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::uint8_t ToSrgb(double linear) {
  double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

using Colour = std::array<double, 3>;

struct Tap {
  int index;
  double weight;
};

// For each of `to` output samples, the input samples of the stretch it
// covers, those cut by its edges weighed by the part inside.
std::vector<std::vector<Tap>> AreaTaps(int from, int to) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double start = i * step, end = (i + 1) * step;
    for (int j = static_cast<int>(start); j < from && j < end; ++j) {
      const double inside = std::min<double>(end, j + 1) - std::max<double>(start, j);
      if (inside > 0) taps[static_cast<std::size_t>(i)].push_back({j, inside / step});
    }
  }
  return taps;
}

std::vector<std::uint8_t> MakeIcon(const IndexedImage& screen, int size) {
  const int width = size;
  const int height = (size * 3 + 2) / 4;  // the 4:3 picture's height at this width
  const int top = (size - height) / 2;
  const auto across = AreaTaps(screen.width, width);
  const auto down = AreaTaps(screen.height, height);
  auto at = [](int x, int y, int rowLength) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength) + static_cast<std::size_t>(x);
  };

  std::vector<Colour> linear;
  for (std::uint8_t index : screen.pixels) {
    const auto& rgb = screen.palette[index];
    linear.push_back({ToLinear(rgb[0]), ToLinear(rgb[1]), ToLinear(rgb[2])});
  }
  std::vector<Colour> rows(at(0, screen.height, width));  // scaled across only
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (const Tap& tap : across[static_cast<std::size_t>(x)]) {
        for (std::size_t k = 0; k < 3; ++k) rows[at(x, y, width)][k] += tap.weight * linear[at(tap.index, y, screen.width)][k];
      }
    }
  }
  std::vector<std::uint8_t> rgba(at(0, size, size) * 4, 0);  // the bands stay transparent
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Colour sum{};
      for (const Tap& tap : down[static_cast<std::size_t>(y)]) {
        for (std::size_t k = 0; k < 3; ++k) sum[k] += tap.weight * rows[at(x, tap.index, width)][k];
      }
      std::uint8_t* pixel = &rgba[at(x, top + y, size) * 4];
      for (std::size_t k = 0; k < 3; ++k) pixel[k] = ToSrgb(sum[k]);
      pixel[3] = 255;
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc == 4 ? std::atoi(argv[3]) : 0;
  if (size < 4 || size > 1024) {
    std::fprintf(stderr, "usage: make_icon PICTURE.efx OUT.png SIZE (4 to 1024)\n");
    return 2;
  }
  const std::string out = argv[2];
  try {
    IconHost host;
    SetHost(&host);
    ResetPlatform();
    std::string name = argv[1];  // the reader reuses it as its read buffer
    ShowEfxImage(name);
    const IndexedImage screen = RenderScreen(display);
    if (display.mode != 13 || screen.width != kScreenWidth || screen.height != kScreenHeight) {
      throw std::runtime_error("the title picture did not fill the graphics screen");
    }
    const std::vector<std::uint8_t> rgba = MakeIcon(screen, size);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, out.c_str(), 0, rgba.data(), 0, nullptr)) {
      std::string message = image.message;
      png_image_free(&image);
      throw std::runtime_error("cannot write " + out + ": " + message);
    }
  } catch (const std::exception& e) {
    std::remove(out.c_str());  // no half icon for the build to take as made
    std::fprintf(stderr, "make_icon: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
