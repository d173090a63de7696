/*
 * Holds the modelled screen in the one global `display` and changes it through text, pixel,
 * image-block and palette-port calls. Single arguments are converted first, by ToInteger (fatal
 * out of range) or ToCoordinate (wraps), and only then checked against mode and bounds. Printed
 * text runs from PrintText through DrawCharacter, with NewLine and ScrollWindow when a row is
 * full, and lands in text cells or in pixels according to the mode. Drawing code raises `changes`,
 * which DisplayChanges() reports together with any pending direct video writes.
 */
#include "platform/display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/fatal.h"

// Until ResetDisplay or a mode switch fills it, the text cells are zero bytes and the palette is
// all black.
DisplayState display;

namespace {

constexpr int kCellStride = kMaxColumns * 2;              // bytes per row of text cells
constexpr int kPortReadIndex = 0x3C7;
constexpr int kPortWriteIndex = 0x3C8;
constexpr int kPortData = 0x3C9;
constexpr char kIllegal[] = "Illegal function call";

constexpr Rgb6 kStandardColours[16] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};
constexpr std::uint8_t kGreyLevels[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
// Each row rises from a ring's lowest component level to its highest. The rows go in threes with
// peaks 63, 28 and 16, and within each three the floor rises, which makes the colours paler.
constexpr std::uint8_t kRingLevels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
};

// The entries add up as 16 text colours, 16 greys, then 9 rings of 6 legs of 4 colours: 32 + 216 =
// 248.
std::array<Rgb6, 256> BuildDefaultPalette() {
  std::array<Rgb6, 256> p{};
  for (int i = 0; i < 16; ++i) p[i] = kStandardColours[i];
  for (int i = 0; i < 16; ++i) p[16 + i] = {kGreyLevels[i], kGreyLevels[i], kGreyLevels[i]};
  int index = 32;
  for (const auto& l : kRingLevels) {
    // Six legs round the colour wheel: blue to magenta, magenta to red, red
    // to yellow, yellow to green, green to cyan, cyan to blue.
    for (int leg = 0; leg < 6; ++leg) {
      // Only four of the five levels are used per leg, because the fifth is the next leg's first
      // colour. In the first ring entry 32 is (0, 0, 63), entry 35 is (47, 0, 63), and entry 36,
      // opening the next leg, is (63, 0, 63).
      for (int j = 0; j < 4; ++j) {
        const std::uint8_t up = l[j], down = l[4 - j], lo = l[0], hi = l[4];
        Rgb6 c;
        switch (leg) {
          case 0: c = {up, lo, hi}; break;
          case 1: c = {hi, lo, down}; break;
          case 2: c = {hi, up, lo}; break;
          case 3: c = {down, hi, lo}; break;
          case 4: c = {lo, hi, up}; break;
          default: c = {lo, down, hi}; break;
        }
        p[index++] = c;
      }
    }
  }
  // 248-255 stay black.
  return p;
}

// Callers convert their arguments before calling this, so a colour out of range reports "Overflow"
// even in text mode.
void RequireGraphics() {
  if (display.mode != 13) FatalError(kIllegal, Site::Graphics);
}

bool OnScreen(int x, int y) { return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight; }

// Colours wrap to their low byte, so 256 gives 0 and -1 gives 255; only values outside 16 bits are
// fatal.
int ColourArgument(float colour) { return ToInteger(colour) & 0xFF; }

// Fills the part on the screen of the rectangle spanned by two corners.
void FillRectangle(int ax, int ay, int bx, int by, std::uint8_t colour) {
  // The corners may come in any order. A box wholly off the screen ends up with its limits
  // crossed, such as left 330 and right 319, and returns without counting a change.
  const int left = std::max(std::min(ax, bx), 0), right = std::min(std::max(ax, bx), kScreenWidth - 1);
  const int top = std::max(std::min(ay, by), 0), bottom = std::min(std::max(ay, by), kScreenHeight - 1);
  if (left > right || top > bottom) return;
  for (int y = top; y <= bottom; ++y) {
    std::memset(display.pixels.data() + y * kScreenWidth + left, colour, static_cast<std::size_t>(right - left + 1));
  }
  ++display.changes;
}

// Row and column count from 1 and are not checked here; row 2, column 1 is byte 160.
std::uint8_t* Cell(int row, int column) {
  return &display.textCells[static_cast<std::size_t>((row - 1) * kCellStride + (column - 1) * 2)];
}

// Blanks all 80 columns even when 40 are in use, since the stride does not depend on the width.
void BlankTextRows(int firstRow, int lastRow, std::uint8_t attribute) {
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = 1; column <= kMaxColumns; ++column) {
      std::uint8_t* cell = Cell(row, column);
      cell[0] = ' ';
      cell[1] = attribute;
    }
  }
}

void ScrollWindow() {
  if (display.mode == 13) {
    constexpr int rowBytes = kScreenWidth * 8;
    // Source and target overlap, hence memmove. Rows 2-24 move up by one text row, which is eight
    // pixel lines or 2560 bytes.
    std::memmove(display.pixels.data(), display.pixels.data() + rowBytes,
                 static_cast<std::size_t>((kWindowBottom - 1) * rowBytes));
    std::memset(display.pixels.data() + (kWindowBottom - 1) * rowBytes, 0, rowBytes);
  } else {
    std::memmove(display.textCells.data(), display.textCells.data() + kCellStride,
                 static_cast<std::size_t>((kWindowBottom - 1) * kCellStride));
    BlankTextRows(kWindowBottom, kWindowBottom, display.textAttribute);
  }
  ++display.scrolls;
  ++display.changes;
}

// The cursor must be on a real column, not columns + 1; PrintText wraps before calling. In
// graphics the unset bits of the glyph are written as 0, so a character replaces what was under
// it.
void DrawCharacter(std::uint8_t code) {
  if (display.mode == 13) {
    const auto& glyph = Font8x8()[code];
    const auto colour = static_cast<std::uint8_t>(display.foreground);
    std::uint8_t* p = display.pixels.data() + (display.cursorRow - 1) * 8 * kScreenWidth + (display.cursorColumn - 1) * 8;
    for (int r = 0; r < 8; ++r, p += kScreenWidth) {
      for (int c = 0; c < 8; ++c) p[c] = (glyph[r] & (0x80 >> c)) ? colour : 0;
    }
  } else {
    std::uint8_t* cell = Cell(display.cursorRow, display.cursorColumn);
    cell[0] = code;
    cell[1] = display.textAttribute;
  }
  ++display.changes;
}

// Foregrounds 16-31 are colours 0-15 with bit 7 set, and the background keeps three bits.
// Foreground 20 on background 1 gives 0x94.
void UpdateTextAttribute() {
  display.textAttribute = static_cast<std::uint8_t>(((display.background & 7) << 4) | (display.foreground & 15) |
                                                    (display.foreground >= 16 ? 0x80 : 0));
}

// Image blocks are arrays of 16-bit words seen as little-endian bytes.
[[maybe_unused]] int BlockByte(const ImageBlock& block, std::size_t k) {
  return (static_cast<std::uint16_t>(block[k / 2]) >> ((k & 1) * 8)) & 0xFF;
}

// Works on the unsigned value so that a negative word is not sign-extended, and leaves the other
// half alone: byte 5 is the high half of word 2.
void SetBlockByte(ImageBlock& block, std::size_t k, int value) {
  auto word = static_cast<std::uint16_t>(block[k / 2]);
  const int shift = static_cast<int>(k & 1) * 8;
  word = static_cast<std::uint16_t>((word & ~(0xFF << shift)) | ((value & 0xFF) << shift));
  block[k / 2] = static_cast<std::int16_t>(word);
}

}  // namespace

const std::array<Rgb6, 256>& DefaultPalette() {
  static const std::array<Rgb6, 256> palette = BuildDefaultPalette();
  return palette;
}

void ResetDisplay() {
  // Resets the change and scroll counters too. The attribute must be back in place before the rows
  // are blanked with it.
  display = DisplayState{};
  BlankTextRows(1, kTextRows, display.textAttribute);
  display.palette = DefaultPalette();
}

int ToInteger(float value) {
  // The default rounding mode rounds halves to the even neighbour.
  const double rounded = std::nearbyint(static_cast<double>(value));
  // The test is negated so that a NaN, which fails both comparisons, is refused as well. The check
  // follows rounding: 32767.5 becomes 32768 and overflows, while -32768.5 becomes -32768 and
  // passes.
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) FatalError("Overflow", Site::Conversion);
  return static_cast<int>(rounded);
}

int ToCoordinate(float value) {
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (rounded >= -32768.0 && rounded <= 32767.0) return static_cast<int>(rounded);
  // Beyond 32 bits, or not a number: the conversion yields the "indefinite"
  // integer 80000000h, whose low 16 bits are 0.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return 0;
  // Keeps the low 16 bits and reads them as signed: 40000 becomes -25536, 65541 becomes 5 and
  // -40000 becomes 25536.
  const auto low = static_cast<std::uint16_t>(static_cast<std::int64_t>(rounded) & 0xFFFF);
  return low >= 32768 ? low - 65536 : low;
}

void SetScreenMode(float mode) {
  const int m = ToInteger(mode);
  if (m != 0 && m != 13) FatalError(kIllegal, Site::SetScreenMode);
  // Asking for the current mode does nothing at all: no clearing, and no reset of palette or
  // cursor.
  if (m == display.mode) return;
  // Saved because the mode is overwritten before the column count is chosen; coming back from
  // graphics leaves text at 40 columns.
  const int leftMode = display.mode;
  display.mode = m;
  display.palette = DefaultPalette();
  display.cursorRow = 1;
  display.cursorColumn = 1;
  display.background = 0;
  if (m == 13) {
    display.columns = 40;
    display.foreground = 15;
    display.pixels.fill(0);
  } else {
    display.columns = leftMode == 13 ? 40 : 80;
    display.foreground = 7;
  }
  // Must come before the blanking, which stores this attribute in every cell.
  UpdateTextAttribute();
  BlankTextRows(1, kTextRows, display.textAttribute);
  ++display.changes;
  // Taken after the increment, so the clearing itself does not count as something drawn since.
  display.changesAtClear = DisplayChanges();
}

void ClearScreen() {
  if (display.mode == 13) {
    // In mode 13 the background is 0: SetScreenMode zeroes it and SetColour refuses to set it
    // there. Video memory beyond the shown 64000 bytes is kept.
    std::fill_n(display.pixels.begin(), kFrameSize, static_cast<std::uint8_t>(display.background));
  } else {
    BlankTextRows(1, kTextRows, display.textAttribute);
  }
  display.cursorRow = 1;
  display.cursorColumn = 1;
  ++display.changes;
  display.changesAtClear = DisplayChanges();
}

void SetColour(std::optional<float> foreground, std::optional<float> background) {
  // Both arguments are converted before any check, and nothing is stored until all checks pass, so
  // "Overflow" takes precedence over "Illegal function call".
  const std::optional<int> fg = foreground ? std::optional<int>(ToInteger(*foreground)) : std::nullopt;
  const std::optional<int> bg = background ? std::optional<int>(ToInteger(*background)) : std::nullopt;
  if (display.mode == 13) {
    if (bg || (fg && (*fg < 0 || *fg > 255))) FatalError(kIllegal, Site::SetColour);
    if (fg) display.foreground = *fg;
    return;
  }
  if (!fg && !bg) FatalError(kIllegal, Site::SetColour);
  if ((fg && (*fg < 0 || *fg > 31)) || (bg && (*bg < 0 || *bg > 15))) FatalError(kIllegal, Site::SetColour);
  if (fg) display.foreground = *fg;
  if (bg) display.background = *bg;
  UpdateTextAttribute();
}

void ResetPalette() {
  const auto& standard = DefaultPalette();
  if (display.mode == 13) {
    display.palette = standard;
  } else {
    // In text mode only the sixteen text colours are restored; entries 16-255 keep what was
    // written through the ports.
    std::copy_n(standard.begin(), 16, display.palette.begin());
  }
  ++display.changes;
}

void Locate(float row, float column) {
  const int r = ToInteger(row);
  const int c = ToInteger(column);
  // The limit is the current width, so column 41 is refused in a 40-column mode, and the full-row
  // state columns + 1 cannot be set from here.
  if (r < 1 || r > kTextRows || c < 1 || c > display.columns) FatalError(kIllegal, Site::Locate);
  display.cursorRow = r;
  display.cursorColumn = c;
}

void NewLine() {
  display.cursorColumn = 1;
  if (display.cursorRow < kWindowBottom) {
    ++display.cursorRow;
  } else {
    // From row 24 or 25: the window scrolls, row 25 stays as it is.
    ScrollWindow();
    display.cursorRow = kWindowBottom;
  }
}

void PrintText(const std::string& text) {
  const int left = display.columns - display.cursorColumn + 1;
  // Text that does not fit in the rest of the row starts on a fresh one. At column 75 of 80 six
  // characters fit, so a seventh moves the whole text down. Text longer than a full row is split
  // by the loop below.
  if (static_cast<long>(text.size()) > left && display.cursorColumn != 1) NewLine();
  for (const char ch : text) {
    // The wrap waits for the next character, so text that exactly fills a row does not scroll by
    // itself, and PrintLine then moves down one row, not two.
    if (display.cursorColumn == display.columns + 1) NewLine();
    DrawCharacter(static_cast<std::uint8_t>(ch));
    ++display.cursorColumn;
  }
}

void PrintLine(const std::string& text) {
  PrintText(text);
  NewLine();
}

void PrintAt(const std::string& text, float row, float column) {
  Locate(row, column);
  PrintLine(text);
}

// Reports where the next character would land, counting a wrap that is still pending, just as
// NewLine would carry it out.
int CursorRow() {
  if (display.cursorColumn == display.columns + 1) {
    return display.cursorRow < kWindowBottom ? display.cursorRow + 1 : kWindowBottom;
  }
  return display.cursorRow;
}

int CursorColumn() { return display.cursorColumn == display.columns + 1 ? 1 : display.cursorColumn; }

void SetPixel(float x, float y, float colour) {
  const int px = ToCoordinate(x), py = ToCoordinate(y);
  const int c = ColourArgument(colour);
  RequireGraphics();
  if (!OnScreen(px, py)) return;
  display.pixels[static_cast<std::size_t>(py * kScreenWidth + px)] = static_cast<std::uint8_t>(c);
  ++display.changes;
}

int GetPixel(float x, float y) {
  const int px = ToCoordinate(x), py = ToCoordinate(y);
  RequireGraphics();
  // -1 cannot be mistaken for a colour, which is 0-255.
  if (!OnScreen(px, py)) return -1;
  return display.pixels[static_cast<std::size_t>(py * kScreenWidth + px)];
}

void DrawLine(float x1, float y1, float x2, float y2, float colour) {
  int ax = ToCoordinate(x1), ay = ToCoordinate(y1);
  const int bx = ToCoordinate(x2), by = ToCoordinate(y2);
  const auto c = static_cast<std::uint8_t>(ColourArgument(colour));
  RequireGraphics();
  if (ax == bx || ay == by) {
    // Horizontal and vertical lines are boxes one pixel wide.
    FillRectangle(ax, ay, bx, by, c);
    return;
  }
  // Other lines: Bresenham's steps from the first end to the second, every
  // step on the screen drawn.
  const int dx = std::abs(bx - ax), dy = -std::abs(by - ay);
  const int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
  // dy is negative, so the error term sums both. From (0, 0) to (4, 2) it starts at 4 - 2 = 2, and
  // the points drawn are (0, 0), (1, 1), (2, 1), (3, 2) and (4, 2).
  int error = dx + dy;
  for (;;) {
    // Steps off the screen are walked but not drawn, so the visible part has the same pixels as
    // the whole line would.
    if (OnScreen(ax, ay)) display.pixels[static_cast<std::size_t>(ay * kScreenWidth + ax)] = c;
    if (ax == bx && ay == by) break;
    // Both tests use the value from before either step, which lets one pass move diagonally.
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      ax += sx;
    }
    if (twice <= dx) {
      error += dx;
      ay += sy;
    }
  }
  ++display.changes;
}

void FillBox(float x1, float y1, float x2, float y2, float colour) {
  const int ax = ToCoordinate(x1), ay = ToCoordinate(y1);
  const int bx = ToCoordinate(x2), by = ToCoordinate(y2);
  const auto c = static_cast<std::uint8_t>(ColourArgument(colour));
  RequireGraphics();
  FillRectangle(ax, ay, bx, by, c);
}

void CaptureBlock(float x1, float y1, float x2, float y2, ImageBlock& block) {
  const int ax = ToCoordinate(x1), ay = ToCoordinate(y1);
  const int bx = ToCoordinate(x2), by = ToCoordinate(y2);
  RequireGraphics();
  const int w = std::abs(bx - ax) + 1, h = std::abs(by - ay) + 1;
  // A width whose bit count does not fit the 16-bit header word could not
  // be put back; it is refused like a block too small for its array.
  const auto bytes = 4 + static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // Checked before anything is stored. A 16x16 block needs 4 + 256 = 260 bytes, or 130 words; the
  // widest block allowed is 8191 pixels.
  if (w * 8 > 0xFFFF || block.size() * 2 < bytes) FatalError(kIllegal, Site::CaptureBlock);
  block[0] = static_cast<std::int16_t>(static_cast<std::uint16_t>(w * 8));
  block[1] = static_cast<std::int16_t>(static_cast<std::uint16_t>(h));
  const int left = std::min(ax, bx), top = std::min(ay, by);
  std::size_t k = 4;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i, ++k) {
      // Points off the screen are captured as 0, which PutBlock's
      // exclusive-or leaves alone, so capture and put stay inverse.
      const int x = left + i, y = top + j;
      SetBlockByte(block, k, OnScreen(x, y) ? display.pixels[static_cast<std::size_t>(y * kScreenWidth + x)] : 0);
    }
  }
}

void PutBlock(float x, float y, const ImageBlock& block) {
  const int px = ToCoordinate(x), py = ToCoordinate(y);
  RequireGraphics();
  // The array must hold the header and every pixel it announces; a shorter
  // one is refused rather than read past its end.
  if (block.size() < 2) FatalError(kIllegal, Site::PutBlock);
  // Read back as unsigned, because widths from 4096 pixels up are stored as negative words.
  const int w = static_cast<std::uint16_t>(block[0]) / 8;
  const int h = static_cast<std::uint16_t>(block[1]);
  if (block.size() * 2 < 4 + static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
    FatalError(kIllegal, Site::PutBlock);
  }
  if (!OnScreen(px + w - 1, py + h - 1)) FatalError(kIllegal, Site::PutBlock);
  // With the far corner on the screen but the near one off it, the parts
  // off the screen are cut away (a PC would wrap them into the row above
  // or outside the picture; the game never places a block there).
  const int firstI = std::max(0, -px), firstJ = std::max(0, -py);
  // The play loop puts twenty blocks a frame: on a little-endian machine
  // (x86, wasm) the words' bytes are the block's bytes in order, and a plain
  // byte loop lets the compiler work on many pixels at once.
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
  for (int j = firstJ; j < h; ++j) {
    std::uint8_t* row = display.pixels.data() + (py + j) * kScreenWidth + px;
    // Skips the header, the rows above and the columns cut off at the left: with w 16, j 2 and
    // firstI 3 it is 4 + 32 + 3 = 39.
    std::size_t k = 4 + static_cast<std::size_t>(j) * static_cast<std::size_t>(w) + static_cast<std::size_t>(firstI);
    if constexpr (std::endian::native == std::endian::little) {
      const unsigned char* source = bytes + k;
      // `source` already starts at column firstI, hence the subtraction. Putting the same block
      // again at the same place restores the pixels.
      for (int i = firstI; i < w; ++i) row[i] = static_cast<std::uint8_t>(row[i] ^ source[i - firstI]);
    } else {
      for (int i = firstI; i < w; ++i, ++k) row[i] = static_cast<std::uint8_t>(row[i] ^ BlockByte(block, k));
    }
  }
  ++display.changes;
}

std::uint64_t DisplayChanges() {
  // Any number of direct writes since the last call count as one change. Clearing the flag keeps a
  // repeated call from raising the count again.
  if (display.frameWritten) {
    display.frameWritten = false;
    ++display.changes;
  }
  return display.changes;
}

// The cut to 16 bits lets a segment given as a signed word match: -24576 becomes 0xA000.
void SetWriteSegment(int segment) { display.writeSegment = static_cast<std::uint16_t>(segment); }

void WritePort(int port, int value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (static_cast<std::uint16_t>(port)) {
    case kPortWriteIndex:
      display.writeIndex = byte;
      // Choosing an entry always restarts at red, even if the previous entry was only partly
      // written.
      display.writeComponent = 0;
      break;
    case kPortData: {
      Rgb6& entry = display.palette[static_cast<std::size_t>(display.writeIndex)];
      // Only six bits are kept, so 255 becomes 63 and 64 becomes 0.
      const auto level = static_cast<std::uint8_t>(byte & 0x3F);
      if (display.writeComponent == 0) entry.red = level;
      else if (display.writeComponent == 1) entry.green = level;
      else entry.blue = level;
      // After blue the index moves on by itself and wraps from 255 to 0, so 768 data bytes from
      // index 0 load the whole palette.
      if (++display.writeComponent == 3) {
        display.writeComponent = 0;
        display.writeIndex = (display.writeIndex + 1) & 0xFF;
      }
      ++display.changes;
      break;
    }
    case kPortReadIndex:
      display.readIndex = byte;
      break;
    default:
      // No other port of the PC is modelled.
      break;
  }
}
