// The image data of a picture written code by code, for tests and
// benchmarks of the title picture's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Codes packed least significant bit first, each at the width a decoder of
// minimum code size m expects when it reaches it: entries are made for every
// code except clear, end and the first code of the data or after a clear;
// the width grows when the next free entry passes the current mask, up to
// 12 bits.
class CodeWriter {
 public:
  explicit CodeWriter(int m) : m_(m) { Reset(); }

  CodeWriter& Code(int code) {
    bits_ |= static_cast<std::uint64_t>(code) << bitCount_;
    bitCount_ += size_;
    while (bitCount_ >= 8) {
      bytes_ += static_cast<char>(bits_ & 0xFF);
      bits_ >>= 8;
      bitCount_ -= 8;
    }
    if (code == Clear()) {
      Reset();
      afterClear_ = true;
    } else if (afterClear_) {
      afterClear_ = false;
    } else if (code != End() && next_ < 4096) {
      ++next_;
      if (next_ > (1 << size_) - 1 && size_ < 12) ++size_;
    }
    return *this;
  }
  CodeWriter& Codes(const std::vector<int>& codes) {
    for (int c : codes) Code(c);
    return *this;
  }
  int Clear() const { return 1 << m_; }
  int End() const { return Clear() + 1; }
  int NextCode() const { return next_; }
  int Width() const { return size_; }
  std::size_t Size() const { return bytes_.size(); }
  // The packed bytes, the last partial byte included.
  std::string Bytes() const {
    std::string out = bytes_;
    if (bitCount_ > 0) out += static_cast<char>(bits_ & 0xFF);
    return out;
  }

 private:
  void Reset() {
    next_ = Clear() + 2;
    size_ = m_ + 1;
  }
  int m_;
  int next_ = 0, size_ = 0;
  bool afterClear_ = true;  // the start of the data is like a clear
  std::uint64_t bits_ = 0;
  int bitCount_ = 0;
  std::string bytes_;
};
