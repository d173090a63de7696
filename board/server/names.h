// Players' names as the board shows them: checked once, when a submission
// names its player or the recording's best-score file does, so that every
// stored name is valid UTF-8 a page can show as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr int kMostNameCharacters = 20;

// The code points of `text`; false when it is not valid UTF-8 (overlong
// forms, surrogates, beyond U+10FFFF, a cut sequence).
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& codePoints);

// Whether `name` may stand on the board: 1 to 20 characters of valid UTF-8,
// kept as given (no trimming), not only blanks, with no control, direction,
// invisible, private-use, separator or non-character code point. False with
// the one line why ("the name ...").
bool CheckName(std::string_view name, std::string& error);
