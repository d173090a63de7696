// The program's files as the front ends find them (FindProgramFile): the
// exact name when anything stands there, or else the platform's lookup
// regardless of letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontends/common/recording/starting_files.h"
#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using binary_run::TempDir;
using binary_run::WriteWhole;

TEST(FindProgramFileTest, TheExactNameWhateverStandsThereOrElseTheOneOfAnotherCase) {
  const struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> danglingLinks;
    std::string found;  // the entry's name; empty: none
  } cases[] = {
      {"the exact name", {"TazelDat.tzl"}, {}, "TazelDat.tzl"},
      {"the exact name beside another case", {"TazelDat.tzl", "TAZELDAT.TZL"}, {}, "TazelDat.tzl"},
      // Anything at the name is the one, as lstat sees it.
      {"a link at the exact name that leads nowhere, beside another case",
       {"TAZELDAT.TZL"},
       {"TazelDat.tzl"},
       "TazelDat.tzl"},
      {"one of another case", {"tazeldat.TZL"}, {}, "tazeldat.TZL"},
      {"two of other cases", {"TAZELDAT.TZL", "tazeldat.tzl"}, {}, ""},
      {"none", {"Tazels.efx"}, {}, ""},
  };
  TempDir dir;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path directory = dir.root() / std::to_string(++made);
    fs::create_directory(directory);
    for (const std::string& name : c.files) WriteWhole(directory / name, name);
    for (const std::string& name : c.danglingLinks) fs::create_symlink(directory / "nowhere", directory / name);
    const std::string expected = c.found.empty() ? "" : (directory / c.found).string();
    EXPECT_EQ(FindProgramFile(directory.string(), "TazelDat.tzl"), expected);
    EXPECT_EQ(FindProgramFile(directory.string() + "/", "TazelDat.tzl"), expected);
  }
}

TEST(FindProgramFileTest, InTheCurrentDirectoryByTheNameAlone) {
  TempDir dir;
  WriteWhole(dir.run() / "TAZELS.EFX", "");
  const fs::path before = fs::current_path();
  fs::current_path(dir.run());
  const std::string found = FindProgramFile("", "Tazels.efx");
  fs::current_path(before);
  EXPECT_EQ(found, "TAZELS.EFX");
}

}  // namespace
