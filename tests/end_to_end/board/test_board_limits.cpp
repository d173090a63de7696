// The board's abuse limits, as clients meet them: submissions per address
// an hour and per name a day are 429 with a Retry-After past the limit,
// for that address or name only.
#include <gtest/gtest.h>

#include <string>

#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardRateLimitsEndToEnd = BoardTest;

void ExpectTooMany(const HttpAnswer& answer) {
  EXPECT_EQ(answer.status, 429) << answer.Describe();
  EXPECT_NE(answer.ErrorLine(), "") << answer.Describe();
  const std::string after = answer.Header("retry-after");
  ASSERT_FALSE(after.empty()) << "no Retry-After";
  EXPECT_EQ(after.find_first_not_of("0123456789"), std::string::npos) << after;
  EXPECT_GT(std::stoll(after), 0);
}

HttpAnswer SubmitFrom(HttpClient& client, const std::string& from, const std::string& recording,
                      const std::string& name = "") {
  HttpRequest request;
  request.method = "POST";
  request.target = SubmissionTarget(name);
  request.body = recording;
  request.headers = {"Content-Type: text/plain"};
  request.from = from;
  return client.Send(request);
}

// With --per-address-hour 3 the fourth submission from an address is 429;
// another address is still served, and the first may still read.
TEST_P(BoardRateLimitsEndToEnd, TheFourthSubmissionFromAnAddressIs429) {
  BoardProcess& board = StartBoard({"--per-address-hour", "3"});
  ASSERT_TRUE(started_);
  auto client = board.Client();
  for (int i = 1; i <= 3; ++i) {
    const HttpAnswer answer = SubmitFrom(*client, "127.0.0.1", DemoAt(i));
    EXPECT_EQ(answer.status, 201) << answer.Describe();
  }
  ExpectTooMany(SubmitFrom(*client, "127.0.0.1", DemoAt(4)));
  // Not even the same bytes again, nor a forwarded-for header a client
  // makes up, gets past it.
  ExpectTooMany(SubmitFrom(*client, "127.0.0.1", DemoAt(1)));
  HttpRequest forwarded;
  forwarded.method = "POST";
  forwarded.target = SubmissionTarget("");
  forwarded.body = DemoAt(5);
  forwarded.headers = {"Content-Type: text/plain", "X-Forwarded-For: 10.1.2.3", "X-Real-IP: 10.1.2.3"};
  ExpectTooMany(client->Send(forwarded));

  const HttpAnswer other = SubmitFrom(*client, "127.0.0.2", DemoAt(6));
  EXPECT_EQ(other.status, 201) << other.Describe();
  EXPECT_EQ(client->Get("/api/v1/boards/3").status, 200);
  EXPECT_EQ(client->Get("/api/v1/recordings/" + RecordingOf(other)).status, 200);
}

// With --per-name-day 2 the third run ranked for a name is 429; another
// name, and the same name unranked (a game of difficulty 1), go on.
TEST_P(BoardRateLimitsEndToEnd, TheThirdRunOfANameADayIs429) {
  BoardProcess& board = StartBoard({"--per-name-day", "2"});
  ASSERT_TRUE(started_);
  auto client = board.Client();
  EXPECT_EQ(client->Submit(DemoAt(1), "Same").status, 201);
  EXPECT_EQ(client->Submit(KeptBytes("14-best.rec"), "Same").status, 201);
  ExpectTooMany(client->Submit(DemoAt(2), "Same"));
  EXPECT_EQ(client->Submit(DemoAt(3), "Other").status, 201);
  // Named by the recording's own best score, the name counts the same.
  const std::string named = KeptBytes("11-best.rec");
  EXPECT_EQ(client->Submit(named).status, 201);
  EXPECT_EQ(client->Submit(FirstKeyLater(named, 1)).status, 201);
  ExpectTooMany(client->Submit(FirstKeyLater(named, 2)));
  const HttpAnswer board3 = client->Get("/api/v1/boards/3");
  int same = 0;
  for (const auto& row : FieldOf(board3, "rows")) same += row.value("name", "") == "Same";
  EXPECT_EQ(same, 1);
}

INSTANTIATE_TEST_SUITE_P(, BoardRateLimitsEndToEnd, ::testing::Values(Backend::SQLite), BackendParamName);

}  // namespace
}  // namespace board_test
