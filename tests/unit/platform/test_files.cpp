#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "platform/files.h"
#include "tests/support/test_host.h"

namespace fs = std::filesystem;

namespace {

// Every test works in a fresh directory of its own.
class FilesTest : public FilesDirectoryTest {
 protected:
  static std::string Bytes(int from, int to) {  // the bytes from..to, each its own value
    std::string s;
    for (int b = from; b <= to; ++b) s += static_cast<char>(b);
    return s;
  }
  static ino_t Inode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
  }
  static std::set<std::string> Names(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(FilesTest, MissingFileIsCreatedEmptyAndStaysAfterClosing) {
  OpenBinary("TazelDat.tzl", 1);
  CloseFile(1);
  ASSERT_TRUE(fs::is_regular_file(dir / "TazelDat.tzl"));
  EXPECT_EQ(fs::file_size(dir / "TazelDat.tzl"), 0u);
}

TEST_F(FilesTest, ShortReadsAreZeroFilledAndNoError) {
  Make("empty", "");
  Make("twenty", Bytes(1, 20));
  struct Case {
    const char* file;
    std::int32_t position;
    std::string expected;
  } cases[] = {
      {"empty", 16, std::string(10, '\0')},
      {"twenty", 16, Bytes(16, 20) + std::string(5, '\0')},
      {"twenty", 21, std::string(10, '\0')},
      {"twenty", 1000, std::string(10, '\0')},
      {"twenty", 3, Bytes(3, 12)},
  };
  for (const Case& c : cases) {
    OpenBinary(c.file, 1);
    std::string buffer(10, 'x');  // what was in the buffer must not show through
    ReadAt(1, c.position, buffer);
    EXPECT_EQ(buffer, c.expected) << c.file << " at " << c.position;
    CloseFile(1);
  }
  EXPECT_FALSE(FatalErrorShown());
}

TEST_F(FilesTest, ReadNextGoesOnWhereTheLastTransferStopped) {
  Make("twenty", Bytes(1, 20));
  OpenBinary("twenty", 1);
  std::string buffer(4, ' ');
  ReadNext(1, buffer);  // position 0 after opening
  EXPECT_EQ(buffer, Bytes(1, 4));
  ReadAt(1, 10, buffer);
  ReadNext(1, buffer);
  EXPECT_EQ(buffer, Bytes(14, 17));
  ReadNext(1, buffer);  // short: advances by the three bytes read only
  EXPECT_EQ(buffer, Bytes(18, 20) + '\0');
  ReadNext(1, buffer);
  EXPECT_EQ(buffer, std::string(4, '\0'));
  WriteAt(1, 2, "ab");
  ReadNext(1, buffer);  // a write moves the position too
  EXPECT_EQ(buffer, Bytes(4, 7));
}

TEST_F(FilesTest, IntegersAreTwoBytesLowByteFirst) {
  Make("three", "\x34\x12\xAB");
  OpenBinary("three", 1);
  std::int16_t value = 99;
  ReadAt(1, 1, value);
  EXPECT_EQ(value, 0x1234);
  ReadNext(1, value);  // the last byte: low byte, high byte 0
  EXPECT_EQ(value, 0xAB);
  ReadAt(1, 2, value);
  EXPECT_EQ(value, static_cast<std::int16_t>(0xAB12));
  ReadNext(1, value);
  EXPECT_EQ(value, 0);
}

TEST_F(FilesTest, EmptyTextTransfersNothingButSetsThePosition) {
  Make("ten", Bytes(1, 10));
  OpenBinary("ten", 1);
  std::string empty;
  ReadAt(1, 5, empty);
  EXPECT_EQ(empty, "");
  std::string one(1, ' ');
  ReadNext(1, one);
  EXPECT_EQ(one, Bytes(5, 5));
  WriteAt(1, 30, "");
  CloseFile(1);
  EXPECT_EQ(Contents("ten"), Bytes(1, 10));
}

TEST_F(FilesTest, WritesReplaceExtendAndReachTheSystemAtOnce) {
  OpenBinary("record", 1);
  WriteAt(1, 1, "ABCDEFGHIJKLMNO");
  WriteAt(1, 16, "0123456789");
  EXPECT_EQ(Contents("record"), "ABCDEFGHIJKLMNO0123456789");  // still open: nothing held back
  WriteAt(1, 3, "xy");
  EXPECT_EQ(Contents("record"), "ABxyEFGHIJKLMNO0123456789");
  WriteAt(1, 30, "!");  // a gap beyond the end reads as zeros
  EXPECT_EQ(Contents("record"), "ABxyEFGHIJKLMNO0123456789" + std::string(4, '\0') + "!");
  FlushFile(1);
  FlushFile(2);  // not open: nothing to do
  std::string buffer(3, ' ');
  ReadAt(1, 15, buffer);
  EXPECT_EQ(buffer, "O01");
}

// Reads are served from a read-ahead; what any file number writes must
// show at once through every other number, also beyond the old end.
TEST_F(FilesTest, ReadsSeeEveryWriteAtOnce) {
  Make("shared", Bytes(1, 20));
  OpenBinary("shared", 1);
  OpenBinary("shared", 2);
  std::string buffer(4, ' ');
  ReadAt(1, 1, buffer);
  EXPECT_EQ(buffer, Bytes(1, 4));
  WriteAt(2, 3, "xy");
  WriteAt(2, 21, "ZZ");
  ReadAt(1, 1, buffer);
  EXPECT_EQ(buffer, Bytes(1, 2) + "xy");
  ReadAt(1, 19, buffer);
  EXPECT_EQ(buffer, Bytes(19, 20) + "ZZ");

  // Reads larger than the read-ahead, and reads that straddle its end.
  std::string big;
  for (int i = 0; i < 40000; ++i) big += static_cast<char>(i * 7 % 251);
  Make("big", big);
  OpenBinary("big", 3);
  std::string whole(40001, 'x');
  ReadAt(3, 1, whole);
  EXPECT_EQ(whole, big + '\0');
  std::string piece(300, ' ');
  std::string joined;
  ReadAt(3, 1, piece);
  joined += piece;
  for (int i = 1; i < 140; ++i) {
    ReadNext(3, piece);
    joined += piece;
  }
  EXPECT_EQ(joined.substr(0, big.size()), big);
  EXPECT_EQ(joined.substr(big.size()), std::string(joined.size() - big.size(), '\0'));
}

// A rewrite goes to a new file renamed over the old one, so that the old
// file stays whole until the new one is; every number open on the file reads
// the new one at once.
TEST_F(FilesTest, RewritingReplacesTheFileAndEveryNumberSeesTheNewOne) {
  Make("record", Bytes(1, 40));
  ::chmod((dir / "record").c_str(), 0604);
  const ino_t old = Inode(dir / "record");
  OpenBinary("record", 1);
  OpenBinary("record", 2);
  OpenBinary("other", 3);
  std::string buffer(4, ' ');
  ReadAt(2, 1, buffer);  // number 2 holds the old bytes in its read-ahead

  RewriteAt(1, 3, "xy");
  EXPECT_EQ(Contents("record"), Bytes(1, 2) + "xy" + Bytes(5, 40));
  EXPECT_NE(Inode(dir / "record"), old) << "written in place";
  EXPECT_EQ(fs::status(dir / "record").permissions(), fs::perms(0604));
  ReadAt(2, 1, buffer);
  EXPECT_EQ(buffer, Bytes(1, 2) + "xy");
  ReadNext(1, buffer);  // on after the text, as WriteAt leaves it
  EXPECT_EQ(buffer, Bytes(5, 8));

  // Through number 2 now, and past the end: zeros in the gap.
  RewriteAt(2, 44, "!");
  ReadAt(1, 40, buffer);
  EXPECT_EQ(buffer, Bytes(40, 40) + std::string(3, '\0'));
  WriteAt(3, 1, "unrelated");  // another file's number is left alone
  CloseFile(kAllFiles);
  EXPECT_EQ(Contents("record"), Bytes(1, 2) + "xy" + Bytes(5, 40) + std::string(3, '\0') + "!");
  EXPECT_EQ(Contents("other"), "unrelated");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"other", "record"}));
  EXPECT_FALSE(FatalErrorShown());
}

// A name that leads elsewhere through links is replaced at the end of the
// links; what cannot be replaced by renaming is written in place (same file
// before and after), and no temporary file is left either way.
TEST_F(FilesTest, RewritingFollowsLinksAndWritesInPlaceWhatItCannotReplace) {
  const std::string longName(250, 'n');  // no room for a temporary's longer name
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string name;    // opened
    std::string target;  // where the bytes are
    bool replaced;
  } cases[] = {
      {"a symbolic link", [&] { fs::create_symlink("store/best", dir / "link"); }, "link", "store/best", true},
      {"a linked directory", [&] { fs::create_directory_symlink("store", dir / "alias"); }, "alias/best",
       "store/best", true},
      {"a second name", [&] { fs::create_hard_link(dir / "store/best", dir / "second"); }, "second", "store/best",
       false},
      {"a name too long", [&] { fs::rename(dir / "store/best", dir / "store" / longName); }, "store/" + longName,
       "store/" + longName, false},
      {"a file too large to copy",
       [&] { fs::resize_file(dir / "store/best", (std::uintmax_t{16} << 20) + 1); }, "store/best", "store/best",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatform();
    fs::remove_all(dir);
    fs::create_directories(dir / "store");
    Make("store/best", "old record, and more");
    c.make();
    const std::set<std::string> names = Names(dir), storeNames = Names(dir / "store");
    const ino_t old = Inode(dir / c.target);
    const auto kind = fs::symlink_status(dir / c.name).type();
    const auto links = fs::hard_link_count(dir / c.target);
    std::string expected = Contents(c.target).replace(0, 3, "NEW");

    OpenBinary(c.name, 1);
    RewriteAt(1, 1, "NEW");
    EXPECT_EQ(Contents(c.target), expected);
    EXPECT_EQ(Inode(dir / c.target) != old, c.replaced);
    std::string buffer(3, ' ');
    ReadAt(1, 1, buffer);
    EXPECT_EQ(buffer, "NEW");
    CloseFile(1);
    // Links stay links, and a file keeps all its names.
    EXPECT_EQ(fs::symlink_status(dir / c.name).type(), kind);
    EXPECT_EQ(fs::hard_link_count(dir / c.target), links);
    EXPECT_EQ(Names(dir), names);
    EXPECT_EQ(Names(dir / "store"), storeNames);
    EXPECT_FALSE(FatalErrorShown());
  }
}

TEST_F(FilesTest, PositionsStartAtOne) {
  OpenBinary("f", 1);
  std::string buffer(2, ' ');
  std::int16_t value = 0;
  EXPECT_EQ(FatalMessageOf([&] { ReadAt(1, 0, buffer); }), "Bad record number");
  ResetPlatform();
  OpenBinary("f", 1);
  EXPECT_EQ(FatalMessageOf([&] { ReadAt(1, -7, value); }), "Bad record number");
  ResetPlatform();
  OpenBinary("f", 1);
  EXPECT_EQ(FatalMessageOf([] { WriteAt(1, 0, "x"); }), "Bad record number");
}

TEST_F(FilesTest, FileNumbers) {
  CloseFile(1);  // not open: nothing happens
  CloseFile(kAllFiles);
  EXPECT_FALSE(FatalErrorShown());

  OpenBinary("a", 1);
  OpenBinary("b", 2);
  EXPECT_EQ(FatalMessageOf([] { OpenBinary("c", 1); }), "File already open");
  EXPECT_FALSE(fs::exists(dir / "c"));

  ResetPlatform();  // the report ended the program, closing every file
  OpenBinary("a", 1);
  OpenBinary("b", 2);
  CloseFile(kAllFiles);
  OpenBinary("b", 1);  // both numbers free again
  OpenBinary("a", 2);
  CloseFile(1);
  std::string buffer(1, ' ');
  std::int16_t value = 0;
  EXPECT_EQ(FatalMessageOf([&] { ReadAt(1, 1, buffer); }), "Bad file name or number");
  ResetPlatform();
  EXPECT_EQ(FatalMessageOf([&] { ReadNext(1, value); }), "Bad file name or number");
  ResetPlatform();
  EXPECT_EQ(FatalMessageOf([] { WriteAt(3, 1, "x"); }), "Bad file name or number");
  ResetPlatform();
  EXPECT_EQ(FatalMessageOf([] { OpenBinary("a", 0); }), "Bad file name or number");
}

TEST_F(FilesTest, NamesAndPathsThatCannotBeOpened) {
  fs::create_directory(dir / "sub");
  Make("plain", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    const char* message;
  } cases[] = {
      {"missing/TazelDat.tzl", "Path not found"},
      {"plain/TazelDat.tzl", "Path not found"},  // a file where a directory should be
      {"sub", "Path/File access error"},         // a directory given as a file
      {"sub/", "Path/File access error"},
      {"pipe", "Path/File access error"},  // refused at once: no reader to wait for
      {"", "Bad file name or number"},
      {std::string(300, 'n'), "Bad file name"},
      {std::string("Tazel\0Dat.tzl", 13), "Bad file name"},
  };
  for (const Case& c : cases) {
    ResetPlatform();
    EXPECT_EQ(FatalMessageOf([&] { OpenBinary(c.name, 1); }), c.message) << c.name.substr(0, 30);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "Tazel"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

// Permission bits do not stop root; the checks run under an ordinary user
// id for as long as this lives.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (::geteuid() == 0) dropped_ = ::seteuid(65534) == 0;
  }
  ~AsOrdinaryUser() {
    if (dropped_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  bool Works() const { return ::geteuid() != 0; }

 private:
  bool dropped_ = false;
};

TEST_F(FilesTest, ReadOnlyFilesAndDirectories) {
  Make("locked", "best");
  fs::create_directory(dir / "shut");
  ::chmod((dir / "locked").c_str(), 0444);
  ::chmod((dir / "shut").c_str(), 0555);
  ::chmod(dir.c_str(), 0755);
  AsOrdinaryUser user;
  if (!user.Works()) GTEST_SKIP() << "cannot run without root's privileges here";

  OpenBinary("locked", 1);  // falls back to reading only
  std::string buffer(4, ' ');
  ReadAt(1, 1, buffer);
  EXPECT_EQ(buffer, "best");
  EXPECT_EQ(FatalMessageOf([] { WriteAt(1, 1, "evil"); }), "Permission denied");
  EXPECT_EQ(Contents("locked"), "best");
  ResetPlatform();
  OpenBinary("locked", 1);
  EXPECT_EQ(FatalMessageOf([] { RewriteAt(1, 1, "evil"); }), "Permission denied");
  EXPECT_EQ(Contents("locked"), "best");

  ResetPlatform();
  EXPECT_EQ(FatalMessageOf([] { OpenBinary("shut/new", 1); }), "Permission denied");
}

// A rewrite the program cannot do by renaming is done in place: in a
// directory it may not write in, and of a file it may only write (the bytes
// around the text cannot be copied).
TEST_F(FilesTest, RewritingInPlaceWhereTheProgramMayNotReplace) {
  fs::create_directory(dir / "shut");
  Make("shut/best", "old record");
  Make("writeonly", "old record");
  ::chmod((dir / "shut/best").c_str(), 0666);
  ::chmod((dir / "shut").c_str(), 0555);
  ::chmod((dir / "writeonly").c_str(), 0222);
  ::chmod(dir.c_str(), 0777);
  const ino_t shut = Inode(dir / "shut/best"), writeOnly = Inode(dir / "writeonly");
  {
    AsOrdinaryUser user;
    if (!user.Works()) GTEST_SKIP() << "cannot run without root's privileges here";
    OpenBinary("shut/best", 1);
    RewriteAt(1, 1, "NEW");
    OpenBinary("writeonly", 2);
    RewriteAt(2, 1, "NEW");
    CloseFile(kAllFiles);
  }
  EXPECT_FALSE(FatalErrorShown());
  ::chmod((dir / "writeonly").c_str(), 0644);  // to read it back
  ::chmod((dir / "shut").c_str(), 0755);       // and to remove it
  EXPECT_EQ(Contents("shut/best"), "NEW record");
  EXPECT_EQ(Contents("writeonly"), "NEW record");
  EXPECT_EQ(Inode(dir / "shut/best"), shut);
  EXPECT_EQ(Inode(dir / "writeonly"), writeOnly);
  EXPECT_EQ(Names(dir / "shut"), std::set<std::string>{"best"});
  EXPECT_EQ(Names(dir), (std::set<std::string>{"shut", "writeonly"}));
}

TEST_F(FilesTest, FullDiskAndNoHandlesLeft) {
  if (fs::exists("/dev/full")) {
    OpenBinary("/dev/full", 1);  // absolute names ignore the files directory
    EXPECT_EQ(FatalMessageOf([] { WriteAt(1, 1, "1234567890"); }), "Disk full");
    ResetPlatform();
  }

  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string message = FatalMessageOf([] { OpenBinary("one-too-many", 1); });
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(message, "Too many files");
}

TEST_F(FilesTest, NamesMatchRegardlessOfLetterCase) {
  Make("TAZELDAT.TZL", "from DOS");
  OpenBinary("TazelDat.tzl", 1);
  std::string buffer(8, ' ');
  ReadAt(1, 1, buffer);
  EXPECT_EQ(buffer, "from DOS");
  WriteAt(1, 1, "FROM");
  CloseFile(1);
  EXPECT_EQ(Contents("TAZELDAT.TZL"), "FROM DOS");
  EXPECT_FALSE(fs::exists(dir / "TazelDat.tzl"));

  // Two candidates: no telling which is meant, so the exact name is used.
  Make("tazels.EFX", "one");
  Make("TAZELS.efx", "two");
  OpenBinary("Tazels.efx", 1);
  CloseFile(1);
  EXPECT_TRUE(fs::exists(dir / "Tazels.efx"));
  EXPECT_EQ(Contents("tazels.EFX"), "one");
  EXPECT_EQ(Contents("TAZELS.efx"), "two");
}

}  // namespace
