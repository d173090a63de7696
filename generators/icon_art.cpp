/*
 * Turns the text of an icon drawing into RGBA pixels. ParseIconArt reads a line either as a
 * header, which names a colour or opens a drawing, or as a row of the drawing still being filled.
 * A row may use only colours given above it, so RenderIcon finds a colour for every character of
 * parsed art. DrawingFor picks the source drawing, whose pixels RenderIcon repeats up to the
 * requested size.
 */
#include "generators/icon_art.h"

#include <sstream>
#include <stdexcept>

#include "platform/display.h"
#include "platform/screen_image.h"

namespace {

constexpr int kLargestDrawing = 256;

// The pieces one after another (built up in place, never "literal" +
// string, which GCC 12 warns about falsely at -O3).
template <typename... Pieces>
std::string Join(const Pieces&... pieces) {
  std::string text;
  (text += ... += pieces);
  return text;
}

[[noreturn]] void Refuse(int line, const std::string& what) { throw std::runtime_error(Join("line ", std::to_string(line), ": ", what)); }

// A whole number from min to max, or -1.
int Number(const std::string& word, int min, int max) {
  // The limit of four digits keeps std::stoi within int, so it cannot throw. A sign or an empty
  // word gives -1 too; "0063" is 63, but "00063" is refused.
  if (word.empty() || word.size() > 4 || word.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int value = std::stoi(word);
  return value >= min && value <= max ? value : -1;
}

IconArt::Rgba ParseColour(const std::vector<std::string>& words, int line) {
  if (words.size() == 3 && words[2] == "clear") return {0, 0, 0, 0};
  if (words.size() == 4 && words[2] == "vga") {
    const int index = Number(words[3], 0, 255);
    if (index < 0) Refuse(line, "a VGA palette entry is 0 to 255");
    const Rgb6& c = DefaultPalette()[static_cast<std::size_t>(index)];
    return {Widen6(c.red), Widen6(c.green), Widen6(c.blue), 255};
  }
  if (words.size() == 5) {
    IconArt::Rgba rgba{0, 0, 0, 255};
    for (std::size_t k = 0; k < 3; ++k) {
      const int v = Number(words[2 + k], 0, 63);
      if (v < 0) Refuse(line, "a colour component is 0 to 63, as the VGA's registers hold it");
      rgba[k] = Widen6(static_cast<std::uint8_t>(v));
    }
    return rgba;
  }
  Refuse(line, "a colour is \"colour C R G B\", \"colour C vga N\" or \"colour C clear\"");
}

}  // namespace

IconArt ParseIconArt(const std::string& text) {
  IconArt art;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  std::vector<std::string>* drawing = nullptr;
  int size = 0;
  int drawingLine = 0;
  while (std::getline(in, raw)) {
    ++line;
    // Until the drawing has all its rows, lines are taken as they stand, before comments are cut
    // or blank lines skipped: an empty line here is a row of the wrong width and is refused.
    if (drawing && static_cast<int>(drawing->size()) < size) {
      if (static_cast<int>(raw.size()) != size) {
        const std::string n = std::to_string(size);
        Refuse(line, Join("a row of the ", n, "-pixel drawing is not ", n, " characters wide"));
      }
      for (char ch : raw) {
        if (!art.colours.count(ch)) Refuse(line, Join("the character '", std::string(1, ch), "' names no colour"));
      }
      drawing->push_back(raw);
      continue;
    }
    // Text from '#' on is dropped before the split, so '#' cannot name a colour. Without one, find
    // returns npos and substr keeps the whole line.
    std::istringstream words_in(raw.substr(0, raw.find('#')));
    std::vector<std::string> words;
    for (std::string w; words_in >> w;) words.push_back(w);
    if (words.empty()) continue;
    if (words[0] == "colour") {
      if (words.size() < 3 || words[1].size() != 1) Refuse(line, "a colour is named by one character");
      if (art.colours.count(words[1][0])) Refuse(line, Join("the character '", words[1], "' is given two colours"));
      art.colours[words[1][0]] = ParseColour(words, line);
    } else if (words[0] == "drawing" && words.size() == 2) {
      size = Number(words[1], 1, kLargestDrawing);
      if (size < 0) Refuse(line, Join("a drawing is 1 to ", std::to_string(kLargestDrawing), " pixels square"));
      if (art.drawings.count(size)) Refuse(line, Join("there are two drawings of size ", words[1]));
      // Creates the empty row list. The pointer stays valid while later drawings are added,
      // because std::map does not move its elements.
      drawing = &art.drawings[size];
      drawingLine = line;
    } else {
      Refuse(line, "expected \"colour\" or \"drawing SIZE\"");
    }
  }
  if (drawing && static_cast<int>(drawing->size()) < size) Refuse(drawingLine, "the drawing ends before its last row");
  if (art.drawings.empty()) Refuse(line, "there is no drawing");
  return art;
}

int DrawingFor(const IconArt& art, int size) {
  // Goes from the largest size down. With drawings of 16 and 24, size 48 takes 24 and a factor of
  // 2, while size 32 leaves a remainder with 24 and falls to 16.
  for (auto it = art.drawings.rbegin(); it != art.drawings.rend(); ++it) {
    if (size > 0 && size % it->first == 0) return it->first;
  }
  return 0;
}

std::vector<std::uint8_t> RenderIcon(const IconArt& art, int size) {
  const int from = DrawingFor(art, size);
  if (from == 0) throw std::runtime_error(Join("no drawing's size divides ", std::to_string(size)));
  const std::vector<std::string>& rows = art.drawings.at(from);
  const int factor = size / from;
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const IconArt::Rgba& c = art.colours.at(rows[static_cast<std::size_t>(y / factor)][static_cast<std::size_t>(x / factor)]);
      rgba.insert(rgba.end(), c.begin(), c.end());
    }
  }
  return rgba;
}
