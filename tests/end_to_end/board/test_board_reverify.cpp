// quandelmorix-board --reverify: every stored recording replayed with this
// build. Over the corpus as stored, nothing changed (status 0); after a
// stored score is changed in the database behind the board's back, that
// recording is listed (status 1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardReverifyEndToEnd = BoardTest;

TEST_P(BoardReverifyEndToEnd, ListsWhatTheDatabaseNoLongerProves) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  int count = 0;
  {
    auto client = board.Client();
    for (const KeptRecording& kept : CorpusAndDemo()) {
      ASSERT_EQ(client->Submit(kept.bytes).status, 201) << kept.name;
      ++count;
    }
    // Named by the submission, not by the recording: still the same games.
    ASSERT_EQ(client->Submit(DemoAt(777), "Named").status, 201);
    ASSERT_EQ(client->Submit(FirstKeyLater(KeptBytes("08-midplay.rec"), 1), "Easy").status, 201);
    count += 2;
  }
  ASSERT_EQ(board.Stop(), 0) << board.Log();

  const std::vector<std::string> reverify = {"--db", database_->where(), "--reverify", "--scratch",
                                             (scratch_.path() / "board" / "scratch").string()};
  const CommandResult same = RunBoardCommand(scratch_.path(), reverify);
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(SplitLines(same.out), std::vector<std::string>{"reverified " + std::to_string(count) + " recordings: 0 changed"})
      << same.err;

  // A stored score changed behind the board's back (the store's schema).
  const std::string sha = Sha256Hex(KeptBytes("14-best.rec"));
  std::vector<std::vector<std::string>> rows;
  std::string error;
  ASSERT_TRUE(database_->Query("UPDATE games SET score = score + 1000 WHERE recording = (SELECT id FROM recordings "
                               "WHERE sha256 = '" + sha + "')",
                               rows, error))
      << error;
  const CommandResult changed = RunBoardCommand(scratch_.path(), reverify);
  EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
  const std::vector<std::string> lines = SplitLines(changed.out);
  ASSERT_EQ(lines.size(), 2u) << changed.out << changed.err;
  EXPECT_EQ(lines[0].rfind(sha + ": stored ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("2644"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" now "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("1644"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "reverified " + std::to_string(count) + " recordings: 1 changed");

  // A database it cannot open: one line, status 2.
  const CommandResult none =
      RunBoardCommand(scratch_.path(), {"--db", (scratch_.path() / "no" / "such.db").string(), "--reverify"});
  EXPECT_EQ(none.status, 2) << none.out << none.err;
  EXPECT_EQ(SplitLines(none.err).size(), 1u) << none.err;
}

QX_ON_BOTH_DATABASES(BoardReverifyEndToEnd);

}  // namespace
}  // namespace board_test
