// The headless runner end to end: the real binary run on scripts, its
// title shot against giflib's picture, its fatal reports and refusals.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/screen_image.h"
#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using namespace binary_run;

// The title picture as giflib decodes it: the reference for what the
// program shows.
struct Gif {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<GifColorType> colours;
};

Gif DecodeGif(const fs::path& path) {
  Gif result;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return result;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && gif->SColorMap != nullptr) {
    result.width = gif->SavedImages[0].ImageDesc.Width;
    result.height = gif->SavedImages[0].ImageDesc.Height;
    result.pixels.assign(gif->SavedImages[0].RasterBits,
                         gif->SavedImages[0].RasterBits + result.width * result.height);
    result.colours.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
  }
  DGifCloseFile(gif, &error);
  return result;
}

TEST(HeadlessEndToEnd, TheTitleShotIsThePicturesOwnPixels) {
  TempDir dir;
  InstallTitle(dir);
  RunResult run = RunScript(dir, "wait 1\nshot title.png\nkey space\nwait 0.5\n",
                            "--end-shot end.png --end-text end.txt");
  EXPECT_EQ(run.status, 0);

  Gif picture = DecodeGif(dir.run() / "Tazels.efx");
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 200);
  ASSERT_EQ(picture.colours.size(), 256u);
  Png title = ReadPng(dir.run() / "title.png");
  ASSERT_TRUE(title.ok);
  EXPECT_EQ(title.width, 320u);
  EXPECT_EQ(title.height, 200u);
  EXPECT_EQ(title.bitDepth, 8);
  EXPECT_EQ(title.colourType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(title.pixels, picture.pixels);
  ASSERT_EQ(title.palette.size(), 256u);
  for (int i = 0; i < 256; ++i) {  // the colour registers hold 6 bits of each 8
    const GifColorType& c = picture.colours[static_cast<std::size_t>(i)];
    ExpectColour(title.palette[static_cast<std::size_t>(i)], Widen6(c.Red >> 2), Widen6(c.Green >> 2),
                 Widen6(c.Blue >> 2), i);
  }

  // The key clears the screen and restores the default colours; the
  // calibration draws only its message (rows 0-7) and its bar (rows 11-15).
  Png end = ReadPng(dir.run() / "end.png");
  ASSERT_TRUE(end.ok);
  ASSERT_EQ(end.pixels.size(), 320u * 200u);
  for (std::size_t y = 0; y < 200; ++y) {
    if (y < 8 || (y >= 11 && y <= 15)) continue;
    for (std::size_t x = 0; x < 320; ++x) ASSERT_EQ(end.pixels[y * 320 + x], 0) << x << "," << y;
  }
  ExpectColour(end.palette[6], 170, 85, 0, 6);  // 6-bit (42, 21, 0) widened as v * 4 + v div 16
  ExpectColour(end.palette[15], 255, 255, 255, 15);
}

// A fatal error report reaches the terminal as one line, whether the
// player answered it or the script ended while it waited.
TEST(HeadlessEndToEnd, AFatalReportIsSaidOnStandardErrorToo) {
  const std::string report = "quandelmorix: Illegal function call in module QUANDEL at address 0000:0400";
  const struct {
    const char* script;
    std::vector<std::string> said;
  } cases[] = {
      {"wait 1\nkey space\nwait 1\n", {report, "quandelmorix: 1 script command was left when the program ended"}},
      {"wait 0.2\n", {report}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    // The picture's data ends before its end code.
    std::string picture = ReadWhole(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx");
    WriteWhole(dir.run() / "Tazels.efx", picture.substr(0, 2000));
    RunResult run = RunScript(dir, c.script);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines, c.said);
  }
}

// Without its picture the program ends at once with the reader's message,
// in the text mode it started in, and leaves the file it created.
TEST(HeadlessEndToEnd, AMissingTitlePictureEndsTheProgramInTextMode) {
  TempDir dir;
  RunResult run = RunScript(dir, "wait 1\nshot late.png\n", "--end-shot end.png --end-text end.txt");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.errLines.size(), 2u);
  EXPECT_EQ(run.errLines[0], "quandelmorix: Unknown extension type.");
  EXPECT_NE(run.errLines[1].find("2 script commands were left"), std::string::npos) << run.errLines[1];
  EXPECT_FALSE(fs::exists(dir.run() / "late.png"));
  std::vector<std::string> text = Lines(ReadWhole(dir.run() / "end.txt"));
  ASSERT_EQ(text.size(), 25u);
  EXPECT_EQ(text[0], "Unknown extension type." + std::string(80 - 23, ' '));
  EXPECT_EQ(fs::file_size(dir.run() / "Tazels.efx"), 0u);
  Png end = ReadPng(dir.run() / "end.png");
  ASSERT_TRUE(end.ok);
  EXPECT_EQ(end.width, 640u);  // 80 columns of 8 pixels
  EXPECT_EQ(end.Cell(1, 1), (std::set<int>{0, 7}));  // "U" in light grey on black
}

TEST(HeadlessEndToEnd, MalformedScriptsAreRefusedBeforeTheProgramStarts) {
  struct Case {
    const char* script;
    const char* prefix;
  } cases[] = {
      {"shot early.png\nfoo bar\n", "s.txt:2: unknown command"},
      {"shot early.png\nkey nosuchkey\n", "s.txt:2: unknown key name"},
      {"shot early.png\nkey\n", "s.txt:2: key needs"},
      {"shot early.png\nwait -1\n", "s.txt:2: wait:"},
      {"shot early.png\nwait 1,5\n", "s.txt:2: wait:"},
      {"shot early.png\nclock 10:00:00.00\n", "s.txt:2: clock must be the first"},
      {"clock 25:00:00.00\nshot early.png\n", "s.txt:1: clock:"},
      {"shot early.png\nshot\n", "s.txt:2: shot needs"},
      {"shot early.png\nwait 1\nshot nodir/late.png\n", "s.txt:3: cannot write nodir/late.png: directory nodir does not exist"},
      {"shot early.png\ntext nodir/late.txt\n", "s.txt:2: cannot write nodir/late.txt"},
      {"shot early.png\ntext early.png/x.txt\n", "s.txt:2: cannot write"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult run = RunScript(dir, c.script);
    EXPECT_EQ(run.status, 2) << c.script;
    ASSERT_EQ(run.errLines.size(), 1u) << c.script;
    EXPECT_EQ(run.errLines[0].rfind(c.prefix, 0), 0u) << "got: " << run.errLines[0];
    EXPECT_EQ(FilesIn(dir.run()), std::set<std::string>{"s.txt"}) << c.script;
  }
}

}  // namespace
