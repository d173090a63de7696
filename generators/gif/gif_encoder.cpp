#include "generators/gif/gif_encoder.h"

#include <array>
#include <stdexcept>

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;  // codes 0-4095

void PutWord(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Packs codes least significant bit first and cuts the bytes into data
// sub-blocks of up to 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::string& out) : out_(out) {}

  void Put(int code, int width) {
    bits_ |= static_cast<std::uint32_t>(code) << bitCount_;
    bitCount_ += width;
    while (bitCount_ >= 8) {
      PutByte(static_cast<std::uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
  }

  // The last partial byte, the last sub-block and the 0 sub-block.
  void Finish() {
    if (bitCount_ > 0) PutByte(static_cast<std::uint8_t>(bits_ & 0xFF));
    bits_ = 0;
    bitCount_ = 0;
    FlushBlock();
    out_.push_back('\0');
  }

 private:
  void PutByte(std::uint8_t byte) {
    block_[blockLength_++] = byte;
    if (blockLength_ == 255) FlushBlock();
  }
  void FlushBlock() {
    if (blockLength_ == 0) return;
    out_.push_back(static_cast<char>(blockLength_));
    out_.append(reinterpret_cast<const char*>(block_.data()), static_cast<std::size_t>(blockLength_));
    blockLength_ = 0;
  }

  std::string& out_;
  std::uint32_t bits_ = 0;
  int bitCount_ = 0;
  std::array<std::uint8_t, 255> block_{};
  int blockLength_ = 0;
};

// The LZW compressor. Strings are found in an open-addressing hash table
// keyed by (prefix code, next character); the code width is not derived from
// the compressor's own table but from a model of the decoder's, which makes
// each entry one code later than the compressor does. Following that model
// code by code is what keeps the widths in step with every reader, around
// clear codes and at the full table alike.
class LzwCompressor {
 public:
  LzwCompressor(int minCodeSize, CodeWriter& writer)
      : writer_(writer),
        clearCode_(1 << minCodeSize),
        endCode_(clearCode_ + 1),
        firstFreeCode_(clearCode_ + 2),
        initialCodeSize_(minCodeSize + 1),
        readerCodeSize_(initialCodeSize_) {
    Emit(clearCode_);
    ResetTable();
  }

  void Add(int character) {
    if (current_ < 0) {
      current_ = character;
      return;
    }
    const std::uint32_t key = (static_cast<std::uint32_t>(current_) << kMaxCodeBits) | static_cast<std::uint32_t>(character);
    std::uint32_t slot = Slot(key);
    while (keys_[slot] != kEmpty) {
      if (keys_[slot] == key) {
        current_ = codes_[slot];
        return;
      }
      slot = (slot + 1) & (kHashSize - 1);
    }
    Emit(current_);
    if (nextCode_ < kTableSize) {
      keys_[slot] = key;
      codes_[slot] = static_cast<std::uint16_t>(nextCode_++);
    } else {
      // Every code is taken: start afresh rather than go on with a frozen
      // table that no longer fits the picture.
      Emit(clearCode_);
      ResetTable();
    }
    current_ = character;
  }

  void Finish() {
    if (current_ >= 0) Emit(current_);
    Emit(endCode_);
    writer_.Finish();
  }

 private:
  static constexpr int kHashBits = 13;  // twice the table: short probe runs
  static constexpr std::uint32_t kHashSize = 1u << kHashBits;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  static std::uint32_t Slot(std::uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }

  void ResetTable() {
    keys_.fill(kEmpty);
    nextCode_ = firstFreeCode_;
  }

  // Writes one code at the width the decoder reads it with, then moves the
  // decoder model on as the decoder does after that code: a clear code
  // resets it, the code right after a clear makes no entry, every later code
  // makes one while there is room, and the width grows once the next free
  // code no longer fits.
  void Emit(int code) {
    writer_.Put(code, readerCodeSize_);
    if (code == clearCode_) {
      readerNextCode_ = firstFreeCode_;
      readerCodeSize_ = initialCodeSize_;
      readerAfterClear_ = true;
    } else if (code == endCode_) {
      return;
    } else if (readerAfterClear_) {
      readerAfterClear_ = false;
    } else if (readerNextCode_ < kTableSize) {
      ++readerNextCode_;
      if (readerNextCode_ > (1 << readerCodeSize_) - 1 && readerCodeSize_ < kMaxCodeBits) ++readerCodeSize_;
    }
  }

  CodeWriter& writer_;
  const int clearCode_, endCode_, firstFreeCode_, initialCodeSize_;
  int current_ = -1;  // code of the string matched so far; -1 before the first pixel
  int nextCode_ = 0;
  std::array<std::uint32_t, kHashSize> keys_{};
  std::array<std::uint16_t, kHashSize> codes_{};
  int readerCodeSize_;
  int readerNextCode_ = 0;
  bool readerAfterClear_ = true;
};

void Require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(std::string("EncodeGif: ") + what);
}

bool InWordRange(int value) { return value >= 0 && value <= 0xFFFF; }

int BitCount(std::size_t entries) {
  int bits = 1;
  while ((std::size_t{1} << bits) < entries) ++bits;
  return bits;
}

}  // namespace

std::string EncodeGif(const GifPicture& picture, const GifOptions& options) {
  Require(picture.width >= 1 && picture.width <= 0xFFFF, "width must be 1 to 65535");
  Require(picture.height >= 1 && picture.height <= 0xFFFF, "height must be 1 to 65535");
  Require(InWordRange(picture.left) && InWordRange(picture.top), "left and top must be 0 to 65535");
  Require(InWordRange(picture.screenWidth) && InWordRange(picture.screenHeight), "screen size must be 0 to 65535");
  Require(picture.background >= 0 && picture.background <= 255, "background must be 0 to 255");
  const std::size_t colours = picture.palette.size();
  Require(colours >= 2 && colours <= 256 && (colours & (colours - 1)) == 0,
          "palette must have 2 to 256 entries, a power of two");
  Require(picture.pixels.size() == static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height),
          "pixels must hold width*height indexes");
  const int tableBits = BitCount(colours);
  const int minCodeSize = options.minCodeSize == 0 ? (tableBits < 2 ? 2 : tableBits) : options.minCodeSize;
  Require(minCodeSize >= 2 && minCodeSize <= 11, "minCodeSize must be 2 to 11");
  const int limit = static_cast<int>(colours) < (1 << minCodeSize) ? static_cast<int>(colours) : (1 << minCodeSize);
  for (std::uint8_t index : picture.pixels)
    Require(index < limit, "pixel index outside the palette or above the code size");

  std::string out = "GIF87a";
  PutWord(out, picture.screenWidth == 0 ? picture.width : picture.screenWidth);
  PutWord(out, picture.screenHeight == 0 ? picture.height : picture.screenHeight);
  out.push_back(static_cast<char>(0x80 | (tableBits - 1)));  // global table, its size
  out.push_back(static_cast<char>(picture.background));
  out.push_back('\0');  // reserved in GIF87a; the reader insists on 0
  for (const GifColour& c : picture.palette) {
    out.push_back(static_cast<char>(c.red));
    out.push_back(static_cast<char>(c.green));
    out.push_back(static_cast<char>(c.blue));
  }

  out.push_back(',');
  PutWord(out, picture.left);
  PutWord(out, picture.top);
  PutWord(out, picture.width);
  PutWord(out, picture.height);
  out.push_back(static_cast<char>(options.interlaced ? 0x40 : 0x00));
  out.push_back(static_cast<char>(minCodeSize));

  CodeWriter writer(out);
  LzwCompressor lzw(minCodeSize, writer);
  auto addRow = [&](int y) {
    const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width);
    for (int x = 0; x < picture.width; ++x) lzw.Add(row[x]);
  };
  if (options.interlaced) {
    // The four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < picture.height; y += kStep[pass]) addRow(y);
  } else {
    for (int y = 0; y < picture.height; ++y) addRow(y);
  }
  lzw.Finish();
  out.push_back(';');
  return out;
}
