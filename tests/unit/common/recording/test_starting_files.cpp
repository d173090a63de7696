// The files a run starts with: written into a recording, read as the
// program finds them, put into a replay's own directory and back there at
// each run from the start. Replays of the real binary on them, and the
// files a run ends with copied out by --end-files, are in
// tests/end_to_end/headless/test_starting_files.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontends/common/recording/recording.h"
#include "frontends/common/run/run_opening.h"
#include "frontends/common/run/scratch_directory.h"
#include "frontends/common/recording/sha256.h"
#include "tests/support/binary_run.h"
#include "tests/support/starting_files.h"

namespace {

using namespace binary_run;
using namespace starting_files;

// --- SHA-256 ---------------------------------------------------------------------

TEST(StartingFilesTest, Sha256OfTheStandardsExamplesAndAcrossBlocks) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in one 64-byte block for the padding byte and the 8-byte length
  // (56 + 1 + 8 = 65), so the padding runs into a second block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks, so the padding gets a block to itself.
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Added in pieces of every size across the 64-byte blocks, the same.
  const std::string text(300, 'q');
  // The sizes are 1, 8, 15 and so on up to 127. They include 64, a whole block at a time, and
  // sizes on both sides of it that leave a part-filled block between calls. substr shortens the
  // last piece where 300 is not a multiple of the size.
  for (std::size_t piece = 1; piece <= 130; piece += 7) {
    Sha256 hash;
    for (std::size_t at = 0; at < text.size(); at += piece) hash.Add(std::string_view(text).substr(at, piece));
    EXPECT_EQ(hash.HexDigest(), "2dbf557691355eabb29776d0f5c71fbab20c91d9ebee18358dda44a18a1b8221") << piece;
  }
}

// --- The lines of a recording ------------------------------------------------------

TEST(StartingFilesTest, WrittenLinesReadBackAsTheyWere) {
  // All 256 byte values, so that NUL, newline and bytes above 127 are shown to survive the line
  // format; the hex digits keep them from ending or splitting a line.
  std::string everyByte;
  for (int i = 0; i < 256; ++i) everyByte += static_cast<char>(i);
  // Each file is present or absent on its own, and the last case fills the best score to the
  // limit. A picture is given by size and SHA-256 together, with an empty hash where there is no
  // size.
  const StartingFiles cases[] = {
      {true, std::nullopt, std::nullopt, ""},
      {true, kChampion, 8893, std::string(64, 'a')},
      {true, everyByte, 1, Sha256Hex("x")},
      {true, std::string(kMaxStartingBestScoreBytes, '\xff'), std::nullopt, ""},
  };
  for (const StartingFiles& files : cases) {
    Recorder recorder;
    recorder.OpenInMemory(files);
    recorder.Key(3, "a");
    const std::vector<std::string> lines = LinesOf(recorder.Text());
    // First line, best score, picture and the one key. An ASSERT, because lines[0] to lines[2] are
    // indexed below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "quandelmorix recording 2");
    // Cut to 60 characters, since the best-score line of the last case is over 8000 long.
    SCOPED_TRACE(lines[1].substr(0, 60) + " / " + lines[2]);
    Replay replay;
    std::string error;
    ASSERT_TRUE(replay.Parse(recorder.Text(), "r", error)) << error;
    EXPECT_TRUE(replay.Starting().recorded);
    EXPECT_EQ(replay.Starting().bestScore, files.bestScore);
    EXPECT_EQ(replay.Starting().pictureSize, files.pictureSize);
    EXPECT_EQ(replay.Starting().pictureSha256, files.pictureSha256);
    // A key recorded at 3 is already due when 3 is asked for: the bound is inclusive.
    EXPECT_EQ(replay.KeysDue(3), (std::vector<std::string>{"a"}));
  }
}

TEST(StartingFilesTest, LinesThatDoNotFitAreRefusedWithTheirLine) {
  const std::string v2 = "quandelmorix recording 2\n";
  const std::string sha(64, 'c');
  // 4096 bytes make 8192 digits, and with the 11 characters of "best-score " the longest line is
  // 8203. The case that adds "aa" therefore has 8205 and is refused for its length, although its
  // digits are good hex.
  const std::string most = std::string(2 * kMaxStartingBestScoreBytes, 'a');
  const struct {
    std::string text, error;
  } cases[] = {
      {v2 + "key 0 a\n", "r:2: the best-score line must follow the first line"},
      {v2 + "picture none\n", "r:2: the best-score line must follow the first line"},
      {v2, "r:1: the recording ends before its best-score line"},
      {v2 + "best-score none\n", "r:2: the recording ends before its picture line"},
      {v2 + "best-score none\npicture none", "r:2: the recording ends before its picture line"},  // cut off
      {v2 + "best-score 4\npicture none\n", "r:2: best-score needs none or the file's bytes in hex (two digits a byte, at most 4096 bytes)"},
      {v2 + "best-score 4g\npicture none\n", "r:2: best-score needs none or the file's bytes in hex (two digits a byte, at most 4096 bytes)"},
      {v2 + "best-score 41 42\npicture none\n", "r:2: best-score needs none or the file's bytes in hex"},
      {v2 + "best-score " + most + "aa\npicture none\n",
       "r:2: best-score: a line of 8205 characters, longer than the 8203 of the most bytes a recording keeps (4096)"},
      {v2 + "best-score none\nkey 0 a\n", "r:3: the picture line must follow the best-score line"},
      {v2 + "best-score none\npicture 12\n",
       "r:3: picture needs none, or the title picture's size in bytes and its SHA-256 in 64 hex digits"},
      {v2 + "best-score none\npicture 0 " + sha + "\n",
       "r:3: picture needs none, or the title picture's size in bytes and its SHA-256 in 64 hex digits"},
      {v2 + "best-score none\npicture 12 " + sha.substr(1) + "\n",
       "r:3: picture needs none, or the title picture's size in bytes and its SHA-256 in 64 hex digits"},
      {v2 + "best-score none\npicture none\nbest-score none\n",
       "r:4: best-score: the starting files are given once, right after the first line"},
      {"quandelmorix recording 1\npicture none\n", "r:2: picture: a recording of version 1 has no starting files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    Replay replay;
    std::string error;
    EXPECT_FALSE(replay.Parse(c.text, "r", error));
    EXPECT_EQ(error, c.error);
  }
  // The most bytes, comments and blank lines before, a SHA-256 in capitals.
  Replay replay;
  std::string error;
  ASSERT_TRUE(replay.Parse(v2 + "# made by hand\n\nbest-score " + most + "\npicture 7 " + std::string(64, 'C') + "\n",
                           "r", error))
      << error;
  // Each pair "aa" is one byte 0xAA, so 8192 digits give back the 4096 bytes of the limit.
  EXPECT_EQ(replay.Starting().bestScore, std::string(kMaxStartingBestScoreBytes, '\xaa'));
  // Capitals are read as small letters, so the stored hash can be compared directly with what
  // Sha256Hex gives.
  EXPECT_EQ(replay.Starting().pictureSha256, std::string(64, 'c'));
  // Blanks around the words are not the line's length.
  ASSERT_TRUE(replay.Parse(v2 + "  best-score " + most + "  \t \r\npicture none\n", "r", error)) << error;
  EXPECT_EQ(replay.Starting().bestScore, std::string(kMaxStartingBestScoreBytes, '\xaa'));
  // A version-1 recording has none; its replay is given the directory's.
  ASSERT_TRUE(replay.Parse("quandelmorix recording 1\nkey 0 a\n", "r", error)) << error;
  // The same Replay has just held a recording of version 2; parsing again replaces its starting
  // files, the recorded flag included.
  EXPECT_FALSE(replay.Starting().recorded);
  StartingFiles there;
  there.recorded = true;
  there.bestScore = kChampion;
  // The files are taken over but the flag is not: there.recorded is true, and the replay still
  // says that its recording had none of its own.
  replay.TakeStartingFiles(there);
  EXPECT_FALSE(replay.Starting().recorded);
  EXPECT_EQ(replay.Starting().bestScore, kChampion);
}

TEST(StartingFilesTest, ARewoundReplayGivesEverythingAgain) {
  Replay replay;
  std::string error;
  ASSERT_TRUE(replay.Parse("quandelmorix recording 2\nbest-score none\npicture none\nclock 1.00\nkey 2 a\n"
                           "clock 2.00\nkey 5 b\nquit 9 3 4\n",
                           "r", error))
      << error;
  // The second pass must match the first, which it does only if Rewind sets back the clock
  // readings and the keys alike.
  for (int run = 0; run < 2; ++run) {
    std::int64_t hundredths = 0;
    ASSERT_TRUE(replay.NextClock(hundredths));
    // Clock readings are handed out as whole hundredths, so "1.00" is 100.
    EXPECT_EQ(hundredths, 100);
    // Asking for 4 gives the key at 2 and holds back the one at 5, which comes with the next call.
    // Keys already given are not given again.
    EXPECT_EQ(replay.KeysDue(4), (std::vector<std::string>{"a"}));
    ASSERT_TRUE(replay.NextClock(hundredths));
    EXPECT_EQ(hundredths, 200);
    // Running out of clock readings is reported by the return value.
    EXPECT_FALSE(replay.NextClock(hundredths));
    EXPECT_EQ(replay.KeysDue(9), (std::vector<std::string>{"b"}));
    EXPECT_EQ(replay.Unused(), "");
    replay.Rewind();
    EXPECT_EQ(replay.Unused(), "r:4: clock reading the program never took");
  }
}

// Everything written is in Text(), in a file or in memory; a restart keeps
// the starting files' lines only and writes the file anew by a temporary
// renamed over it (a second name of the old file keeps the old one).
TEST(StartingFilesTest, TheRecorderKeepsItsTextAndStartsAgainAfterTheStartingLines) {
  TempDir dir;
  const fs::path path = dir.root() / "r.rec";
  StartingFiles files;
  files.recorded = true;
  files.bestScore = kChampion;
  // kChampion in hex, 50 digits for its 25 bytes, written out here so that the expected text does
  // not come from the code under test.
  const std::string first = "quandelmorix recording 2\nbest-score " +
                            std::string("4368616d70696f6e2020202020202020393939392020202020") + "\npicture none\n";
  for (const bool inFile : {true, false}) {
    SCOPED_TRACE(inFile ? "in a file" : "in memory");
    Recorder recorder;
    std::string error;
    if (inFile) {
      ASSERT_TRUE(recorder.Open(path.string(), files, error)) << error;
      // The starting lines are in the file as soon as Open returns, with no Flush needed.
      EXPECT_EQ(ReadWhole(path), first);
    } else {
      recorder.OpenInMemory(files);
    }
    EXPECT_TRUE(recorder.IsOpen());
    EXPECT_EQ(recorder.Text(), first);
    // Given in hundredths of a second and written in seconds: 4320000 becomes 43200.00.
    recorder.Clock(4'320'000);
    recorder.Key(3, "a");
    EXPECT_EQ(recorder.Text(), first + "clock 43200.00\nkey 3 a\n");  // not yet in the file
    if (inFile) {
      recorder.Flush();
      EXPECT_EQ(ReadWhole(path), recorder.Text());
      // The second name has to be made before Restart. It stays with the old file when the new one
      // is renamed over r.rec; had Restart emptied the file in place, old.rec would have lost its
      // lines too.
      fs::create_hard_link(path, dir.root() / "old.rec");
    }
    ASSERT_TRUE(recorder.Restart(error)) << error;
    EXPECT_EQ(recorder.Text(), first);
    if (inFile) {
      EXPECT_EQ(ReadWhole(path), first);
      EXPECT_EQ(ReadWhole(dir.root() / "old.rec"), first + "clock 43200.00\nkey 3 a\n");
    }
    recorder.Key(1, "b");
    recorder.Quit(2, 1, 1);
    // The key and the quit were not flushed, so Close has to write them out. Text() still gives
    // the whole recording afterwards.
    ASSERT_TRUE(recorder.Close(error)) << error;
    EXPECT_FALSE(recorder.IsOpen());
    EXPECT_EQ(recorder.Text(), first + "key 1 b\nquit 2 1 1\n");
    if (inFile) {
      EXPECT_EQ(ReadWhole(path), recorder.Text());
    }
  }
}

// --- What a run starts with, and a replay's own directory ----------------------------------

TEST(StartingFilesTest, ReadAsTheProgramFindsThem) {
  TempDir dir;
  const fs::path d = dir.root() / "d";
  fs::create_directory(d);
  StartingFiles none = ReadStartingFiles(d.string());
  // An empty directory still counts as recorded: it is known that there were no files, which
  // differs from a version 1 recording that says nothing about them.
  EXPECT_TRUE(none.recorded);
  EXPECT_EQ(none.bestScore, std::nullopt);
  EXPECT_EQ(none.pictureSize, std::nullopt);

  // Found whatever the letters' case, as the program finds them; an empty
  // file is none, as the program makes a missing one empty.
  WriteWhole(d / "TAZELDAT.TZL", kChampion);
  WriteWhole(d / "tazels.EFX", "");
  StartingFiles found = ReadStartingFiles(d.string());
  EXPECT_EQ(found.bestScore, kChampion);
  EXPECT_EQ(found.pictureSize, std::nullopt);
  // The directory now holds the empty tazels.EFX beside Tazels.efx, and the exact spelling is the
  // one read. These steps need a file system that tells letter case apart.
  fs::copy_file(kPicture, d / "Tazels.efx");
  found = ReadStartingFiles(d.string());
  EXPECT_EQ(found.pictureSize, static_cast<std::int64_t>(fs::file_size(kPicture)));
  EXPECT_EQ(found.pictureSha256, Sha256Hex(ReadWhole(kPicture)));
  // Two names of another case: neither is the one.
  WriteWhole(d / "tazeldat.tzl", "other");
  // TAZELDAT.TZL and tazeldat.tzl are both there and neither is spelled TazelDat.tzl, so no choice
  // is made between them and the best score is none.
  EXPECT_EQ(ReadStartingFiles(d.string()).bestScore, std::nullopt);
  // A long file keeps its first bytes; a pipe is no file (and no wait).
  fs::remove(d / "tazeldat.tzl");
  // The other spelling was removed first, so one candidate is left and it is found again. Of its
  // 10000 bytes the first 4096 are kept.
  WriteWhole(d / "TAZELDAT.TZL", std::string(10000, 'x'));
  EXPECT_EQ(ReadStartingFiles(d.string()).bestScore, std::string(kMaxStartingBestScoreBytes, 'x'));
  fs::remove(d / "TAZELDAT.TZL");
  // Opening a pipe to read normally waits for a writer, and there is none here, so a reader that
  // opened it without checking would hang the test.
  ASSERT_EQ(::mkfifo((d / "TazelDat.tzl").c_str(), 0600), 0);
  EXPECT_EQ(ReadStartingFiles(d.string()).bestScore, std::nullopt);
}

TEST(StartingFilesTest, AScratchDirectoryIsMadeAfreshAndLeavesOnlyWhatIsNotTheProgramsOwn) {
  TempDir dir;
  // TMPDIR is pointed at an empty directory of the test's own, so that whatever a ScratchDirectory
  // leaves behind shows up in FilesIn(tmp).
  const fs::path tmp = dir.root() / "tmp";
  fs::create_directory(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::string error;
  {
    // The inner block ends the object's life, and its destructor does the cleaning up that is
    // checked after it.
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Make(error)) << error;
    EXPECT_EQ(scratch.Path().rfind((tmp / "quandelmorix-scratch-").string(), 0), 0u) << scratch.Path();
    // Masked to the permission bits, the mode must be exactly 0700: nothing for group or others.
    EXPECT_EQ(fs::status(scratch.Path()).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(scratch.PutBestScore(kChampion, error)) << error;
    ASSERT_TRUE(scratch.PutPicture(kPicture, error)) << error;
    EXPECT_EQ(FilesIn(scratch.Path()), (std::set<std::string>{"TazelDat.tzl", "Tazels.efx"}));
    EXPECT_EQ(ReadWhole(fs::path(scratch.Path()) / "TazelDat.tzl"), kChampion);
    // A picture that cannot be read makes the call fail, and the one put there before stays, as
    // the listing below shows.
    EXPECT_FALSE(scratch.PutPicture((dir.root() / "none").string(), error));
    // No best score means no file: the earlier TazelDat.tzl is removed, not emptied.
    ASSERT_TRUE(scratch.PutBestScore(std::nullopt, error)) << error;
    EXPECT_EQ(FilesIn(scratch.Path()), std::set<std::string>{"Tazels.efx"});
  }
  EXPECT_EQ(FilesIn(tmp), std::set<std::string>{});
  // Something else put there stays, and so does the directory.
  std::string kept;
  {
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Make(error)) << error;
    ASSERT_TRUE(scratch.PutBestScore(kChampion, error)) << error;
    // The path is copied out while the object lives, since it is needed after the destructor has
    // run.
    kept = scratch.Path();
    WriteWhole(fs::path(kept) / "notes.txt", "someone's");
  }
  // The best-score file is gone and the foreign file is kept, so cleaning up removes the known
  // names and not the whole tree.
  EXPECT_EQ(FilesIn(kept), std::set<std::string>{"notes.txt"});
  ::unsetenv("TMPDIR");
}

TEST(StartingFilesTest, TheStartingFilesArePutBackOnlyInAReplaysOwnDirectory) {
  TempDir dir;
  RunSettings settings;
  settings.filesDirectory = dir.root().string();
  settings.starting.bestScore = kChampion;
  WriteWhole(dir.root() / "TazelDat.tzl", "the player's");
  std::string error;
  // settings.scratch has not been set, so the call must refuse before it touches anything; the
  // file read below still has the player's bytes.
  EXPECT_FALSE(RestoreStartingFiles(settings, error));
  EXPECT_EQ(error, "the starting files are put back only in a replay's own directory");
  EXPECT_EQ(ReadWhole(dir.root() / "TazelDat.tzl"), "the player's");
  settings.scratch = true;
  ASSERT_TRUE(RestoreStartingFiles(settings, error)) << error;
  EXPECT_EQ(ReadWhole(dir.root() / "TazelDat.tzl"), kChampion);
  settings.starting.bestScore.reset();
  // With no starting best score, restoring means deleting what the last run left.
  ASSERT_TRUE(RestoreStartingFiles(settings, error)) << error;
  EXPECT_FALSE(fs::exists(dir.root() / "TazelDat.tzl"));
  // Repeating it with the file already gone must succeed too.
  ASSERT_TRUE(RestoreStartingFiles(settings, error)) << error;  // none, and none made
}

// The page's way of opening a run: a link's replay opens on a directory of
// its own with the recorded files (or, for version 1, a copy of the
// game directory's), the game directory as it was, and nothing left of it
// once the run is gone.
TEST(StartingFilesTest, AReplayOpensOnADirectoryOfItsOwnAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path tmp = dir.root() / "tmp", game = dir.root() / "game";
  fs::create_directories(tmp);
  fs::create_directories(game);
  fs::copy_file(kPicture, game / "Tazels.efx");
  WriteWhole(game / "TazelDat.tzl", kChampion);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The two cases differ in where the best score comes from. The recording of version 2 says none,
  // which wins over the game directory's kChampion; the one of version 1 says nothing, so
  // kChampion is copied from there.
  const struct {
    const char* what;
    std::string recording;
    std::optional<std::string> bestScore;
  } cases[] = {
      {"as recorded", "quandelmorix recording 2\nbest-score none\n" + PictureLine() + "\nkey 5 a\n", std::nullopt},
      {"of version 1", "quandelmorix recording 1\nkey 5 a\n", kChampion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWhole(dir.root() / "link.rec", c.recording);
    std::vector<std::string> said;
    // Messages are collected here, and an opening that goes well must give none.
    RunPlan plan = RunPlan::PageOpening([&said](const std::string& line) { said.push_back(line); });
    plan.givePicture = true;
    plan.picture = kPicture;
    plan.replayName = "the link's recording";
    RunOptions options;
    options.directory = game.string();
    options.replay = (dir.root() / "link.rec").string();
    // Declared outside the block so that the path can be looked up after the GameRun is destroyed.
    std::string scratch;
    {
      GameRun run;
      ASSERT_TRUE(run.Open(options, plan));
      EXPECT_EQ(said, std::vector<std::string>{});
      ASSERT_TRUE(run.Replaying());
      const RunSettings& settings = run.Settings();
      EXPECT_TRUE(settings.scratch);
      scratch = settings.filesDirectory;
      EXPECT_EQ(scratch.rfind((tmp / "quandelmorix-scratch-").string(), 0), 0u) << scratch;
      // The settings, the replay and the directory itself must agree on the best score, also for
      // version 1, where the replay is given it from outside its recording.
      EXPECT_EQ(settings.starting.bestScore, c.bestScore);
      EXPECT_EQ(settings.replay->Starting().bestScore, c.bestScore);
      EXPECT_EQ(ReadStartingFiles(scratch).bestScore, c.bestScore);
      EXPECT_EQ(ReadWhole(fs::path(scratch) / "Tazels.efx"), ReadWhole(kPicture));
      // A re-run from the start finds the starting files again.
      WriteWhole(fs::path(scratch) / "TazelDat.tzl", "Someone         12       ");
      std::string error;
      ASSERT_TRUE(RestoreStartingFiles(settings, error)) << error;
      EXPECT_EQ(ReadStartingFiles(scratch).bestScore, c.bestScore);
      // The player's directory remains the game directory even while the run's files are kept in
      // the scratch one.
      EXPECT_EQ(run.PlayerDirectory(), game.string());
    }
    // Destroying the GameRun removes the directory with the files in it, the restored ones
    // included.
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_EQ(FilesIn(tmp), std::set<std::string>{});
    EXPECT_EQ(FilesIn(game), (std::set<std::string>{"TazelDat.tzl", "Tazels.efx"}));
    EXPECT_EQ(ReadWhole(game / "TazelDat.tzl"), kChampion);
  }
  ::unsetenv("TMPDIR");
}

}  // namespace
