// make_title OUT.efx [--interlaced]
// Draws the title picture and writes it as a GIF87a-layout file. The
// committed assets/Tazels.efx is this tool's output with sequential rows;
// the build checks that the two agree.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "generators/gif/gif_encoder.h"
#include "generators/title_picture.h"

int main(int argc, char** argv) {
  std::string out;
  GifOptions options;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--interlaced")
      options.interlaced = true;
    else if (out.empty() && !arg.empty() && arg[0] != '-')
      out = arg;
    else
      usage = true;
  }
  if (usage || out.empty()) {
    std::fprintf(stderr, "usage: make_title OUT.efx [--interlaced]\n");
    return 2;
  }
  try {
    const std::string file = EncodeGif(DrawTitlePicture(), options);
    std::ofstream stream(out, std::ios::binary | std::ios::trunc);
    stream.write(file.data(), static_cast<std::streamsize>(file.size()));
    stream.close();
    if (!stream) {
      std::remove(out.c_str());
      std::fprintf(stderr, "make_title: cannot write %s\n", out.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_title: %s\n", e.what());
    return 1;
  }
  return 0;
}
