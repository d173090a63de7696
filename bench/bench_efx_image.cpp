// ShowEfxImage, file to modelled screen, side by side with giflib decoding
// the same file from memory with DGifSlurp. Two 320x200 256-colour
// pictures: the title (drawn art, which compresses well) and noise (every
// pixel random, so nearly every code is a fresh 12-bit one and the table
// fills and clears over and over); and a 540x330 interlaced one, taller than
// the screen, whose later passes come back up onto it.
//
// Then ShowEfxImage alone on files made to keep a decoder busy: data whose
// every code stands for one of the longest strings (some 3500 pixels), a
// megabyte and nine megabytes of it, in a picture of width 0 (which has no
// pixels), and in one 32767 pixels wide whose top is 32768 rows above the
// screen. Each must be done in a small fraction of a second.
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

#include "frontends/common/clocks/virtual_clock.h"
#include "image/efx_image.h"
#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "tests/support/gif_memory.h"
#include "tests/support/lzw_codes.h"
#include "generators/gif/gif_encoder.h"

namespace {

// Virtual time; the picture reader never waits for anything.
VirtualClockHost host;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


// A whole file: `dataSize` bytes of codes for the longest strings the table
// can hold, ended by the end code, in a picture at `top` of `width`.
std::string LongRunPicture(std::size_t dataSize, int width, int top) {
  CodeWriter codes(8);
  codes.Code(256);
  codes.Code(1);
  while (codes.NextCode() < 4096) codes.Code(codes.NextCode());
  std::mt19937 random(1);
  while (codes.Size() < dataSize) codes.Code(3000 + static_cast<int>(random() % 1096));
  codes.Code(257);
  const std::string data = codes.Bytes();
  auto word = [](int value) { return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)}; };
  std::string file = "GIF87a";
  file += word(320);
  file += word(200);
  file += static_cast<char>(0x87);
  file += std::string(2, '\0');
  file += std::string(768, '\x20');
  file += ',';
  file += word(0) + word(top) + word(width) + word(32767);
  file += std::string(1, '\0');
  file += static_cast<char>(8);
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    file += static_cast<char>(block.size());
    file += block;
  }
  file += std::string(1, '\0');
  return file + ";";
}

std::string TallInterlacedPicture() {
  GifPicture picture;
  picture.width = 540;
  picture.height = 330;
  std::mt19937 random(20240602);
  picture.palette.resize(256);
  for (std::size_t i = 0; i < 256; ++i)
    picture.palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3)};
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      picture.pixels.push_back(static_cast<std::uint8_t>(random() % 16 == 0 ? random() : (x / 9 + y * 3) % 251));
  GifOptions options;
  options.interlaced = true;
  return EncodeGif(picture, options);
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

  // The made pictures go through real files, as the title does.
  char directory[] = "/tmp/qx-bench-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string title = QX_SOURCE_DIR "/assets/Tazels.efx";
  const std::string titleBytes = ReadWhole(title);
  benchmark::RegisterBenchmark("title/ShowEfxImage", BM_ShowEfxImage, title);
  benchmark::RegisterBenchmark("title/giflib_DGifSlurp", BM_GiflibSlurp, titleBytes);
  struct Made {
    const char* name;
    std::string bytes;
    bool giflib;  // giflib decodes it too
  } made[] = {
      {"noise", NoisyPicture(), true},
      {"interlaced_540x330", TallInterlacedPicture(), true},
      {"width0_1MB", LongRunPicture(1 << 20, 0, 0), false},
      {"width0_9MB", LongRunPicture(9 << 20, 0, 0), false},
      {"above_the_screen_1MB", LongRunPicture(1 << 20, 32767, -32768), false},
  };
  for (const Made& m : made) {
    const std::string path = std::string(directory) + "/" + m.name + ".efx";
    std::ofstream(path, std::ios::binary) << m.bytes;
    benchmark::RegisterBenchmark((std::string(m.name) + "/ShowEfxImage").c_str(), BM_ShowEfxImage, path);
    if (m.giflib) benchmark::RegisterBenchmark((std::string(m.name) + "/giflib_DGifSlurp").c_str(), BM_GiflibSlurp, m.bytes);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::remove_all(directory);
  return 0;
}
