/*
 * Prints ready-made text cells as an aligned table on standard output, measuring every row before
 * printing the first.
 */
#include "bench/window/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace window_bench {

std::string Format(const char* format, double value) {
  if (std::isnan(value)) return "-";
  // Text longer than 63 characters is cut there, as snprintf keeps the last byte for the NUL.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Verdict(bool met) { return met ? "pass" : "FAIL"; }

void PrintTable(const std::vector<Row>& rows) {
  const Row head{"figure", "game", "bare", "game/bare", "target", "result"};
  std::size_t widths[6] = {};
  auto widen = [&](const Row& row) {
    const std::string* cells[6] = {&row.figure, &row.game, &row.bare, &row.ratio, &row.target, &row.result};
    for (int i = 0; i < 6; ++i) widths[i] = std::max(widths[i], cells[i]->size());
  };
  widen(head);
  for (const Row& row : rows) widen(row);
  auto print = [&](const Row& row) {
    const std::string* cells[6] = {&row.figure, &row.game, &row.bare, &row.ratio, &row.target, &row.result};
    for (int i = 0; i < 6; ++i) {
      std::printf(i == 0 ? "%-*s" : (i < 4 ? "  %*s" : "  %-*s"), static_cast<int>(widths[i]), cells[i]->c_str());
    }
    std::printf("\n");
  };
  print(head);
  // Five of the six columns follow a gap of two spaces, 10 in all, so the rule of dashes spans the
  // full width of a padded line.
  std::size_t total = 10;
  for (std::size_t w : widths) total += w;
  std::printf("%s\n", std::string(total, '-').c_str());
  for (const Row& row : rows) print(row);
}

}  // namespace window_bench
