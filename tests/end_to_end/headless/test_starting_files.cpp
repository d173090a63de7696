// The files a run starts with, end to end: a replay of the real binary
// runs on the files its game started with and never reads nor writes the
// player's best score; --end-files copies out what a run ended with.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/support/starting_files.h"

namespace {

using namespace binary_run;
using namespace starting_files;

// A game from the title to a new best score where there was none: "You
// have gotten a high score!", the name typed, "Congratulations!"; stopped
// there by the script's end.
const char* const kBestGame =
    "clock 12:00:36.00\n"
    "wait 0.5\nkey space\n"
    "wait 3\nkey 1\nwait 1\nkey 3\n"
    "wait 8\nkey space\n"
    "wait 2\ntype Bob\nkey enter\nwait 0.5\n";

struct Ended {
  RunResult run;
  std::string shot, text;
};

// Runs in dir.run() with the end screen written beside it; scratch
// directories go into dir.root()/tmp.
Ended RunWith(const TempDir& dir, const std::string& arguments) {
  fs::create_directories(dir.root() / "tmp");
  Ended ended;
  ended.run = RunBinary(dir, arguments + " --end-shot ../end.png --end-text ../end.txt",
                        "TMPDIR=" + Quote((dir.root() / "tmp").string()) + " ");
  ended.shot = ReadWhole(dir.root() / "end.png");
  ended.text = ReadWhole(dir.root() / "end.txt");
  return ended;
}

// A recording made with no best score replays the same in a directory
// whose best score would have beaten it (the recording of today's form
// diverges there: no name is asked, and the program ends before its
// end); that file is untouched, --end-files holds the recorded game's
// record, and nothing is left of the replay's own directory.
TEST(StartingFilesEndToEnd, AGameMadeWithNoBestScoreReplaysTheSameWhereABetterOneIsKept) {
  TempDir made;
  InstallTitle(made);
  WriteWhole(made.run() / "s.txt", kBestGame);
  Ended game = RunWith(made, "--headless --script s.txt --record game.rec --end-files ends");
  ASSERT_EQ(game.run.status, 0);
  ASSERT_NE(game.text.find("You have gotten a high score!"), std::string::npos) << game.text;
  const std::string recording = ReadWhole(made.run() / "game.rec");
  const std::vector<std::string> lines = LinesOf(recording);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "best-score none");
  EXPECT_EQ(lines[2], PictureLine());
  const std::string record = ReadWhole(made.run() / "TazelDat.tzl");
  EXPECT_EQ(record.substr(0, 4), "Bob ");
  EXPECT_EQ(ReadWhole(made.run() / "ends" / "TazelDat.tzl"), record);

  const std::string events = recording.substr(recording.find("\npicture ") + 1);
  const std::string version1 = "quandelmorix recording 1\n" + events.substr(events.find('\n') + 1);
  for (const bool current : {true, false}) {
    SCOPED_TRACE(current ? "as recorded" : "as a version-1 recording");
    TempDir viewer;
    InstallTitle(viewer);
    WriteWhole(viewer.run() / "TazelDat.tzl", kChampion);
    WriteWhole(viewer.run() / "friend.rec", current ? recording : version1);
    Ended replay = RunWith(viewer, "--headless --replay friend.rec --end-files ends");
    EXPECT_EQ(ReadWhole(viewer.run() / "TazelDat.tzl"), kChampion);
    EXPECT_EQ(FilesIn(viewer.root() / "tmp"), std::set<std::string>{});
    if (!current) {
      EXPECT_EQ(replay.run.status, 2);
      ASSERT_EQ(replay.run.errLines.size(), 1u);
      EXPECT_NE(replay.run.errLines[0].find(": the program ended before this point"), std::string::npos)
          << replay.run.errLines[0];
      continue;
    }
    EXPECT_EQ(replay.run.status, 0);
    EXPECT_EQ(replay.run.errLines, std::vector<std::string>{});
    EXPECT_EQ(replay.text, game.text);
    EXPECT_EQ(replay.shot, game.shot);
    EXPECT_EQ(ReadWhole(viewer.run() / "ends" / "TazelDat.tzl"), record);
    EXPECT_EQ(ReadWhole(viewer.run() / "ends" / "Tazels.efx"), ReadWhole(kPicture));
    EXPECT_EQ(FilesIn(viewer.run()), (std::set<std::string>{"TazelDat.tzl", "Tazels.efx", "ends", "friend.rec"}));
  }
}

// A recording of an earlier version takes the directory's files, read-only:
// it replays where it did, the directory's file as it was, and where the
// directory's best score is another, so is its game.
TEST(StartingFilesEndToEnd, AVersion1RecordingReplaysOnACopyOfTheDirectorysFiles) {
  const fs::path corpus = fs::path(QX_SOURCE_DIR) / "tests/data/recordings/corpus";
  const std::string start = ReadWhole(corpus / "16-beaten.start.tzl");
  std::string texts[2];
  for (const bool withStart : {true, false}) {
    SCOPED_TRACE(withStart ? "where it was made" : "with no best score");
    TempDir dir;
    InstallTitle(dir);
    if (withStart) WriteWhole(dir.run() / "TazelDat.tzl", start);
    Ended replay =
        RunWith(dir, "--headless --replay " + Quote((corpus / "16-beaten.rec").string()) + " --end-files ends");
    EXPECT_EQ(replay.run.status, 0);
    EXPECT_EQ(replay.run.errLines, std::vector<std::string>{});
    EXPECT_EQ(fs::exists(dir.run() / "TazelDat.tzl"), withStart);
    if (withStart) {
      EXPECT_EQ(ReadWhole(dir.run() / "TazelDat.tzl"), start);
      EXPECT_EQ(ReadWhole(dir.run() / "ends" / "TazelDat.tzl"), start);  // not beaten
    }
    EXPECT_EQ(FilesIn(dir.root() / "tmp"), std::set<std::string>{});
    texts[withStart ? 0 : 1] = replay.text;
  }
  EXPECT_NE(texts[0], texts[1]);
}

// The title picture changes only the title screen: a replay takes the
// recorded one where it has it (the directory's, else the installed one)
// and otherwise says in one line that it shows another, and goes on.
TEST(StartingFilesEndToEnd, AnotherTitlePictureIsSaidInOneLineAndTheReplayGoesOn) {
  const std::string events = "key 50000 space\nclock 43236.50\nclock 43236.50\nquit 60000 10 10\n";
  const std::string recorded = "quandelmorix recording 2\nbest-score none\n" + PictureLine() + "\n" + events;
  const std::string other = "quandelmorix recording 2\nbest-score none\npicture 5 " + std::string(64, 'e') + "\n" + events;
  const struct {
    const char* what;
    std::string recording;
    bool pictureInDirectory;
    bool said;
  } cases[] = {
      {"the directory's is the recorded one", recorded, true, false},
      {"the installed one is", recorded, false, false},
      {"neither is", other, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.pictureInDirectory) {
      InstallTitle(dir);
    } else {
      WriteWhole(dir.run() / "Tazels.efx", "GIF89a, but not the one");
    }
    WriteWhole(dir.run() / "r.rec", c.recording);
    Ended replay = RunWith(dir, "--headless --replay r.rec --end-files ends");
    EXPECT_EQ(replay.run.status, 0);
    if (c.said) {
      ASSERT_EQ(replay.run.errLines.size(), 1u);
      EXPECT_EQ(replay.run.errLines[0], "quandelmorix: r.rec: the title picture Tazels.efx is not the one the game was "
                                        "recorded with (5 bytes, SHA-256 eeeeeeeeeeee...); the replay goes on with it");
    } else {
      EXPECT_EQ(replay.run.errLines, std::vector<std::string>{});
      EXPECT_EQ(ReadWhole(dir.run() / "ends" / "Tazels.efx"), ReadWhole(kPicture));
    }
  }
}

// --end-files: the directory made with its parents, each file replaced by
// a new one renamed over it; a file the run did not end with is not
// removed, but said to be from before; a place that is no directory
// refuses the run before it starts.
TEST(StartingFilesEndToEnd, EndFilesCopiesWhatTheRunEndedWith) {
  TempDir dir;
  InstallTitle(dir);
  WriteWhole(dir.run() / "s.txt", kBestGame);
  Ended run = RunWith(dir, "--headless --script s.txt --end-files out/files");
  EXPECT_EQ(run.run.status, 0);
  EXPECT_EQ(run.run.errLines, std::vector<std::string>{});
  EXPECT_EQ(ReadWhole(dir.run() / "out/files/TazelDat.tzl"), ReadWhole(dir.run() / "TazelDat.tzl"));
  EXPECT_EQ(ReadWhole(dir.run() / "out/files/Tazels.efx"), ReadWhole(kPicture));

  fs::create_hard_link(dir.run() / "out/files/TazelDat.tzl", dir.run() / "kept.tzl");
  const std::string first = ReadWhole(dir.run() / "kept.tzl");
  WriteWhole(dir.run() / "TazelDat.tzl", kChampion);
  WriteWhole(dir.run() / "s.txt", "wait 0.5\n");
  run = RunWith(dir, "--headless --script s.txt --end-files out/files");
  EXPECT_EQ(ReadWhole(dir.run() / "out/files/TazelDat.tzl"), kChampion);
  EXPECT_EQ(ReadWhole(dir.run() / "kept.tzl"), first);

  fs::remove(dir.run() / "TazelDat.tzl");
  run = RunWith(dir, "--headless --script s.txt --end-files out/files");
  EXPECT_EQ(run.run.status, 0);
  EXPECT_EQ(run.run.errLines, std::vector<std::string>{"quandelmorix: --end-files: the run ended with no TazelDat.tzl; "
                                                       "out/files/TazelDat.tzl is from before"});
  EXPECT_EQ(ReadWhole(dir.run() / "out/files/TazelDat.tzl"), kChampion);

  WriteWhole(dir.run() / "blocked", "");
  fs::remove(dir.root() / "end.txt");
  run = RunWith(dir, "--headless --script s.txt --end-files blocked");
  EXPECT_EQ(run.run.status, 2);
  EXPECT_EQ(run.run.errLines, std::vector<std::string>{"quandelmorix: --end-files: cannot use the directory blocked: "
                                                       "it is not a directory"});
  EXPECT_FALSE(fs::exists(dir.root() / "end.txt"));
}

}  // namespace
