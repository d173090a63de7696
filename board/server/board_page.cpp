/*
 * Builds the board's web page as one string, with its style inline and no script. BoardPage
 * appends the parts in document order: head, the links for difficulty and period, the note on
 * proofs, then the table. Names and hashes from the rows pass through HtmlEscape, while the other
 * cells are made from numbers or fixed words.
 */
#include "board/server/board_page.h"

#include <ctime>

#include "frontends/common/run/verify.h"

// Both kinds of quote are replaced, so the result fits inside an attribute as well as between
// tags. Each character is looked at once, so the ampersands this adds are not escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string IsoDate(std::int64_t ms) {
  // Rounds down on both sides of 1970: 1999 gives 1, and -1 gives -1000 / 1000 = -1, the last
  // second of 1969, where plain division would give 0.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm utc{};
  // Writes into the caller's own `utc`, unlike gmtime, whose result is shared between threads.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

std::string Number(double value) {
  char text[32];
  // Fifteen significant digits print whole numbers below 10^15 without a point or an exponent:
  // 1500 is "1500", and 12.5 stays "12.5".
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Neither `label` nor `href` is escaped here, so callers must pass text ready for HTML, as the
// links below do with their ampersands. The current choice is bold text and no link.
std::string Choice(const std::string& label, const std::string& href, bool current) {
  if (current) return "<strong>" + label + "</strong>";
  return "<a href=\"" + href + "\">" + label + "</a>";
}

}  // namespace

std::string BoardPage(int difficulty, bool week, const std::vector<BoardRow>& rows) {
  const std::string period = week ? "week" : "all";
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Quandelmorix! board, difficulty " +
      std::to_string(difficulty) + (week ? ", this week" : "") +
      "</title>\n<style>\n"
      "body{font-family:system-ui,sans-serif;max-width:52em;margin:1em auto;padding:0 1em;background:#111;color:#eee}\n"
      "a{color:#9cf}table{border-collapse:collapse;width:100%}th,td{padding:.25em .5em;text-align:left}\n"
      "tr:nth-child(even){background:#1c1c1c}td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
      "nav{margin:.5em 0}nav strong,nav a{margin-right:.75em}p.note{color:#bbb}\n"
      "</style>\n</head>\n<body>\n<h1>Quandelmorix! board</h1>\n<nav>Difficulty: ";
  // These links keep the period now shown, and the period links below keep the difficulty, so
  // changing one leaves the other as it was.
  for (int d = 3; d <= 5; ++d) {
    page += Choice(std::to_string(d), "/board?difficulty=" + std::to_string(d) + "&amp;period=" + period, d == difficulty);
  }
  page += "</nav>\n<nav>Period: ";
  page += Choice("all time", "/board?difficulty=" + std::to_string(difficulty) + "&amp;period=all", !week);
  page += Choice("the last 7 days", "/board?difficulty=" + std::to_string(difficulty) + "&amp;period=week", week);
  page +=
      "</nav>\n<p class=\"note\">Every score here was proven by replaying its recording on the game itself. "
      "A replay proves that the recording's keys make its score, not that a person pressed them in real time. "
      "A row is marked \"played live\" only where the game asked the board for a start token that was older than "
      "the play when the recording was submitted; the others are \"proven, untimed\".</p>\n";
  if (rows.empty()) {
    page += "<p>No scores yet.</p>\n";
  } else {
    page +=
        "<table>\n<thead><tr><th>Rank</th><th>Name</th><th>Score</th><th>Level</th><th>Play time</th>"
        "<th>Date</th><th>Proof</th><th>Recording</th></tr></thead>\n<tbody>\n";
    // Rows appear in the order given, with the rank each one carries; nothing is sorted or
    // numbered here.
    for (const BoardRow& row : rows) {
      page += "<tr><td class=\"n\">" + std::to_string(row.rank) + "</td><td>" + HtmlEscape(row.name) +
              "</td><td class=\"n\">" + Number(row.score) + "</td><td class=\"n\">" + Number(row.level) +
              "</td><td class=\"n\">" + PlayTimeText(row.playTicks) + "</td><td>" + IsoDate(row.submittedMs) +
              "</td><td>" + (row.live ? "played live" : "proven, untimed") + "</td><td><a href=\"/api/v1/recordings/" +
              HtmlEscape(row.sha256) + "\">recording</a></td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}
