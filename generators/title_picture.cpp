#include "generators/title_picture.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/display.h"
#include "platform/screen_image.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// Palette plan. 0-15 keep the VGA default colours, so that the game's own
// pictures use their in-game indexes: 0 black, 4 red, 6 brown, 12 light red,
// 15 white.
constexpr int kBlack = 0, kRed = 4, kBrown = 6, kLightRed = 12, kWhite = 15;
constexpr int kSky = 16, kSkyCount = 96;        // 16-111: sky, top to horizon
constexpr int kGold = 112, kGoldCount = 32;     // 112-143: title letters, top to bottom
constexpr int kOutline = 144;                   // title outline
constexpr int kShadow = 145;                    // title shadow
constexpr int kSun = 152, kSunCount = 32;       // 152-183: the setting sun, top to bottom
constexpr int kStar = 184, kStarCount = 8;      // 184-191: stars, dim to bright
constexpr int kPrompt = 192;                    // "Press any key"
constexpr int kPromptShadow = 193;
// The entries left over stay black.

struct Rgb { int r, g, b; };  // 6-bit components, as the colour registers hold them

// Colour `step` of `steps` along a list of stops spread evenly over the
// steps. Whole numbers only, so that every compiler and machine makes the
// same table.
template <std::size_t N>
Rgb Ramp(const Rgb (&stops)[N], int step, int steps) {
  const int span = steps - 1;
  const int along = step * static_cast<int>(N - 1);
  const int i = std::min(along / span, static_cast<int>(N) - 2);
  const int part = along - i * span;  // 0..span within stops i to i + 1
  auto mix = [span, part](int from, int to) { return (2 * (from * (span - part) + to * part) + span) / (2 * span); };
  const Rgb& a = stops[i];
  const Rgb& b = stops[i + 1];
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// A small fixed generator, so that the stars are the same on every run.
class Noise {
 public:
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint32_t state_ = 0x7A2E15u;
};

class Canvas {
 public:
  Canvas() : pixels_(kWidth * kHeight, kBlack), palette_(256) {}

  void SetColour(int index, Rgb c) { palette_[static_cast<std::size_t>(index)] = c; }
  void Set(int x, int y, int colour) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(colour);
  }
  int Get(int x, int y) const { return pixels_[static_cast<std::size_t>(y * kWidth + x)]; }
  void Line(int x1, int y1, int x2, int y2, int colour) {  // horizontal or vertical
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y)
      for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x) Set(x, y, colour);
  }

  GifPicture Picture() const {
    GifPicture p;
    p.width = kWidth;
    p.height = kHeight;
    p.background = kBlack;
    p.pixels = pixels_;
    for (const Rgb& c : palette_)
      p.palette.push_back({Widen6(static_cast<std::uint8_t>(c.r)), Widen6(static_cast<std::uint8_t>(c.g)),
                           Widen6(static_cast<std::uint8_t>(c.b))});
    return p;
  }

 private:
  std::vector<std::uint8_t> pixels_;
  std::vector<Rgb> palette_;
};

// Where the scene's parts lie.
constexpr int kHorizon = 160;   // the white ground line
constexpr int kLeftWall = 24, kRightWall = 295;

void BuildPalette(Canvas& c) {
  const auto& vga = DefaultPalette();
  for (int i = 0; i < 16; ++i) c.SetColour(i, {vga[i].red, vga[i].green, vga[i].blue});
  const Rgb sky[] = {{0, 0, 6}, {6, 2, 20}, {20, 6, 34}, {44, 12, 36}, {62, 30, 22}};
  for (int i = 0; i < kSkyCount; ++i) c.SetColour(kSky + i, Ramp(sky, i, kSkyCount));
  const Rgb gold[] = {{63, 63, 52}, {63, 54, 10}, {60, 34, 0}, {40, 10, 0}, {63, 36, 4}, {63, 58, 30}};
  for (int i = 0; i < kGoldCount; ++i) c.SetColour(kGold + i, Ramp(gold, i, kGoldCount));
  c.SetColour(kOutline, {10, 0, 14});
  c.SetColour(kShadow, {3, 0, 8});
  const Rgb sun[] = {{63, 62, 30}, {63, 44, 14}, {63, 22, 26}, {58, 8, 40}};
  for (int i = 0; i < kSunCount; ++i) c.SetColour(kSun + i, Ramp(sun, i, kSunCount));
  for (int i = 0; i < kStarCount; ++i) {
    const int v = 20 + i * 43 / (kStarCount - 1);
    c.SetColour(kStar + i, {v, v, std::min(63, v + 6)});
  }
  c.SetColour(kPrompt, {63, 60, 40});
  c.SetColour(kPromptShadow, {16, 6, 0});
}

int SkyColour(int y) { return kSky + std::clamp(y * kSkyCount / kHorizon, 0, kSkyCount - 1); }

void DrawSky(Canvas& c, Noise& noise) {
  for (int y = 0; y < kHorizon; ++y)
    for (int x = 0; x < kWidth; ++x) c.Set(x, y, SkyColour(y));
  for (int n = 0; n < 90; ++n) {
    const int x = noise.Below(kWidth), y = noise.Below(110);
    const int level = noise.Below(kStarCount) * (110 - y) / 110;
    c.Set(x, y, kStar + level);
    if (level >= kStarCount - 2) {  // the brightest twinkle
      c.Set(x - 1, y, kStar + 1);
      c.Set(x + 1, y, kStar + 1);
      c.Set(x, y - 1, kStar + 1);
      c.Set(x, y + 1, kStar + 1);
    }
  }
}

// A sun sinking behind the ground, cut by the horizontal bands of sky that
// widen towards the horizon.
void DrawSun(Canvas& c) {
  const int cx = 160, cy = kHorizon, radius = 58;
  for (int y = cy - radius + 1; y < cy; ++y) {  // no one-pixel nub on top
    const int d = cy - y;  // height above the horizon
    if (d < 34 && (d % 8) < (34 - d) / 6) continue;
    int half = 0;
    while ((half + 1) * (half + 1) <= radius * radius - d * d) ++half;
    const int colour = kSun + (y - (cy - radius)) * kSunCount / radius;
    for (int x = cx - half; x <= cx + half; ++x) c.Set(x, y, colour);
  }
}

// The game's slab: a 30 x 10 brown bar (the 32 x 12 picture's frame is
// colour 0 and leaves the screen unchanged when put).
void DrawSlab(Canvas& c, int x, int y) {
  for (int j = 1; j <= 10; ++j)
    for (int i = 1; i <= 30; ++i) c.Set(x + i, y + j, kBrown);
}

// The game's ball, from its colour table: a light red disc with a red rim.
void DrawBall(Canvas& c, int x, int y) {
  static const char* const kRows[12] = {
      "............", "....rrrr....", "...rLLLLr...", "..rLLLLLLr..", ".rLLLLLLLLr.", ".rLLLLLLLLr.",
      ".rLLLLLLLLr.", ".rLLLLLLLLr.", "..rLLLLLLr..", "...rLLLLr...", "....rrrr....", "............"};
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i) {
      const char k = kRows[j][i];
      if (k != '.') c.Set(x + i, y + j, k == 'r' ? kRed : kLightRed);
    }
}

// Streaks of lighter sky under a rising slab, fading downwards.
void DrawRiseTrail(Canvas& c, int x, int y) {
  struct Streak { int column, length; };
  static constexpr Streak kStreaks[] = {{3, 9}, {8, 16}, {15, 6}, {21, 13}, {27, 8}};
  for (const Streak& s : kStreaks)
    for (int k = 0; k < s.length; ++k) {
      const int px = x + s.column, py = y + 11 + k;
      const int under = c.Get(px, py);
      if (py < kHorizon && under >= kSky && under < kSky + kSkyCount)
        c.Set(px, py, std::min(kSky + kSkyCount - 1, under + 12 * (s.length - k) / s.length));
    }
}

void DrawField(Canvas& c) {
  struct Place { int x, y; };
  // The slabs rise from the ground; the last one is just coming up through
  // the ground line.
  static constexpr Place kSlabs[] = {{40, 132}, {78, 104}, {120, 120}, {166, 86}, {210, 110}, {252, 153}};
  for (const Place& s : kSlabs) {
    DrawRiseTrail(c, s.x, s.y);
    DrawSlab(c, s.x, s.y);
  }
  DrawBall(c, 166 + 10, 86 - 10);  // riding the highest slab
  // Brown ground below the white ground line, the width of the screen, and
  // the field's walls.
  for (int y = kHorizon + 1; y < kHeight; ++y) c.Line(0, y, kWidth - 1, y, kBrown);
  c.Line(kLeftWall, kHorizon, kRightWall, kHorizon, kWhite);
  c.Line(kLeftWall, kHorizon, kLeftWall, 56, kWhite);
  c.Line(kRightWall, kHorizon, kRightWall, 56, kWhite);
}

// Text in the 8x8 font, each font pixel scaleX x scaleY, coloured by a
// function of the row within the scaled glyph.
template <typename ColourOf>
void DrawText(Canvas& c, const std::string& text, int x, int y, int scaleX, int scaleY, ColourOf colourOf) {
  const auto& font = Font8x8();
  for (std::size_t n = 0; n < text.size(); ++n) {
    const auto& glyph = font[static_cast<std::uint8_t>(text[n])];
    for (int r = 0; r < 8 * scaleY; ++r)
      for (int col = 0; col < 8 * scaleX; ++col)
        if (glyph[static_cast<std::size_t>(r / scaleY)] & (0x80 >> (col / scaleX)))
          c.Set(x + static_cast<int>(n) * 8 * scaleX + col, y + r, colourOf(r));
  }
}

// A one-bit picture, for building the title's letter shapes.
struct Mask {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bits;
  Mask(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(w * h)) {}
  bool At(int x, int y) const {
    return x >= 0 && x < width && y >= 0 && y < height && bits[static_cast<std::size_t>(y * width + x)];
  }
  void Put(int x, int y, bool on) { bits[static_cast<std::size_t>(y * width + x)] = on; }
};

// The text set in the font with proportional spacing: each glyph keeps only
// its inked columns, with one empty column between glyphs, so that large
// letters fit the screen's width.
Mask SetText(const std::string& text) {
  const auto& font = Font8x8();
  struct Span { int first, last; };
  std::vector<Span> spans;
  int width = 0;
  for (char ch : text) {
    const auto& glyph = font[static_cast<std::uint8_t>(ch)];
    int ink = 0;
    for (std::uint8_t row : glyph) ink |= row;
    Span s{0, 3};  // a blank keeps a width of four columns
    if (ink) {
      s.first = 0;
      while (!(ink & (0x80 >> s.first))) ++s.first;
      s.last = 7;
      while (!(ink & (0x80 >> s.last))) --s.last;
    }
    spans.push_back(s);
    width += s.last - s.first + 1 + (width ? 1 : 0);
  }
  Mask m(width + 2, 10);  // a blank border, so the smoothing sees edges
  int x = 1;
  for (std::size_t n = 0; n < text.size(); ++n) {
    const auto& glyph = font[static_cast<std::uint8_t>(text[n])];
    for (int col = spans[n].first; col <= spans[n].last; ++col, ++x)
      for (int r = 0; r < 8; ++r) m.Put(x, 1 + r, glyph[static_cast<std::size_t>(r)] & (0x80 >> col));
    ++x;
  }
  return m;
}

// Scale3x enlargement: each pixel becomes 3 x 3, and where two neighbours
// of a pixel agree across a corner that corner takes their value, which
// rounds the diagonals instead of leaving stairs.
Mask Scale3x(const Mask& in) {
  Mask out(in.width * 3, in.height * 3);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const bool a = in.At(x - 1, y - 1), b = in.At(x, y - 1), cc = in.At(x + 1, y - 1);
      const bool d = in.At(x - 1, y), e = in.At(x, y), f = in.At(x + 1, y);
      const bool g = in.At(x - 1, y + 1), h = in.At(x, y + 1), i = in.At(x + 1, y + 1);
      bool o[9] = {e, e, e, e, e, e, e, e, e};
      if (b != h && d != f) {
        o[0] = d == b ? d : e;
        o[1] = (d == b && e != cc) || (b == f && e != a) ? b : e;
        o[2] = b == f ? f : e;
        o[3] = (d == b && e != g) || (d == h && e != a) ? d : e;
        o[5] = (b == f && e != i) || (h == f && e != cc) ? f : e;
        o[6] = d == h ? d : e;
        o[7] = (d == h && e != i) || (h == f && e != g) ? h : e;
        o[8] = h == f ? f : e;
      }
      for (int k = 0; k < 9; ++k) out.Put(x * 3 + k % 3, y * 3 + k / 3, o[k]);
    }
  return out;
}

void DrawTitle(Canvas& c) {
  const Mask m = Scale3x(SetText("\x10Quandelmorix!"));
  const int top = 3 * 1;  // the first inked row of the mask
  const int x0 = (kWidth - m.width - 2) / 2, y0 = 14 - top;  // centred with its shadow
  const int letterHeight = 8 * 3;
  // Shadow, outline, then the letters with their gradient.
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.At(x, y)) c.Set(x0 + x + 3, y0 + y + 4, kShadow);
  for (int y = -1; y <= m.height; ++y)
    for (int x = -1; x <= m.width; ++x) {
      if (m.At(x, y)) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) edge = edge || m.At(x + dx, y + dy);
      if (edge) c.Set(x0 + x, y0 + y, kOutline);
    }
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.At(x, y)) c.Set(x0 + x, y0 + y, kGold + std::clamp((y - top) * kGoldCount / letterHeight, 0, kGoldCount - 1));
}

void DrawPrompt(Canvas& c) {
  const std::string prompt = "Press any key";
  const int x = (kWidth - static_cast<int>(prompt.size()) * 8) / 2, y = 176;
  DrawText(c, prompt, x + 1, y + 1, 1, 1, [](int) { return kPromptShadow; });
  DrawText(c, prompt, x, y, 1, 1, [](int) { return kPrompt; });
}

}  // namespace

GifPicture DrawTitlePicture() {
  Canvas c;
  Noise noise;
  BuildPalette(c);
  DrawSky(c, noise);
  DrawSun(c);
  DrawField(c);
  DrawTitle(c);
  DrawPrompt(c);
  return c.Picture();
}

std::string TitlePictureFile() { return EncodeGif(DrawTitlePicture()); }
