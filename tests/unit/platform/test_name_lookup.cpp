// The one lookup of a name regardless of letter case, as DOS found files:
// the program's OpenBinary and the front ends' FindProgramFile both take it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using binary_run::TempDir;
using binary_run::WriteWhole;

// What stands in the directory looked in.
struct Entry {
  enum Kind { File, Directory, DanglingLink } kind;
  std::string name;
};

// The directory is made even for an empty list, so the cases without entries still look in one
// that exists. Each file holds its own name as its contents.
void MakeEntries(const fs::path& directory, const std::vector<Entry>& entries) {
  fs::create_directories(directory);
  for (const Entry& entry : entries) {
    const fs::path path = directory / entry.name;
    switch (entry.kind) {
      case Entry::File:
        WriteWhole(path, entry.name);
        break;
      case Entry::Directory:
        fs::create_directory(path);
        break;
      case Entry::DanglingLink:
        // No case makes an entry called nowhere, so the link's target is missing; creating a
        // symbolic link does not need the target to exist.
        fs::create_symlink(directory / "nowhere", path);
        break;
    }
  }
}

// Each case expects the name as it is spelled on disk, or an empty string when no entry or more
// than one matches. The bracket and accent cases guard against folding by bit 0x20 alone: [ is
// 0x5B and { is 0x7B, and the accented letters end in 0x89 and 0xA9, so such a fold would wrongly
// match both pairs.
TEST(NameLookupTest, TheOneEntryNamedSoButForTheCaseOfASCIILetters) {
  const struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string name;
    std::string found;
  } cases[] = {
      {"the exact name alone", {{Entry::File, "TazelDat.tzl"}}, "TazelDat.tzl", "TazelDat.tzl"},
      {"one name of another case", {{Entry::File, "TAZELDAT.TZL"}}, "TazelDat.tzl", "TAZELDAT.TZL"},
      {"two of other cases: no telling which is meant",
       {{Entry::File, "TAZELDAT.TZL"}, {Entry::File, "tazeldat.tzl"}},
       "TazelDat.tzl",
       ""},
      // The callers take the exact name before they look.
      {"the exact name and another case count alike",
       {{Entry::File, "TazelDat.tzl"}, {Entry::File, "TAZELDAT.TZL"}},
       "TazelDat.tzl",
       ""},
      {"no such name", {{Entry::File, "Tazels.efx"}}, "TazelDat.tzl", ""},
      {"a longer or a shorter name is another",
       {{Entry::File, "TazelDat.tzl.bak"}, {Entry::File, "TazelDat.tz"}},
       "TazelDat.tzl",
       ""},
      {"only the letters fold: [ and { stay apart", {{Entry::File, "[X]"}}, "{x}", ""},
      {"letters of other alphabets are their bytes", {{Entry::File, "\xC3\x89T\xC3\x89"}}, "\xC3\xA9t\xC3\xA9", ""},
      {"a directory counts by its name", {{Entry::Directory, "TAZELS.EFX"}}, "Tazels.efx", "TAZELS.EFX"},
      {"a link that leads nowhere counts by its name",
       {{Entry::DanglingLink, "TAZELS.EFX"}},
       "Tazels.efx",
       "TAZELS.EFX"},
      {"\".\" is never one", {}, ".", ""},
      {"\"..\" is never one", {}, "..", ""},
      {"an empty name is none", {{Entry::File, "x"}}, "", ""},
  };
  TempDir dir;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a numbered directory of its own, from 1 up, since entries left by an earlier
    // case would count as further candidates.
    const fs::path directory = dir.root() / std::to_string(++made);
    MakeEntries(directory, c.entries);
    EXPECT_EQ(EntryIgnoringCase(directory.string(), c.name), c.found);
    // A slash after the directory changes nothing.
    EXPECT_EQ(EntryIgnoringCase(directory.string() + "/", c.name), c.found);
  }
  // A directory that is missing, or is really a file, gives the same empty answer as a name not
  // found.
  EXPECT_EQ(EntryIgnoringCase((dir.root() / "missing").string(), "TazelDat.tzl"), "");
  WriteWhole(dir.root() / "file", "");
  EXPECT_EQ(EntryIgnoringCase((dir.root() / "file").string(), "file"), "");
}

TEST(NameLookupTest, AnEmptyDirectoryIsTheCurrentOne) {
  TempDir dir;
  WriteWhole(dir.run() / "TAZELDAT.TZL", "");
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process, so the result is kept and the old
  // directory restored before the check; relative paths used later would otherwise start from
  // here.
  fs::current_path(dir.run());
  const std::string found = EntryIgnoringCase("", "TazelDat.tzl");
  fs::current_path(before);
  EXPECT_EQ(found, "TAZELDAT.TZL");
}

}  // namespace
