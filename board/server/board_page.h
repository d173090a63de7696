// The board's own page at /board: rendered here, light, with no script,
// every stored string escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/store/store.h"

// `text` safe inside an HTML element or a quoted attribute: & < > " ' escaped.
std::string HtmlEscape(std::string_view text);

// "2027-01-04T22:00:00Z": a Unix time in milliseconds, to the second, UTC.
std::string IsoDate(std::int64_t ms);

// The page of a board: `difficulty` 3 to 5, `week` for the last 7 days.
std::string BoardPage(int difficulty, bool week, const std::vector<BoardRow>& rows);

// What the page's header allows: its own inline style and nothing else.
inline constexpr const char* kBoardPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
