// Submitting recordings to the real board: it ranks what `quandelmorix
// --verify` proves of each, nothing else; one row a name, best first; the
// same bytes are one run however often and however packed they come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardSubmissionEndToEnd = BoardTest;

// The rank the board must give a ranked game of a submission just added,
// and whether it is the name's best there.
void ExpectStanding(const nlohmann::json& game, const ExpectedBoard& board, const std::string& sha, const std::string& name) {
  const std::vector<ExpectedRow> rows = board.Rows(game["difficulty"].get<int>(), 1000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name != name) continue;
    EXPECT_EQ(game.value("rank", 0), static_cast<int>(i + 1)) << game.dump();
    EXPECT_EQ(game.value("best", false), rows[i].sha256 == sha) << game.dump();
    return;
  }
  ADD_FAILURE() << name << " is on no board: " << game.dump();
}

void ExpectBoards(HttpClient& client, const ExpectedBoard& expected) {
  for (int difficulty = 3; difficulty <= 5; ++difficulty) {
    for (const char* period : {"all", "week"}) {
      SCOPED_TRACE(std::to_string(difficulty) + " " + period);
      const HttpAnswer board =
          client.Get("/api/v1/boards/" + std::to_string(difficulty) + "?period=" + period + "&limit=100");
      ASSERT_EQ(board.status, 200) << board.Describe();
      EXPECT_EQ(board.Json().value("difficulty", 0), difficulty);
      EXPECT_EQ(board.Json().value("period", ""), period);
      EXPECT_EQ(CompareBoard(board.Json(), expected.Rows(difficulty)), "");
    }
  }
}

// The corpus and the demo's recording, each as it is, then some again
// (another file: a comment line more) under a name given: every answer's
// games are --verify's, named from the best score each set or the name
// given, and the boards are the best game of each name at 3 to 5, best
// first, a tie to the earlier submission; each recording comes back as it
// was sent.
TEST_P(BoardSubmissionEndToEnd, TheCorpusRanksAsVerifySays) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();

  struct Submission {
    std::string label;
    std::string bytes;
    std::string name;
  };
  std::vector<Submission> submissions;
  for (const KeptRecording& kept : CorpusAndDemo()) submissions.push_back({kept.name, kept.bytes, ""});
  // Unnamed games named by the submission, a game of difficulty 1 that a
  // name does not rank, a lower game of a name already on the board, and
  // one that ties a score there (after it: below it).
  submissions.push_back({"20-held.rec as Held", FirstKeyLater(KeptBytes("20-held.rec"), 1), "Held"});
  submissions.push_back({"07-midplay.rec as Mid", FirstKeyLater(KeptBytes("07-midplay.rec"), 1), "Mid"});
  submissions.push_back({"08-midplay.rec as Easy", FirstKeyLater(KeptBytes("08-midplay.rec"), 1), "Easy"});
  submissions.push_back({"18-beaten.rec as W1", FirstKeyLater(KeptBytes("18-beaten.rec"), 1), "W1"});
  submissions.push_back({"demo.rec as Demo2", DemoAt(4242), "Demo2"});

  std::vector<std::string> bytes;
  for (const Submission& submission : submissions) bytes.push_back(submission.bytes);
  const std::vector<Verified> verified = VerifyAll(bytes);

  ExpectedBoard expected;
  int ranked = 0;
  for (std::size_t i = 0; i < submissions.size(); ++i) {
    const Submission& submission = submissions[i];
    SCOPED_TRACE(submission.label);
    ASSERT_TRUE(verified[i].proven) << verified[i].refusal;
    const HttpAnswer answer = client->Submit(submission.bytes, submission.name);
    ASSERT_EQ(answer.status, 201) << answer.Describe();
    expected.Add(submission.bytes, verified[i], submission.name);
    const nlohmann::json json = answer.Json();
    const std::string sha = Sha256Hex(submission.bytes);
    EXPECT_EQ(json.value("recording", ""), sha);
    EXPECT_EQ(json.value("url", ""), "/api/v1/recordings/" + sha);
    EXPECT_EQ(json.value("stored", false), true);
    EXPECT_EQ(json.value("live", true), false);
    EXPECT_EQ(CompareGames(json, verified[i], submission.name), "");
    for (const nlohmann::json& game : json["games"]) {
      if (!game.value("ranked", false)) continue;
      ++ranked;
      ExpectStanding(game, expected, sha, game["name"]);
    }
  }
  // The corpus ranks games at every difficulty that has a board.
  EXPECT_GE(ranked, 7);
  ExpectBoards(*client, expected);

  for (const Submission& submission : submissions) {
    SCOPED_TRACE(submission.label);
    const HttpAnswer stored = client->Get("/api/v1/recordings/" + Sha256Hex(submission.bytes));
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, submission.bytes);
  }

  // What was stored outlives the server: a new one on the same database
  // shows the same.
  EXPECT_EQ(board.Stop(), 0) << board.Log();
  std::string error;
  ASSERT_TRUE(board.Start(error)) << error;
  auto again = board.Client();
  ExpectBoards(*again, expected);
}

// The same bytes twice are one run: the second answer is 200, stored
// false, with the first submission's name, packed with gzip or not; the
// board has the first name only.
TEST_P(BoardSubmissionEndToEnd, TheSameBytesTwiceAreOneRun) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::string demo = KeptBytes("demo.rec");
  const HttpAnswer first = client->Submit(demo, "First");
  ASSERT_EQ(first.status, 201) << first.Describe();
  ASSERT_EQ(first.Json()["games"].size(), 1u);
  EXPECT_EQ(first.Json()["games"][0].value("name", ""), "First");

  const HttpAnswer plain = client->Submit(demo, "Second");
  const HttpAnswer packed =
      client->Post(SubmissionTarget("Third"), Gzip(demo), "text/plain", {"Content-Encoding: gzip"});
  const HttpAnswer unnamed = client->Submit(demo);
  for (const HttpAnswer* answer : {&plain, &packed, &unnamed}) {
    ASSERT_EQ(answer->status, 200) << answer->Describe();
    const nlohmann::json json = answer->Json();
    EXPECT_EQ(json.value("stored", true), false);
    EXPECT_EQ(json.value("recording", ""), Sha256Hex(demo));
    ASSERT_EQ(json["games"].size(), 1u) << json.dump();
    EXPECT_EQ(json["games"][0].value("name", ""), "First");
    EXPECT_EQ(json["games"][0].value("score", 0.0), 436);
    EXPECT_EQ(json["games"][0].value("rank", 0), 1);
  }
  const HttpAnswer three = client->Get("/api/v1/boards/3");
  ASSERT_EQ(three.status, 200);
  ExpectedBoard expected;
  expected.Add(demo, VerifyBytes(demo), "First");
  EXPECT_EQ(CompareBoard(three.Json(), expected.Rows(3)), "");
}

// A file that spells a stored run another way (a comment, blanks, CRLF, a
// byte-order mark) is that run: 200, stored false, the first name stands,
// and the board is unchanged.
TEST_P(BoardSubmissionEndToEnd, AnotherSpellingOfAStoredRunIsThatRun) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::string demo = KeptBytes("demo.rec");
  ASSERT_EQ(client->Submit(demo, "First").status, 201);
  std::string crlf = "\xEF\xBB\xBF";
  for (char c : demo) crlf += c == '\n' ? std::string(crlf.size() > 30 ? "  \r\n" : "\r\n") : std::string(1, c);
  const std::string spellings[] = {demo + "# a comment\n",
                                   demo.substr(0, demo.find('\n') + 1) + "\n# first\n\n" + demo.substr(demo.find('\n') + 1),
                                   crlf};
  for (const std::string& spelling : spellings) {
    ASSERT_TRUE(VerifyBytes(spelling).proven) << VerifyBytes(spelling).refusal;
    const HttpAnswer answer = client->Submit(spelling, "Second");
    ASSERT_EQ(answer.status, 200) << answer.Describe();
    EXPECT_EQ(answer.Json().value("stored", true), false);
    EXPECT_EQ(FieldOf(answer, "games").at(0).value("name", ""), "First");
  }
  ExpectedBoard expected;
  expected.Add(demo, VerifyBytes(demo), "First");
  EXPECT_EQ(CompareBoard(client->Get("/api/v1/boards/3").Json(), expected.Rows(3)), "");
}

// A body packed with gzip is unpacked, verified and stored as the bytes
// it unpacks to; a Content-Encoding of another kind is refused.
TEST_P(BoardSubmissionEndToEnd, GzipBodiesAreStoredUnpacked) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::string best = KeptBytes("14-best.rec");
  const HttpAnswer answer = client->Post(SubmissionTarget(""), Gzip(best), "text/plain", {"Content-Encoding: gzip"});
  ASSERT_EQ(answer.status, 201) << answer.Describe();
  EXPECT_EQ(RecordingOf(answer), Sha256Hex(best));
  EXPECT_EQ(CompareGames(answer.Json(), VerifyBytes(best), ""), "");
  const HttpAnswer stored = client->Get("/api/v1/recordings/" + Sha256Hex(best));
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body, best);
}

QX_ON_BOTH_DATABASES(BoardSubmissionEndToEnd);

}  // namespace
}  // namespace board_test
