// ShowEfxImage, file to modelled screen, side by side with giflib decoding
// the same file from memory with DGifSlurp. Two 320x200 256-colour
// pictures: the title (drawn art, which compresses well) and noise (every
// pixel random, so nearly every code is a fresh 12-bit one and the table
// fills and clears over and over).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "image/efx_image.h"
#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "tests/gif_memory.h"
#include "tools/gif/gif_encoder.h"
#include "tools/picture_host.h"

namespace {

// Virtual time; the picture reader never waits for anything.
class BenchHost : public PictureHost {
 public:
  void KeyboardEmpty() override { now += kTicksPerTenMicroseconds; }
  [[noreturn]] void Exit(int status) override { throw ProgramExit{status}; }
};

BenchHost host;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string NoisyPicture() {
  GifPicture picture;
  picture.width = 320;
  picture.height = 200;
  std::mt19937 random(20240601);
  picture.palette.resize(256);
  for (GifColour& c : picture.palette)
    c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
  picture.pixels.resize(320 * 200);
  for (std::uint8_t& p : picture.pixels) p = static_cast<std::uint8_t>(random());
  return EncodeGif(picture);
}

void BM_ShowEfxImage(benchmark::State& state, const std::string& path) {
  SetHost(&host);
  ResetPlatform();
  for (auto _ : state) {
    std::string name = path;  // ShowEfxImage reuses it as its read buffer
    try {
      ShowEfxImage(name);
    } catch (const ProgramExit&) {
      state.SkipWithError("the reader refused the picture");
      break;
    }
    benchmark::DoNotOptimize(display.pixels.data());
    benchmark::ClobberMemory();
  }
  SetHost(nullptr);
}

void BM_GiflibSlurp(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    GifMemoryReader reader{&bytes};
    int error = 0;
    GifFileType* gif = OpenGifInMemory(reader, error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib cannot decode the picture");
      if (gif != nullptr) DGifCloseFile(gif, &error);
      break;
    }
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The noise goes through a real file, as the title does.
  char directory[] = "/tmp/qx-bench-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string title = QX_SOURCE_DIR "/assets/Tazels.efx";
  const std::string noisy = std::string(directory) + "/noise.efx";
  const std::string noisyBytes = NoisyPicture();
  std::ofstream(noisy, std::ios::binary) << noisyBytes;
  const std::string titleBytes = ReadWhole(title);

  benchmark::RegisterBenchmark("title/ShowEfxImage", BM_ShowEfxImage, title);
  benchmark::RegisterBenchmark("title/giflib_DGifSlurp", BM_GiflibSlurp, titleBytes);
  benchmark::RegisterBenchmark("noise/ShowEfxImage", BM_ShowEfxImage, noisy);
  benchmark::RegisterBenchmark("noise/giflib_DGifSlurp", BM_GiflibSlurp, noisyBytes);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::remove_all(directory);
  return 0;
}
