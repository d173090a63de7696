#include "frontends/common/messages/text.h"

#include <cstdio>

namespace {

// Characters a terminal acts on or that break a message's one line, rather
// than showing them: the controls, the line and paragraph separators, and
// the bidirectional embeddings, overrides and isolates, which reorder what
// follows them.
bool ActsOnATerminal(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::size_t Utf8Length(std::string_view text, std::size_t pos, char32_t& code) {
  auto c = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  if (c < 0x80) {
    code = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

std::string_view CharacterAt(std::string_view text, std::size_t pos) {
  char32_t code = 0;
  std::size_t length = Utf8Length(text, pos, code);
  return text.substr(pos, length == 0 ? 1 : length);
}

std::string Quoted(std::string_view text) {
  // Enough to recognise any word of a script or a recording; a line of
  // megabytes would not make one clear line.
  constexpr std::size_t kShownBytes = 80;
  std::string quoted(1, '"');
  std::size_t pos = 0;
  while (pos < text.size() && pos < kShownBytes) {
    char32_t code = 0;
    std::size_t length = Utf8Length(text, pos, code);
    if (length == 0 || ActsOnATerminal(code)) {
      // Every byte of such a character, or the one byte that starts none.
      for (std::size_t end = pos + (length == 0 ? 1 : length); pos < end; ++pos) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[pos]));
        quoted += escape;
      }
      continue;
    }
    if (code == '"' || code == '\\') quoted += '\\';
    quoted.append(text.substr(pos, length));
    pos += length;
  }
  quoted += '"';
  if (pos < text.size()) quoted += "...";
  return quoted;
}

bool IsSafeToShow(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code = 0;
    std::size_t length = Utf8Length(text, pos, code);
    if (length == 0 || ActsOnATerminal(code)) return false;
    pos += length;
  }
  return true;
}
