// The title picture reader against a real decoder: every GIF of the corpus
// in tests/data/gif is shown with ShowEfxImage and compared with what giflib
// decodes from it. Files the reader refuses, or where its own defined
// behaviour parts from a general decoder's, are listed with their reason and
// checked for that behaviour instead.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gif_memory.h"
#include "image/efx_image.h"
#include "platform/display.h"
#include "platform/screen_image.h"
#include "tests/support/test_host.h"
#include "generators/gif/gif_encoder.h"

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = QX_SOURCE_DIR "/tests/data/gif";

enum class Outcome {
  Picture,  // inside the subset: the screen shows giflib's first image
  // Refused before the mode switch: the message in text mode, and the end.
  BadScreenDescriptor,
  UnknownExtension,
  LocalColourMaps,
  IllegalFunctionCall,  // image data runs out before the end: the fatal report
  // Normal returns where the reader's own rules part from giflib's:
  BackgroundOnly,   // nothing is drawn on the background fill
  PictureAndBelow,  // giflib's picture, and pixels past its end in the rows below it
  OwnPicture,       // something else (held to `sameAs` where giflib can read that)
};

struct Outside {
  const char* file;
  Outcome outcome;
  const char* reason;
  // The same picture in a form giflib can decode, when it cannot decode this.
  const char* sameAs = nullptr;
};

// Every file outside the subset, and why. All others must show exactly
// giflib's picture.
const Outside kOutside[] = {
    {"pygif-test-suite/high-color.gif", Outcome::LocalColourMaps, "its first image has a local colour table"},
    {"pygif-test-suite/image-zero-height.gif", Outcome::LocalColourMaps, "local colour table"},
    {"pygif-test-suite/image-zero-size.gif", Outcome::LocalColourMaps, "local colour table"},
    {"pygif-test-suite/local-color-table.gif", Outcome::LocalColourMaps, "local colour table"},
    {"pygif-test-suite/no-global-color-table.gif", Outcome::LocalColourMaps, "local colour table instead of a global one"},
    {"wuffs/animated-red-blue.gif", Outcome::LocalColourMaps, "local colour table"},
    {"wuffs/artificial-gif/empty-palette.gif", Outcome::LocalColourMaps, "local colour table"},

    {"pygif-test-suite/max-size.gif", Outcome::UnknownExtension, "no image: the trailer is the first block"},
    {"pygif-test-suite/no-data.gif", Outcome::UnknownExtension, "no image: the trailer is the first block"},
    {"pygif-test-suite/zero-height.gif", Outcome::UnknownExtension, "no image: the trailer is the first block"},
    {"pygif-test-suite/zero-size.gif", Outcome::UnknownExtension, "no image: the trailer is the first block"},
    {"pygif-test-suite/zero-width.gif", Outcome::UnknownExtension, "no image: the trailer is the first block"},
    {"wuffs/artificial-gif/no-frames.gif", Outcome::UnknownExtension, "no image: the trailer is the first block"},

    {"pygif-test-suite/image-zero-width.gif", Outcome::BackgroundOnly, "minCodeSize byte 59"},
    {"pygif-test-suite/overflow-codes.gif", Outcome::BackgroundOnly, "minCodeSize 12"},
    {"pygif-test-suite/overflow-codes-max.gif", Outcome::BackgroundOnly, "minCodeSize 255"},
    {"pygif-test-suite/invalid-code.gif", Outcome::BackgroundOnly,
     "its first code lies beyond the next free code: the reader stops there, giflib reports an error"},
    {"wuffs/artificial-gif/pixel-data-none.gif", Outcome::BackgroundOnly,
     "end code before any pixel: giflib reports an error"},
    {"wuffs/artificial-gif/zero-width-frame.gif", Outcome::BackgroundOnly,
     "a 0x0 image: a picture of no width, whose one pixel of data is not decoded"},
    {"pygif-test-suite/max-width.gif", Outcome::BackgroundOnly,
     "width 65535, which the reader's signed header word reads as -1: a picture of no width"},

    {"pygif-test-suite/no-eoi.gif", Outcome::IllegalFunctionCall,
     "no end code: the reader reads on into the terminating empty sub-block"},
    {"pygif-test-suite/no-clear-and-eoi.gif", Outcome::IllegalFunctionCall, "no end code"},
    {"wuffs/hippopotamus.interlaced.truncated.gif", Outcome::IllegalFunctionCall,
     "the file is cut off inside the image data"},

    {"pygif-test-suite/extra-pixels.gif", Outcome::PictureAndBelow,
     "99 pixels past its 1x1 picture before the end code: the reader stores them row after row below it"},
    {"wuffs/artificial-gif/pixel-data-too-much-good-lzw.gif", Outcome::PictureAndBelow,
     "one pixel past its 2x2 picture before the end code (colour 0, the same as the background)"},

    {"pygif-test-suite/max-codes.gif", Outcome::OwnPicture,
     "minCodeSize 11, which giflib refuses; the same picture as 4095-codes.gif", "pygif-test-suite/4095-codes.gif"},
    {"wuffs/artificial-gif/pixel-data-not-enough.gif", Outcome::OwnPicture,
     "end code after one pixel of four: giflib reports an error, the reader keeps what it drew"},
};

const Outside* OutsideEntry(const std::string& file) {
  for (const Outside& o : kOutside)
    if (file == o.file) return &o;
  return nullptr;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header walk of the accepted subset, written from the file layout
// alone: which refusal (if any) the reader must give before it decodes.
Outcome ClassifyHeader(const std::string& file) {
  auto byte = [&file](std::size_t at) { return at < file.size() ? static_cast<std::uint8_t>(file[at]) : 0; };
  if (byte(12) != 0) return Outcome::BadScreenDescriptor;
  std::size_t at = 13;
  if (byte(10) & 0x80) at += 3u << ((byte(10) & 7) + 1);
  for (;;) {
    const int introducer = byte(at++);
    if (introducer == 0x2C) break;
    if (introducer != 0x21) return Outcome::UnknownExtension;
    ++at;  // label
    while (const int length = byte(at++)) at += static_cast<std::size_t>(length);
  }
  if (byte(at + 8) & 0x80) return Outcome::LocalColourMaps;
  if (byte(at + 9) > 11) return Outcome::BackgroundOnly;  // code widths beyond 12 bits
  // A width of 0, or one that reads negative as a signed word: no pixels.
  if (static_cast<std::int16_t>(byte(at + 4) | byte(at + 5) << 8) <= 0) return Outcome::BackgroundOnly;
  return Outcome::Picture;
}

bool IsRefusal(Outcome outcome) {
  return outcome == Outcome::BadScreenDescriptor || outcome == Outcome::UnknownExtension ||
         outcome == Outcome::LocalColourMaps;
}

// giflib's reading of the file: its global table and first image.
struct Reference {
  bool decoded = false;
  std::vector<GifColorType> globalTable;
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // row by row, top to bottom
};

// Only the first image is decoded, so that faults in later frames (which the
// reader never sees) do not count.
Reference DecodeWithGiflib(const std::string& bytes) {
  Reference ref;
  GifMemoryReader reader{&bytes};
  int error = 0;
  GifFileType* gif = OpenGifInMemory(reader, error);
  if (gif == nullptr) return ref;
  if (gif->SColorMap != nullptr)
    ref.globalTable.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* block;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc& image = gif->Image;
    ref.left = image.Left;
    ref.top = image.Top;
    ref.width = image.Width;
    ref.height = image.Height;
    ref.pixels.assign(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height), 0);
    std::vector<int> rows;  // in the order the data holds them
    if (image.Interlace) {
      for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < image.Height; y += step) rows.push_back(y);
    } else {
      for (int y = 0; y < image.Height; ++y) rows.push_back(y);
    }
    bool whole = true;
    for (const int y : rows) {
      GifPixelType* row = ref.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width);
      if (DGifGetLine(gif, row, image.Width) == GIF_ERROR) {
        whole = false;
        break;
      }
    }
    ref.decoded = whole;
    break;
  }
  DGifCloseFile(gif, &error);
  return ref;
}

using Screen = std::vector<std::uint8_t>;

// giflib's picture at its place on a screen in the background colour,
// clipped to 320x200.
Screen ExpectedScreen(const Reference& ref, int background) {
  Screen screen(kScreenWidth * kScreenHeight, static_cast<std::uint8_t>(background));
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const int sx = ref.left + x, sy = ref.top + y;
      if (sx < kScreenWidth && sy < kScreenHeight)
        screen[static_cast<std::size_t>(sy * kScreenWidth + sx)] =
            ref.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(ref.width) + static_cast<std::size_t>(x)];
    }
  return screen;
}

Screen ShownScreen() { return Screen(display.pixels.begin(), display.pixels.begin() + kScreenWidth * kScreenHeight); }

// Where two screens differ first, for the failure message.
std::string FirstDifference(const Screen& shown, const Screen& expected) {
  const auto at = std::mismatch(shown.begin(), shown.end(), expected.begin());
  if (at.first == shown.end()) return "none";
  const auto offset = at.first - shown.begin();
  const int differing = std::inner_product(shown.begin(), shown.end(), expected.begin(), 0, std::plus<>(),
                                           std::not_equal_to<>());
  std::ostringstream text;
  text << '(' << offset % kScreenWidth << ", " << offset / kScreenWidth << "): shown " << int{*at.first}
       << ", giflib " << int{*at.second} << "; " << differing << " pixels differ";
  return text.str();
}

// The colour registers: the file's global table div 4 from register 0 on,
// the mode's defaults above it.
void ExpectPalette(const std::vector<GifColorType>& table) {
  for (std::size_t i = 0; i < 256; ++i) {
    const Rgb6 expected = i < table.size() ? Rgb6{static_cast<std::uint8_t>(table[i].Red >> 2),
                                                  static_cast<std::uint8_t>(table[i].Green >> 2),
                                                  static_cast<std::uint8_t>(table[i].Blue >> 2)}
                                           : DefaultPalette()[i];
    if (!(display.palette[i] == expected)) {
      ADD_FAILURE() << "colour register " << i;
      return;
    }
  }
}

const char* MessageOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::BadScreenDescriptor:
      return "Bad screen descriptor.";
    case Outcome::UnknownExtension:
      return "Unknown extension type.";
    case Outcome::LocalColourMaps:
      return "Can't handle local colormaps.";
    default:
      return nullptr;
  }
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;  // a missing corpus shows as a suite without cases
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus, error))
    if (entry.is_regular_file() && entry.path().extension() == ".gif")
      files.push_back(fs::relative(entry.path(), kCorpus).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

class EfxAgainstGiflibTest : public PlatformTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EfxAgainstGiflibTest, ShowsGiflibsPictureOrTheReadersOwnOutcome) {
  const std::string& file = GetParam();
  const std::string bytes = ReadWhole(kCorpus + "/" + file);
  ASSERT_GT(bytes.size(), 12u);
  const Outside* outside = OutsideEntry(file);
  const Outcome outcome = outside != nullptr ? outside->outcome : Outcome::Picture;
  const Outcome header = ClassifyHeader(bytes);
  ASSERT_TRUE(header == Outcome::Picture ? !IsRefusal(outcome) : header == outcome)
      << "the header walk disagrees with the table of files outside the subset";

  std::string name = kCorpus + "/" + file;  // absolute: used as it stands
  bool ended = false;
  int status = -1;
  try {
    ShowEfxImage(name);
  } catch (const ProgramExit& e) {
    ended = true;
    status = e.status;
  }

  if (const char* message = MessageOf(outcome)) {
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, 1) << "a picture that cannot be shown is a failure";
    EXPECT_FALSE(FatalErrorShown());
    EXPECT_EQ(display.mode, 0) << "refused before the mode switch";
    const std::string text = ScreenText(display);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              message + std::string(static_cast<std::size_t>(display.columns) - std::strlen(message), ' '));
    return;
  }
  if (outcome == Outcome::IllegalFunctionCall) {
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(FatalErrorMessage(), "Illegal function call");
    return;
  }

  ASSERT_FALSE(ended) << "the program ended: " << FatalErrorMessage();
  EXPECT_EQ(display.mode, 13);
  const Reference own = DecodeWithGiflib(bytes);
  ExpectPalette(own.globalTable);  // giflib reads the global table even where it refuses the image
  const int background = static_cast<std::uint8_t>(bytes[11]);
  const Screen shown = ShownScreen();

  switch (outcome) {
    case Outcome::BackgroundOnly:
      EXPECT_EQ(std::count(shown.begin(), shown.end(), background), kScreenWidth * kScreenHeight);
      return;
    case Outcome::PictureAndBelow: {
      ASSERT_TRUE(own.decoded);
      const Screen expected = ExpectedScreen(own, background);
      for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != expected[i]) {
          EXPECT_GE(static_cast<int>(i) / kScreenWidth, own.top + own.height)
              << "differs from giflib inside the picture or above its bottom, at offset " << i;
        }
      }
      return;
    }
    case Outcome::OwnPicture:
      if (outside->sameAs == nullptr) return;  // only the palette and mode to hold it to
      break;
    default:
      break;
  }
  const Reference ref = outcome == Outcome::OwnPicture ? DecodeWithGiflib(ReadWhole(kCorpus + "/" + outside->sameAs)) : own;
  ASSERT_TRUE(ref.decoded) << "giflib cannot decode the first image; list the file with its reason";
  const Screen expected = ExpectedScreen(ref, background);
  EXPECT_TRUE(shown == expected) << "first difference at " << FirstDifference(shown, expected);
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, EfxAgainstGiflibTest, ::testing::ValuesIn(CorpusFiles()), TestName);

TEST(EfxAgainstGiflibTableTest, EveryListedFileIsInTheCorpus) {
  const std::vector<std::string> files = CorpusFiles();
  for (const Outside& o : kOutside)
    EXPECT_TRUE(std::find(files.begin(), files.end(), o.file) != files.end()) << o.file;
}

// Interlaced pictures taller than the screen, made by our own encoder: each
// pass starts above the screen's bottom again, so the screen shows every row
// that giflib decodes there, not only the first pass.
class EfxAgainstGiflibMadeTest : public FilesDirectoryTest {};

TEST_F(EfxAgainstGiflibMadeTest, InterlacedPicturesTallerThanTheScreen) {
  struct Case {
    int left, top, width, height;
  } cases[] = {
      {0, 0, 540, 330},
      {100, 0, 540, 330},
      {0, 0, 3, 2000},
      {0, 150, 64, 250},
      {0, 197, 10, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.left << "," << c.top);
    ResetPlatform();
    GifPicture picture;
    picture.left = c.left;
    picture.top = c.top;
    picture.width = c.width;
    picture.height = c.height;
    picture.screenWidth = c.left + c.width;
    picture.screenHeight = c.top + c.height;
    picture.background = 7;
    std::mt19937 random(static_cast<unsigned>(c.width * 1000 + c.height));
    for (int i = 0; i < 256; ++i)
      picture.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i * 7)});
    // Bands and gradients for long strings, a little noise for short ones.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        picture.pixels.push_back(static_cast<std::uint8_t>(random() % 16 == 0 ? random() : (x / 9 + y * 3) % 251));
    GifOptions options;
    options.interlaced = true;
    const std::string bytes = EncodeGif(picture, options);
    Make("T.efx", bytes);
    std::string name = "T.efx";
    ShowEfxImage(name);
    const Reference ref = DecodeWithGiflib(bytes);
    ASSERT_TRUE(ref.decoded);
    const Screen shown = ShownScreen();
    const Screen expected = ExpectedScreen(ref, picture.background);
    EXPECT_TRUE(shown == expected) << "first difference at " << FirstDifference(shown, expected);
  }
}

}  // namespace
