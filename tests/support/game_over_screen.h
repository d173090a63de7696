// The game over's screen as the text screen shows it, for the tests of
// the sequence in process and of the real binary's games: its rows, and
// cells of UTF-8 characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/screen_image.h"

namespace game_over_screen {

inline const char* const kFile = "TazelDat.tzl";
inline const std::string kMark = Cp437ToUtf8(0x10);

inline std::string Blanks(std::size_t n) { return std::string(n, ' '); }

inline std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

inline bool StartsCell(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// `count` cells of a text-screen row from `column` (a cell is one character
// of UTF-8, of one or more bytes).
inline std::string Cells(const std::string& row, int column, int count) {
  std::string out;
  int cell = 0;
  for (char byte : row) {
    if (StartsCell(byte)) ++cell;
    if (cell >= column && cell < column + count) out += byte;
  }
  return out;
}

// A row of the 40-column screen holding `text` from column 1.
inline std::string Row(const std::string& text) {
  return text + Blanks(40 - static_cast<std::size_t>(std::count_if(text.begin(), text.end(), StartsCell)));
}

// The rows 5 to 11 the sequence leaves for a score shown as `scoreText`;
// the four lines of a new best only when one was set.
inline std::vector<std::string> Screen(const std::string& scoreText, const std::vector<std::string>& newBestLines) {
  std::vector<std::string> rows(25, Row(""));
  rows[4] = Row(Repeat(kMark, 9) + "Game Over!");
  rows[5] = Row(Repeat(kMark, 11) + "Final Score");
  rows[6] = Row(Repeat(kMark, 13) + scoreText);
  for (std::size_t i = 0; i < newBestLines.size(); ++i) rows[7 + i] = Row(newBestLines[i]);
  return rows;
}

}  // namespace game_over_screen
