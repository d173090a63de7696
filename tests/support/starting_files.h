// What the tests of the files a run starts with share: a best player who
// beats any game of the test scripts, the title picture and its line in a
// recording, and a text's lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/common/recording/recording.h"

namespace starting_files {

// A best player who beats any game of the test scripts.
inline const std::string kChampion = "Champion        9999     ";
inline const std::string kPicture = QX_SOURCE_DIR "/assets/Tazels.efx";

inline std::string PictureLine() {
  std::int64_t size = 0;
  std::string sha256;
  EXPECT_TRUE(HashRegularFile(kPicture, size, sha256));
  return "picture " + std::to_string(size) + " " + sha256;
}

inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace starting_files
