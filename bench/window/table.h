// The window benchmark's table: a row a figure, the game's and the bare
// program's side by side, with the target and whether it was met.
#pragma once

#include <string>
#include <vector>

namespace window_bench {

// `value` printed with `format`, "-" for NaN.
std::string Format(const char* format, double value);

struct Row {
  std::string figure, game, bare, ratio, target, result;
};

// "pass" or "FAIL".
std::string Verdict(bool met);

void PrintTable(const std::vector<Row>& rows);

}  // namespace window_bench
