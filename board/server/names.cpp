/*
 * Decodes a name's bytes to code points and tests them against the ranges the board refuses.
 * CheckName tests for emptiness, encoding and length, then goes through the characters, and stops
 * at the first failure, so the caller gets one reason. The range tests see only values that
 * DecodeUtf8 has let through.
 */
#include "board/server/names.h"

#include <cstdint>
#include <cstdio>

bool DecodeUtf8(std::string_view text, std::vector<char32_t>& codePoints) {
  codePoints.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t point = 0;
    // The smallest value that needs this many bytes; anything lower is an overlong form, such as
    // 0xE0 0x80 0x80, which decodes to 0 where three bytes start at 0x800.
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
      least = 0x10000;
    } else {
      return false;  // a continuation byte first, 0xC0/0xC1 (overlong), or beyond
    }
    // Checked before the continuation bytes are read, so a sequence cut at the end never reads
    // past the text.
    if (text.size() - i < static_cast<std::size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: 0xC3 0xA9 gives 3, then 3 * 64 + 41 = 233, which is
      // U+00E9.
      point = point << 6 | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    codePoints.push_back(point);
    i += length;
  }
  return true;
}

namespace {

bool Control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// What changes the text's direction or shows nothing where it stands: a
// name with one could pass for another, or turn the row it is in.
bool Invisible(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool Separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// The mask ignores the plane and the lowest bit, so it catches the last two code points of every
// plane, such as U+1FFFE and U+1FFFF.
bool NonCharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

bool PrivateUse(char32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

// Allowed inside a name; CheckName refuses only a name made of nothing else.
bool Blank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string CodePoint(char32_t c) {
  char text[16];
  // At least four digits, so 7 is shown as U+0007.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

bool CheckName(std::string_view name, std::string& error) {
  std::vector<char32_t> points;
  if (name.empty()) {
    error = "the name is empty";
    return false;
  }
  if (!DecodeUtf8(name, points)) {
    error = "the name is not valid UTF-8";
    return false;
  }
  // Counts code points, not bytes: twenty four-byte characters, 80 bytes in all, pass.
  if (points.size() > static_cast<std::size_t>(kMostNameCharacters)) {
    error = "the name is longer than " + std::to_string(kMostNameCharacters) + " characters";
    return false;
  }
  bool allBlank = true;
  for (const char32_t c : points) {
    std::string what;
    if (Control(c)) {
      what = "a control character";
    } else if (Invisible(c)) {
      what = "an invisible or direction-changing character";
    } else if (Separator(c)) {
      what = "a line or paragraph separator";
    } else if (NonCharacter(c)) {
      what = "a non-character";
    } else if (PrivateUse(c)) {
      what = "a private-use character";
    }
    if (!what.empty()) {
      error = "the name holds " + what + " (" + CodePoint(c) + ")";
      return false;
    }
    if (!Blank(c)) allBlank = false;
  }
  if (allBlank) {
    error = "the name is only blanks";
    return false;
  }
  return true;
}
