// Start tokens: a game is "played live" only when the board issued its
// token longer before the submission than the game's play; a token the
// board did not sign, or one dated back, is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardStartTokensEndToEnd = BoardTest;

std::string TakeToken(HttpClient& client) {
  const HttpAnswer answer = client.Post("/api/v1/start-tokens", "", "");
  EXPECT_EQ(answer.status, 201) << answer.Describe();
  const nlohmann::json json = answer.Json();
  EXPECT_TRUE(json.contains("issuedMs") && json["issuedMs"].is_number_integer()) << answer.body;
  return json.value("token", "");
}

// The proof the board shows for `name` at `difficulty`.
std::string ProofOf(HttpClient& client, int difficulty, const std::string& name) {
  const HttpAnswer board = client.Get("/api/v1/boards/" + std::to_string(difficulty) + "?limit=100");
  for (const auto& row : FieldOf(board, "rows")) {
    if (row.value("name", "") == name) return row.value("proof", "");
  }
  return "not on the board";
}

// Without a token, or with a fresh one on a 6.12 s game, a game is proven
// but untimed; a token older than the play (2.71 s of it) makes it live,
// and the same bytes again later are the same run, live as they were.
TEST_P(BoardStartTokensEndToEnd, ATokenOlderThanThePlayMakesItLive) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();

  const HttpAnswer plain = client->Submit(DemoAt(11), "Plain");
  ASSERT_EQ(plain.status, 201) << plain.Describe();
  EXPECT_EQ(plain.Json().value("live", true), false);

  const std::string fresh = TakeToken(*client);
  const HttpAnswer early = client->Submit(KeptBytes("demo.rec"), "Fresh", fresh);
  ASSERT_EQ(early.status, 201) << early.Describe();
  EXPECT_EQ(early.Json().value("live", true), false);

  const std::string old = TakeToken(*client);
  std::this_thread::sleep_for(std::chrono::milliseconds(3300));
  const HttpAnswer late = client->Submit(KeptBytes("14-best.rec"), "Waited", old);
  ASSERT_EQ(late.status, 201) << late.Describe();
  EXPECT_EQ(late.Json().value("live", false), true);

  EXPECT_EQ(ProofOf(*client, 3, "Plain"), "proven, untimed");
  EXPECT_EQ(ProofOf(*client, 3, "Fresh"), "proven, untimed");
  EXPECT_EQ(ProofOf(*client, 5, "Waited"), "played live");

  // A second token older still does not change a run stored untimed.
  const HttpAnswer again = client->Submit(KeptBytes("demo.rec"), "Fresh", old);
  EXPECT_EQ(again.status, 200) << again.Describe();
  EXPECT_EQ(ProofOf(*client, 3, "Fresh"), "proven, untimed");
}

// A token the board did not issue is 422 and stores nothing: made up,
// cut, its signature changed, dated back under the same signature, or
// signed by another board (another database, another secret).
TEST_P(BoardStartTokensEndToEnd, AForgedTokenIs422) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::string real = TakeToken(*client);
  ASSERT_FALSE(real.empty());

  Scratch elsewhere;
  TestDatabase otherDatabase(Backend::SQLite, elsewhere.path());
  BoardOptions options;
  options.db = otherDatabase.where();
  BoardProcess other(elsewhere.path() / "board", options);
  std::string error;
  ASSERT_TRUE(other.Start(error)) << error;
  const std::string foreign = TakeToken(*other.Client());

  std::string flipped = real;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // Its time a minute earlier: older than any play, if it were believed.
  const std::size_t dot = real.find('.');
  std::string datedBack = real;
  if (dot != std::string::npos) datedBack = std::to_string(std::stoll(real.substr(0, dot)) - 60000) + real.substr(dot);
  const std::string tokens[] = {"abc", real.substr(0, real.size() / 2), flipped, datedBack, foreign,
                                real + "0", std::string(300, 'a')};
  int variant = 20;
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    const std::string recording = DemoAt(variant++);
    const HttpAnswer answer = client->Submit(recording, "", token);
    EXPECT_EQ(answer.status, 422) << answer.Describe();
    EXPECT_NE(answer.ErrorLine(), "") << answer.Describe();
  }
  // The real one still counts.
  EXPECT_EQ(client->Submit(DemoAt(variant), "", real).status, 201);
}

QX_ON_BOTH_DATABASES(BoardStartTokensEndToEnd);

}  // namespace
}  // namespace board_test
