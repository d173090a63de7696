// The title picture reader and its LZW decoder.
//
// The file is read strictly in order, a byte or a known-size block at a
// time, and only as far as the picture needs: nothing after the first
// image's data (or after the code that ends it) is ever read.
//
// Where the file could make the decoder leave its tables or the screen, or
// keep it busy far beyond what any picture needs, the decoder ends the
// picture instead, as it does for a code that cannot be valid (normal
// return, the picture as far as drawn):
// - a string walk that would push more characters than the output stack
//   holds (a chain through stale entries after a clear code can even be a
//   loop);
// - pixels left of column 0 or above row 0 (header positions of 32768 and
//   more read as negative numbers) are dropped, so no pixel lands on
//   another row;
// - a minimum code size above 11, whose first codes would be wider than 12
//   bits, and a width of 0 or one that reads negative (32768 and more),
//   whose rows would never end: no code is read, and the screen is left
//   filled in the background colour;
// - once the rows decoded add up to more pixels than 200 rows of the widest
//   picture (all that a picture needs from its top row down to the
//   screen's bottom), the picture ends: rows far above the screen, or
//   the long early passes of a very tall and wide interlaced picture,
//   cannot keep the decoder going for millions of codes.
#include "image/efx_image.h"

#include <cstdint>
#include <memory>

#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/platform.h"

namespace {

constexpr int kFile = 1;
constexpr int kTableSize = 4096;
constexpr int kMaxCodeSize = 12;
constexpr int kMaxMinCodeSize = kMaxCodeSize - 1;
constexpr int kPortReadIndex = 0x3C7;
constexpr int kPortWriteIndex = 0x3C8;
constexpr int kPortData = 0x3C9;
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
// The most pixels decoded: 200 rows of the widest picture.
constexpr std::int32_t kMostPixels = 200 * 32767;

// The state of one call. Raster positions and edges are held in 32 bits, so
// header values near the 16-bit limits cannot wrap around: a picture at
// left 300 with width 32767 simply runs on beyond the screen's right edge.
struct EfxReader {
  std::string& readBuffer;

  // Decoder tables, allocated on entry and released with the reader; in one
  // block, so that the decoder reaches all three through one pointer.
  struct Tables {
    std::int16_t prefix[kTableSize], suffix[kTableSize], outputStack[kTableSize];
  };
  std::unique_ptr<Tables> tables = std::make_unique<Tables>();

  int colourCount = 0;
  bool hasGlobalTable = false;
  int backgroundColour = 0;
  std::string colourTable;
  std::int32_t imageLeft = 0, imageTop = 0, imageWidth = 0, imageHeight = 0;
  std::int32_t bottomEdge = 0;
  int interlaced = 0;
  int minCodeSize = 0;

  // Code parameters; the decoder's running state lives in Decode.
  int clearCode = 0, endCode = 0, firstFreeCode = 0;
  int initialCodeSize = 0, initialCodeMask = 0;

  // Where the rows go, moved on once a row by NextRowEnds.
  std::int32_t rowY = 0, rowsDone = 0, mostRows = 0;
  int passNumber = 0, rowStep = 8;
  // Whether some pass after each one still has a row on the screen.
  bool laterPassOnScreen[4] = {false, false, false, false};

  explicit EfxReader(std::string& buffer) : readBuffer(buffer) {}

  int ReadFileByte() {
    readBuffer.assign(1, ' ');
    ReadNext(kFile, readBuffer);
    return static_cast<std::uint8_t>(readBuffer[0]);
  }

  // A block of known size, in one read.
  void ReadBlock(int length) {
    readBuffer.assign(static_cast<std::size_t>(length), ' ');
    if (length > 0) ReadNext(kFile, readBuffer);
  }

  std::int32_t ReadWord() {
    std::int16_t value = 0;
    ReadNext(kFile, value);
    return value;
  }

  // The original ended here with status 0, as if all had gone well; a
  // picture that could not be shown is a failure.
  [[noreturn]] void Refuse(const char* message) {
    PrintLine(message);
    EndProgramWithStatus(1);
  }

  void ReadHeader() {
    ReadBlock(6);  // the signature, not examined
    ReadWord();    // logical screen width and height, not used
    ReadWord();
    const int flags = ReadFileByte();
    colourCount = 1 << ((flags & 7) + 1);
    hasGlobalTable = (flags & 0x80) != 0;
    backgroundColour = ReadFileByte();
    if (ReadFileByte() != 0) Refuse("Bad screen descriptor.");
    if (hasGlobalTable) {
      ReadBlock(3 * colourCount);
      colourTable = readBuffer;
    }
    for (;;) {
      const int introducer = ReadFileByte();
      if (introducer == 0x2C) break;
      if (introducer != 0x21) Refuse("Unknown extension type.");
      ReadFileByte();  // the label, ignored
      for (;;) {
        const int length = ReadFileByte();
        ReadBlock(length);
        if (length == 0) break;
      }
    }
    imageLeft = ReadWord();
    imageTop = ReadWord();
    imageWidth = ReadWord();
    imageHeight = ReadWord();
    bottomEdge = imageTop + imageHeight;
    const int imageFlags = ReadFileByte();
    if (imageFlags & 0x80) Refuse("Can't handle local colormaps.");
    interlaced = imageFlags & 0x40;
    minCodeSize = ReadFileByte();
    if (minCodeSize <= kMaxMinCodeSize) {
      clearCode = 1 << minCodeSize;
      endCode = clearCode + 1;
      firstFreeCode = clearCode + 2;
      initialCodeSize = minCodeSize + 1;
      initialCodeMask = (1 << initialCodeSize) - 1;
    }
  }

  void SetUpDisplay() {
    SetScreenMode(13);
    SetWriteSegment(kVideoSegment);
    if (hasGlobalTable) {
      WritePort(kPortReadIndex, 0);
      WritePort(kPortWriteIndex, 0);
      for (char byte : colourTable) WritePort(kPortData, static_cast<std::uint8_t>(byte) / 4);
    }
    FillBox(0, 0, 319, 199, static_cast<float>(backgroundColour));
  }

  // The length byte and the bytes of the next data sub-block, into the read
  // buffer; returns the length.
  int ReadSubBlock() {
    const int length = ReadFileByte();
    ReadBlock(length);
    // The image data ended before its end code: there is no byte to take.
    if (length == 0) FatalError("Illegal function call", Site::TitleImage);
    return length;
  }

  // Rows below the screen end the picture only where no later pass has a
  // row on it, so that a picture taller than the screen shows all four
  // passes, not only the first. Rows are at least one pixel wide, so the
  // bound on rows bounds the pixels decoded.
  void StartRows() {
    rowY = imageTop;
    if (interlaced) {
      for (int pass = 2; pass >= 0; --pass) {
        const int later = pass + 1;
        std::int32_t row = imageTop + kPassStart[later];
        if (row < 0) row += (kPassStep[later] - 1 - row) / kPassStep[later] * kPassStep[later];
        laterPassOnScreen[pass] = laterPassOnScreen[later] || (row < 200 && row < bottomEdge);
      }
    }
    mostRows = kMostPixels / imageWidth;
  }

  // Moves rowY on to the next row; true when the picture ends with the code
  // being stored: the row is below the screen and no later pass comes back
  // up, or the rows have reached their bound. A picture whose top is at row
  // 200 or below thus stores nothing and ends with the code that finishes
  // its first row. Kept out of line: it runs once a row, and the pixel loop
  // has no registers to spare for its state.
  [[gnu::noinline]] bool NextRowEnds() {
    if (!interlaced) {
      ++rowY;
    } else {
      rowY += rowStep;
      while (rowY >= bottomEdge && passNumber < 3) {
        ++passNumber;
        rowY = imageTop + kPassStart[passNumber];
        rowStep = kPassStep[passNumber];
      }
    }
    return (rowY > 199 && !laterPassOnScreen[passNumber]) || ++rowsDone >= mostRows;
  }

  // The running state is held in locals, not in the reader: every pixel is
  // a byte store into video memory, which could alias the reader's fields
  // and would make the compiler reload them all after each pixel. For the
  // same reason the codes compared with every code read are copied into
  // locals of the same names first. What is needed only once a row or at a
  // clear code (the row state, the left edge and width, the first code
  // width) is read from the reader there, which leaves the registers to
  // the pixel loop.
  void Decode() {
    if (minCodeSize > kMaxMinCodeSize || imageWidth <= 0) return;
    StartRows();
    const int clearCode = this->clearCode, endCode = this->endCode, firstFreeCode = this->firstFreeCode;
    Tables& t = *tables;
    int nextCode = firstFreeCode, codeSize = initialCodeSize, codeMask = initialCodeMask;
    // The bits of the data not yet taken, lowest first, and their count.
    std::uint32_t bits = 0;
    int bitCount = 0;
    const char* blockNext = nullptr;
    const char* blockEnd = nullptr;
    // The column, and the pixels left in the row.
    std::int32_t x = imageLeft, rowLeft = imageWidth, rowOffset = 320 * rowY;
    // The columns a pixel of this row can land in: 320, or none for a row
    // off the screen.
    std::uint32_t columns = rowY >= 0 && rowY < 200 ? 320 : 0;
    bool finished = false;

    auto NextDataByte = [&]() -> std::uint32_t {
      if (blockNext == blockEnd) {
        const int length = ReadSubBlock();
        blockNext = readBuffer.data();
        blockEnd = blockNext + length;
      }
      return static_cast<std::uint8_t>(*blockNext++);
    };

    // Codes are put together from whole bytes: a byte is read only when the
    // bits left over from the last one are fewer than the code needs.
    auto ReadCode = [&]() -> int {
      while (bitCount < codeSize) {
        bits |= NextDataByte() << bitCount;
        bitCount += 8;
      }
      const int code = static_cast<int>(bits & static_cast<std::uint32_t>(codeMask));
      bits >>= codeSize;
      bitCount -= codeSize;
      return code;
    };

    auto NextRow = [&]() {
      if (NextRowEnds()) finished = true;
      x = imageLeft;
      rowLeft = imageWidth;
      rowOffset = 320 * rowY;
      columns = rowY >= 0 && rowY < 200 ? 320 : 0;
    };

    auto StorePixel = [&](int colour) {
      if (static_cast<std::uint32_t>(x) < columns) WriteVideoByte(rowOffset + x, colour & 0xFF);
      ++x;
      if (--rowLeft == 0) NextRow();
    };

    int oldCode = 0, firstChar = 0;
    // At the start of the data and right after a clear code there is no
    // string to extend, and the code there makes no entry: a clear code is
    // one more clear (the table is still as a clear leaves it), the end code
    // ends the picture, and any other code after a clear is taken as it is,
    // whatever it is: one pixel. At the start, a code past the literals has
    // nothing to stand for and ends the picture. Every code is read at the
    // top of the loop: one call site keeps ReadCode inline.
    bool afterClear = true, atStart = true;
    for (;;) {
      const int code = ReadCode();
      if (afterClear) [[unlikely]] {
        if (code == clearCode) {
          atStart = false;
          continue;
        }
        if (code == endCode) return;
        if (atStart && code >= firstFreeCode) return;
        afterClear = atStart = false;
        oldCode = firstChar = code;
        StorePixel(firstChar);
      } else if (code == clearCode) [[unlikely]] {
        nextCode = firstFreeCode;
        codeSize = initialCodeSize;
        codeMask = initialCodeMask;
        afterClear = true;
        continue;
      } else if (code != endCode) {
        if (code > nextCode) return;
        int currentCode = code;
        int stackDepth = 0;
        if (code == nextCode) {
          currentCode = oldCode;
          t.outputStack[0] = static_cast<std::int16_t>(firstChar);
          stackDepth = 1;
        }
        while (currentCode >= firstFreeCode) {
          if (stackDepth == kTableSize) return;  // no string is this long: the table is corrupt
          t.outputStack[stackDepth++] = t.suffix[currentCode];
          currentCode = t.prefix[currentCode];
        }
        firstChar = currentCode;
        StorePixel(firstChar);
        for (int i = stackDepth - 1; i >= 0; --i) StorePixel(t.outputStack[i]);
        if (nextCode < kTableSize) {
          t.prefix[nextCode] = static_cast<std::int16_t>(oldCode);
          t.suffix[nextCode] = static_cast<std::int16_t>(firstChar);
          ++nextCode;
          if (nextCode > codeMask && codeSize < kMaxCodeSize) {
            ++codeSize;
            codeMask = 2 * codeMask + 1;
          }
        }
        oldCode = code;
      }
      if (code == endCode || finished) return;
    }
  }
};

}  // namespace

void ShowEfxImage(std::string& name) {
  EfxReader reader(name);
  if (name.empty()) {
    name = InputLine("efx file");
    if (name.empty()) EndProgram();
  }
  if (name.find('.') == std::string::npos) name += ".efx";
  OpenBinary(name, kFile);
  reader.ReadHeader();
  reader.SetUpDisplay();
  reader.Decode();
  CloseFile(kFile);
}
