// What the runner's parsers promise of a refusal, checked apart from the
// quoting code itself: one line of valid UTF-8 holding nothing a terminal
// acts on (no C0 or C1 control, no DEL, no line or paragraph separator, no
// bidirectional embedding, override or isolate). Aborts otherwise.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

inline void CheckMessage(const char* target, const std::string& message) {
  static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (!utf8) {
    std::fprintf(stderr, "%s: no C.UTF-8 locale to check messages with\n", target);
    std::abort();
  }
  auto fail = [&](const char* what, std::size_t at) {
    std::fprintf(stderr, "%s: the refusal %s at byte %zu: ", target, what, at);
    for (unsigned char c : message) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "<%02X>", c);
    std::fputc('\n', stderr);
    std::abort();
  };
  if (message.empty()) fail("is empty", 0);
  std::mbstate_t state{};
  for (std::size_t pos = 0; pos < message.size();) {
    wchar_t wide = 0;
    std::size_t length = std::mbrtowc(&wide, message.data() + pos, message.size() - pos, &state);
    if (length == 0) length = 1;  // a NUL byte, refused just below
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) fail("is not UTF-8", pos);
    const auto code = static_cast<std::uint32_t>(wide);
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) fail("holds a control character", pos);
    if (code >= 0xD800 && code <= 0xDFFF) fail("holds a surrogate", pos);
    if (code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
      fail("holds a separator or a bidirectional control", pos);
    }
    pos += length;
  }
  // Short enough to read: what it quotes is cut at 80 bytes.
  if (message.size() > 1000) fail("is longer than 1000 bytes", message.size());
}
