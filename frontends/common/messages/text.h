// Text from outside (a script, a recording) as the program's messages show
// it: UTF-8 read strictly, and nothing that could act on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 character that starts at `pos` of `text`,
// with its code point in `code`; 0 if the bytes there are not one (a stray
// or missing continuation, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8Length(std::string_view text, std::size_t pos, char32_t& code);

// The character that starts at `pos` of `text`, for a message: one UTF-8
// character, or the one byte there when it starts none.
std::string_view CharacterAt(std::string_view text, std::size_t pos);

// Text taken from a file, as a message shows it: in double quotes, valid
// UTF-8 as it stands, and every byte that could act on a terminal or
// cannot be read as text written as \xHH: control characters (C0, DEL,
// C1), the line and paragraph separators, the bidirectional embeddings,
// overrides and isolates, and any byte of invalid UTF-8. A quote and a
// backslash are escaped with a backslash. Past its first 80 bytes the text
// is cut, and "..." follows the closing quote.
std::string Quoted(std::string_view text);
// Whether `text` is valid UTF-8 in which Quoted escapes nothing but quotes
// and backslashes: nothing in it can act on a terminal.
bool IsSafeToShow(std::string_view text);
