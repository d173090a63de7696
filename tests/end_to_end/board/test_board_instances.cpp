// Two boards on one PostgreSQL database, submitted to at once: one board
// whichever answers, no row twice, each recording stored once, and a start
// token of one taken by the other.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardInstancesEndToEnd = BoardTest;

TEST_P(BoardInstancesEndToEnd, TwoBoardsOnOneDatabaseAreOneBoard) {
  BoardProcess& first = StartBoard({}, "first");
  ASSERT_TRUE(started_);
  BoardProcess& second = StartBoard({}, "second");
  ASSERT_TRUE(started_);
  const int ports[2] = {first.port(), second.port()};

  const std::vector<KeptRecording> kept = CorpusAndDemo();
  std::vector<std::string> bytes;
  for (const KeptRecording& recording : kept) bytes.push_back(recording.bytes);
  const std::vector<Verified> verified = VerifyAll(bytes);

  std::mutex mutex;
  std::map<std::string, std::vector<long>> statuses;  // by SHA-256
  std::vector<std::string> wrong;
  auto note = [&](const std::string& recording, const Verified& proof, const HttpAnswer& answer) {
    std::lock_guard<std::mutex> lock(mutex);
    statuses[Sha256Hex(recording)].push_back(answer.status);
    if (answer.status != 200 && answer.status != 201) {
      wrong.push_back(answer.Describe());
    } else if (const std::string differ = CompareGames(answer.Json(), proof, ""); !differ.empty()) {
      wrong.push_back(differ);
    }
  };

  // Each recording to both boards at the same moment, pair by pair.
  {
    std::barrier meet(2);
    std::vector<std::thread> pair;
    for (int side = 0; side < 2; ++side) {
      pair.emplace_back([&, side] {
        HttpClient client(ports[side]);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          meet.arrive_and_wait();
          note(bytes[i], verified[i], client.Submit(bytes[i]));
        }
      });
    }
    for (std::thread& thread : pair) thread.join();
  }
  // Then the corpus again, by eight threads to both in turn, with new
  // files of the same games among them (the demo's at other moments).
  std::vector<std::string> more = bytes;
  for (int polls = 1; polls <= 16; ++polls) more.push_back(DemoAt(polls * 7));
  const std::vector<Verified> moreVerified = VerifyAll(more);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        HttpClient clients[2] = {HttpClient(ports[0]), HttpClient(ports[1])};
        for (std::size_t i = 0; i < more.size(); ++i) {
          const std::size_t at = (i + static_cast<std::size_t>(t) * 5) % more.size();
          note(more[at], moreVerified[at], clients[(i + static_cast<std::size_t>(t)) % 2].Submit(more[at]));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
  // Stored once each: one 201 among all the answers for its bytes.
  for (const auto& [sha, answered] : statuses) {
    EXPECT_EQ(std::count(answered.begin(), answered.end(), 201), 1) << sha;
  }

  ExpectedBoard expected;
  for (std::size_t i = 0; i < more.size(); ++i) expected.Add(more[i], moreVerified[i], "");
  std::vector<std::string> boards[2];
  for (int side = 0; side < 2; ++side) {
    HttpClient client(ports[side]);
    for (int difficulty = 3; difficulty <= 5; ++difficulty) {
      const HttpAnswer board = client.Get("/api/v1/boards/" + std::to_string(difficulty) + "?limit=100");
      ASSERT_EQ(board.status, 200) << board.Describe();
      // The demo's copies tie: the earliest stored stands, whichever it was.
      nlohmann::json rows = FieldOf(board, "rows");
      if (difficulty == 3) {
        ASSERT_FALSE(rows.empty());
        std::string demoSha = rows[0].value("recording", "");
        demoSha = demoSha.substr(demoSha.rfind('/') + 1);
        EXPECT_EQ(rows[0].value("name", ""), "Demo");
        EXPECT_EQ(rows[0].value("score", 0.0), 436);
        EXPECT_TRUE(std::find_if(more.begin(), more.end(), [&](const std::string& r) { return Sha256Hex(r) == demoSha; }) != more.end());
        rows[0]["recording"] = "/api/v1/recordings/" + Sha256Hex(KeptBytes("demo.rec"));
      }
      EXPECT_EQ(CompareBoard(nlohmann::json{{"rows", rows}}, expected.Rows(difficulty)), "") << difficulty;
      boards[side].push_back(board.body);
    }
  }
  EXPECT_EQ(boards[0], boards[1]);

  // In the database: each recording once, each game once, one best row a
  // name and difficulty.
  std::vector<std::vector<std::string>> rows;
  std::string error;
  ASSERT_TRUE(database_->Query("SELECT COUNT(*), COUNT(DISTINCT sha256) FROM recordings", rows, error)) << error;
  EXPECT_EQ(rows.at(0).at(0), std::to_string(statuses.size()));
  EXPECT_EQ(rows.at(0).at(1), std::to_string(statuses.size()));
  ASSERT_TRUE(database_->Query("SELECT recording, game_index FROM games GROUP BY recording, game_index HAVING COUNT(*) > 1",
                               rows, error))
      << error;
  EXPECT_TRUE(rows.empty()) << rows.size() << " games stored twice";
  ASSERT_TRUE(database_->Query("SELECT difficulty, name FROM best GROUP BY difficulty, name HAVING COUNT(*) > 1", rows, error))
      << error;
  EXPECT_TRUE(rows.empty());

  // A token one issued, the other takes: one secret on the database.
  const HttpAnswer token = first.Client()->Post("/api/v1/start-tokens", "", "");
  ASSERT_EQ(token.status, 201) << token.Describe();
  const HttpAnswer taken = second.Client()->Submit(DemoAt(5000), "Token", token.Json().value("token", ""));
  EXPECT_EQ(taken.status, 201) << taken.Describe();
}

INSTANTIATE_TEST_SUITE_P(, BoardInstancesEndToEnd, ::testing::Values(Backend::PostgreSQL), BackendParamName);

}  // namespace
}  // namespace board_test
