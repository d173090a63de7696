// The modelled VGA display: text mode (40 or 80 columns) and mode 13h
// (320x200, 256 colours), with the text cursor, printing, pixel graphics,
// image blocks, the colour registers and direct video-memory writes.
// The game reads pixels back for its collisions, so every pixel value and
// every printing rule here is exact.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Rgb6 {  // one palette entry, each component 0-63
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb6&) const = default;
};

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kTextRows = 25;
inline constexpr int kMaxColumns = 80;
inline constexpr int kWindowBottom = 24;  // rows 1-24 scroll, row 25 never does

struct DisplayState {
  int mode = 0;  // 0 text, 13 graphics
  int columns = 80;
  int rows = kTextRows;
  int cursorRow = 1;
  int cursorColumn = 1;  // columns + 1: the row is full
  int foreground = 7;
  int background = 0;
  std::uint8_t textAttribute = 7;
  // Text mode: character code and attribute of each cell, row-major with a
  // stride of kMaxColumns cells whatever `columns` is.
  std::array<std::uint8_t, kTextRows * kMaxColumns * 2> textCells{};
  std::array<std::uint8_t, 65536> pixels{};  // graphics video memory
  std::array<Rgb6, 256> palette{};
  int writeIndex = 0;
  int writeComponent = 0;  // 0 red, 1 green, 2 blue
  int readIndex = 0;
  std::uint16_t writeSegment = 0;
  // Counts every visible change, so a front end can tell when to redraw;
  // read it through DisplayChanges(). Direct video writes only raise
  // `frameWritten`, which DisplayChanges() folds in: a counter bumped for
  // every byte would cost the title picture a fifth of its decoding time.
  std::uint64_t changes = 0;
  bool frameWritten = false;
  // Counts every scroll of the text window (the line input's echo uses it).
  std::uint64_t scrolls = 0;
  // DisplayChanges() right after the last clear (ClearScreen or a mode
  // switch) and when the program last took a key: whatever changed after
  // both is on the screen unanswered.
  std::uint64_t changesAtClear = 0;
  std::uint64_t changesAtKey = 0;
};

extern DisplayState display;

// The standard VGA default palette of mode 13h (entries 0-15 are also the
// sixteen text colours).
const std::array<Rgb6, 256>& DefaultPalette();

// Glyphs of the 8x8 code page 437 font: row r of character c is
// Font8x8()[c][r], bit 7 the leftmost pixel.
const std::array<std::array<std::uint8_t, 8>, 256>& Font8x8();

// Back to the state of the PC at program start: text mode, 80 columns.
void ResetDisplay();

// Argument conversion of singles. ToInteger: nearest integer, halves to the
// even neighbour; outside the 16-bit range stops with "Overflow".
// ToCoordinate: the same rounding to 32 bits, then the low 16 bits as a
// signed value, never an error.
int ToInteger(float value);
int ToCoordinate(float value);

void SetScreenMode(float mode);
void ClearScreen();
void SetColour(std::optional<float> foreground, std::optional<float> background = std::nullopt);
void ResetPalette();
void Locate(float row, float column);
void PrintLine(const std::string& text);
void PrintAt(const std::string& text, float row, float column);
// Prints like PrintLine but without the new line at the end (for echoing
// typed characters and for the fatal error report).
void PrintText(const std::string& text);
// The new line that PrintLine makes at its end.
void NewLine();
int CursorRow();
int CursorColumn();

void SetPixel(float x, float y, float colour);
int GetPixel(float x, float y);
void DrawLine(float x1, float y1, float x2, float y2, float colour);
void FillBox(float x1, float y1, float x2, float y2, float colour);

// An image block: an array of 16-bit integers laid out as bytes (width in
// bits, height, then the pixels row by row, one byte each), little-endian.
using ImageBlock = std::vector<std::int16_t>;
void CaptureBlock(float x1, float y1, float x2, float y2, ImageBlock& block);
// Combines the block into the screen by exclusive-or, top-left at (x, y).
void PutBlock(float x, float y, const ImageBlock& block);

inline constexpr int kVideoSegment = 0xA000;  // the graphics video memory
inline constexpr int kFrameSize = kScreenWidth * kScreenHeight;  // its shown part

void SetWriteSegment(int segment);
// Inline: the title picture stores every pixel through it.
inline void WriteVideoByte(int offset, int value) {
  // Only the graphics video memory is modelled; a byte for any other
  // segment lands in memory that nothing shows, so it has no effect.
  if (display.writeSegment != kVideoSegment) return;
  const auto at = static_cast<std::uint16_t>(offset);
  display.pixels[at] = static_cast<std::uint8_t>(value);
  if (at < kFrameSize) display.frameWritten = true;
}

// The count of visible changes so far.
std::uint64_t DisplayChanges();
void WritePort(int port, int value);

