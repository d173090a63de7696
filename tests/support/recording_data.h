// The recordings kept with the tests: the corpus and the demo's, with the
// files they start from and end with (tests/data/recordings/README.md).
#pragma once

#include <filesystem>

inline const std::filesystem::path kRecordings = std::filesystem::path(QX_SOURCE_DIR) / "tests" / "data" / "recordings";
