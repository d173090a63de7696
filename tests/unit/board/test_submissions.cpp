// What a verified submission stores and answers, on a store in memory:
// the names it ranks, "played live", and never a 2xx the store did not
// commit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <string>

#include "board/server/api.h"
#include "board/server/start_tokens.h"
#include "platform/host.h"
#include "frontends/common/recording/sha256.h"
#include "tests/unit/board/fake_store.h"

namespace {

// The clock stands still at this moment, 2027-01-15T08:00:00Z, so ages, dates and the week's bound
// come out as exact numbers.
constexpr std::int64_t kNow = 1'800'000'000'000;

// By default a game is over and set no best score. Pass lost = false for one still in play, which
// is not stored but whose time still counts towards "played live".
VerifiedGame Game(const char* difficulty, double score, double seconds, bool lost = true, bool setBest = false) {
  VerifiedGame game;
  game.difficulty = difficulty;
  game.score = score;
  game.level = 2;
  // Rounds to whole hundredths before scaling to ticks, so 6.12 becomes exactly 612 hundredths
  // even if the product falls a hair short. Answers can then be compared with plain decimals.
  game.playTicks = std::llround(seconds * 100) * (kTicksPerSecond / 100);
  game.lost = lost;
  game.setBest = setBest;
  return game;
}

Verification Proven(std::vector<VerifiedGame> games, std::string bestName = "") {
  Verification v;
  v.outcome = Verification::Outcome::Proven;
  v.formatVersion = 2;
  v.games = std::move(games);
  // An empty name means the recording brings no best score at all; a blank one such as "   " still
  // counts as brought.
  v.hasBest = !bestName.empty();
  v.bestName = std::move(bestName);
  return v;
}

class BoardSubmissionTest : public testing::Test {
 protected:
  // The context only points at the store, which is declared before it and so outlives it. The
  // clock is read through the fixture on each call, so a test that changes now_ moves the time.
  // The limiter takes its bound here, so changing the option later needs a new limiter too.
  void SetUp() override {
    context_.store = &store_;
    context_.nowMs = [this] { return now_; };
    context_.limiter = std::make_unique<AddressLimiter>(context_.options.submissionsPerAddressHour);
    context_.secret = std::string(64, '5');
  }
  Query QueryOf(std::map<std::string, std::string> values) {
    // Captures the map by value because the query outlives the argument. An absent key gives
    // nullopt while a key with empty text gives "", a difference the empty name and empty limit
    // cases rely on.
    return [values](const char* key) -> std::optional<std::string> {
      const auto found = values.find(key);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  }
  // Builds what FinishSubmission takes without going through AcceptSubmission, so the name is
  // unchecked, no rate is taken and there is no start token unless the test sets one.
  Submission Sent(std::string recording, std::string name = "") {
    Submission s;
    s.recording = std::move(recording);
    s.name = std::move(name);
    s.receivedMs = now_;
    return s;
  }
  static nlohmann::json Body(const Answer& answer) { return nlohmann::json::parse(answer.body); }

  FakeStore store_;
  BoardContext context_;
  std::int64_t now_ = kNow;
};

TEST_F(BoardSubmissionTest, TheBestScoreNameRanksTheGameThatSetItAndOnlyAtDifficulties3To5) {
  const Verification v = Proven({Game("5", 580, 72.34, true, false), Game("3", 436, 6.12, true, true),
                                 Game("2", 99, 3, true, true), Game("4", 10, 1, false)},
                                "Demo");
  const std::vector<ProvenGame> stored = GamesToStore(v, "");
  ASSERT_EQ(stored.size(), 3u);  // the game still in play is not one
  // The index is the game's place in the recording, counted from 0; the answer's "game" counts
  // from 1.
  EXPECT_EQ(stored[0].gameIndex, 0);
  EXPECT_EQ(stored[0].name, "");  // it did not set the best score
  EXPECT_EQ(stored[1].gameIndex, 1);
  EXPECT_EQ(stored[1].name, "Demo");
  EXPECT_EQ(stored[1].difficulty, 3);
  EXPECT_EQ(stored[2].difficulty, 2);
  EXPECT_EQ(stored[2].name, "");  // difficulty 2 never scores
  // A name given stands for every game that can rank.
  const std::vector<ProvenGame> named = GamesToStore(v, "Win");
  // The name given replaces "Demo" on the second game and also reaches the first, which the
  // best-score name left unnamed.
  EXPECT_EQ(named[0].name, "Win");
  EXPECT_EQ(named[1].name, "Win");
  EXPECT_EQ(named[2].name, "");
  // A best-score name that would not pass as given ranks nothing.
  EXPECT_EQ(GamesToStore(Proven({Game("3", 1, 1, true, true)}, "   "), "")[0].name, "");
}

TEST_F(BoardSubmissionTest, AProvenRecordingIsStoredAndAnsweredOnceThenTheSame) {
  const std::string recording = "quandelmorix recording 2\n...\n";
  const Verification v = Proven({Game("3", 436, 6.12, true, true)}, "Demo");
  Answer first = FinishSubmission(context_, Sent(recording), v);
  ASSERT_EQ(first.status, 201) << first.body;
  const nlohmann::json body = Body(first);
  // A recording is known by the SHA-256 of its bytes, which is also its key in the store and the
  // end of its address.
  EXPECT_EQ(body["recording"], Sha256Hex(recording));
  EXPECT_EQ(body["url"], "/api/v1/recordings/" + Sha256Hex(recording));
  EXPECT_EQ(body["stored"], true);
  EXPECT_EQ(body["live"], false);
  ASSERT_EQ(body["games"].size(), 1u);
  const nlohmann::json& game = body["games"][0];
  EXPECT_EQ(game["game"], 1);
  EXPECT_EQ(game["difficulty"], 3);
  EXPECT_EQ(game["score"], 436);
  // Compared as exact doubles: 6.12 seconds went in as 612 hundredths and has to come back as the
  // same number.
  EXPECT_EQ(game["playSeconds"], 6.12);
  EXPECT_EQ(game["playTime"], "0:06.12");
  EXPECT_EQ(game["name"], "Demo");
  EXPECT_EQ(game["ranked"], true);
  EXPECT_EQ(game["rank"], 1);
  EXPECT_EQ(game["best"], true);
  const NewRun& stored = store_.runs.at(Sha256Hex(recording));
  EXPECT_EQ(stored.build, "quandelmorix-board 0.1.0");
  EXPECT_EQ(stored.formatVersion, 2);
  // Sent never sets a source, so this is the default.
  EXPECT_EQ(stored.source, "api");

  // The same bytes again, under another name: 200, the first names stand.
  Answer again = FinishSubmission(context_, Sent(recording, "Other"), v);
  // The name is not part of the hash, so "Other" leads to the run already stored; 200 rather than
  // 201 tells the sender nothing new was written.
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(Body(again)["stored"], false);
  EXPECT_EQ(Body(again)["games"][0]["name"], "Demo");
}

TEST_F(BoardSubmissionTest, AnUnavailableStoreIsA503NeverA2xx) {
  store_.unavailable = true;
  const Answer answer = FinishSubmission(context_, Sent("x"), Proven({Game("3", 436, 6.12, true, true)}, "Demo"));
  EXPECT_EQ(answer.status, 503);
  bool retry = false;
  for (const auto& [name, value] : answer.headers) retry = retry || name == "Retry-After";
  EXPECT_TRUE(retry);
  EXPECT_TRUE(store_.runs.empty());
  // The fixture is new for each test, so 1 means this one refusal was counted once.
  EXPECT_EQ(context_.metrics.refusals[static_cast<int>(Refusal::StoreUnavailable)].load(), 1u);
}

TEST_F(BoardSubmissionTest, RefusedAndFailedVerificationsAnswer422And500WithTheirLine) {
  Verification refused;
  refused.outcome = Verification::Outcome::Refused;
  refused.line = "the submitted recording:3: not a clock\nsecond line";
  const Answer a = FinishSubmission(context_, Sent("x"), refused);
  EXPECT_EQ(a.status, 422);
  // The line break becomes a space, which keeps the error to one line.
  EXPECT_EQ(Body(a)["error"], "the submitted recording:3: not a clock second line");
  Verification failed;
  failed.outcome = Verification::Outcome::Failed;
  failed.line = "no scratch folder";
  EXPECT_EQ(FinishSubmission(context_, Sent("x"), failed).status, 500);
  // What the verifiers drop as the board stops was never tried: 503.
  context_.stopping = true;
  // The same failed outcome that gave 500 above now gives 503, because the stopping flag decides
  // between them.
  const Answer dropped = FinishSubmission(context_, Sent("x"), failed);
  EXPECT_EQ(dropped.status, 503);
  EXPECT_NE(dropped.body.find("send it again"), std::string::npos) << dropped.body;
  ASSERT_FALSE(dropped.headers.empty());
  EXPECT_EQ(dropped.headers[0].first, "Retry-After");
  EXPECT_TRUE(store_.runs.empty());
}

TEST_F(BoardSubmissionTest, PlayedLiveOnlyWhenTheTokenIsOlderThanAllThePlay) {
  const std::vector<VerifiedGame> games = {Game("3", 1, 60), Game("4", 1, 30.5, false)};
  // The play adds up to 60 + 30.5 = 90.5 seconds, the unfinished game included. A token exactly
  // 90,500 ms old is enough; one millisecond less is not.
  EXPECT_TRUE(PlayedLive(90'500, games));
  EXPECT_FALSE(PlayedLive(90'499, games));
  // A negative age means a token issued after the recording arrived, which fails even with no play
  // to cover.
  EXPECT_FALSE(PlayedLive(-1, {}));
  EXPECT_TRUE(PlayedLive(0, {}));

  Submission s = Sent("live one");
  s.hasToken = true;
  // The token is 60,000 ms old on arrival, so 59.99 seconds of play fit inside it and 60.01 do
  // not.
  s.tokenIssuedMs = now_ - 60'000;
  EXPECT_EQ(Body(FinishSubmission(context_, s, Proven({Game("3", 436, 59.99)})))["live"], true);
  EXPECT_TRUE(store_.runs.at(Sha256Hex("live one")).live);
  // New bytes make a new run; sending the first ones again would only answer with the run already
  // stored.
  s.recording = "too quick";
  EXPECT_EQ(Body(FinishSubmission(context_, s, Proven({Game("3", 436, 60.01)})))["live"], false);
  EXPECT_FALSE(store_.runs.at(Sha256Hex("too quick")).live);
}

TEST_F(BoardSubmissionTest, AcceptingChecksTheNameSourceAndTokenAndTakesTheRateLimits) {
  Submission s;
  // An empty result means accepted, with the submission filled in; a value is the refusal to send
  // back.
  EXPECT_FALSE(AcceptSubmission(context_, QueryOf({{"name", "Win"}, {"source", "page"}}), "192.0.2.1", s));
  EXPECT_EQ(s.name, "Win");
  EXPECT_EQ(s.source, "page");
  EXPECT_FALSE(s.hasToken);

  const std::string token = MakeStartToken(context_.secret, now_ - 1000, RandomHex(16));
  EXPECT_FALSE(AcceptSubmission(context_, QueryOf({{"start_token", token}}), "192.0.2.1", s));
  EXPECT_TRUE(s.hasToken);
  EXPECT_EQ(s.tokenIssuedMs, now_ - 1000);

  struct Case {
    std::map<std::string, std::string> query;
    int status;
    const char* lineHolds;
  };
  // The name with a zero byte is built with its length of 4, since a plain literal would end at
  // that byte. The last two tokens differ in kind: one cannot be read, the other is well formed
  // but signed with another secret.
  const Case cases[] = {
      {{{"name", "W\xE2\x80\xAEin"}}, 422, "the name holds"},
      {{{"name", std::string("W\0in", 4)}}, 422, "control character (U+0000)"},
      {{{"name", ""}}, 422, "the name is empty"},
      {{{"source", "a b"}}, 400, "the source is"},
      {{{"start_token", "1.2.3"}}, 422, "the start token is malformed"},
      {{{"start_token", MakeStartToken("not the secret", now_ - 1000, RandomHex(16))}}, 422, "not one this board signed"},
  };
  for (const Case& c : cases) {
    Submission refused;
    const std::optional<Answer> answer = AcceptSubmission(context_, QueryOf(c.query), "192.0.2.1", refused);
    ASSERT_TRUE(answer.has_value()) << c.lineHolds;
    EXPECT_EQ(answer->status, c.status) << c.lineHolds;
    EXPECT_NE(Body(*answer)["error"].get<std::string>().find(c.lineHolds), std::string::npos) << answer->body;
  }
}

TEST_F(BoardSubmissionTest, RateLimitsByAddressAndByNameAnswer429WithRetryAfter) {
  context_.options.submissionsPerAddressHour = 2;
  // The limiter keeps the bound it was built with, so it is replaced along with the option.
  context_.limiter = std::make_unique<AddressLimiter>(2);
  Submission s;
  EXPECT_FALSE(AcceptSubmission(context_, QueryOf({}), "192.0.2.1", s));
  EXPECT_FALSE(AcceptSubmission(context_, QueryOf({}), "192.0.2.1", s));
  std::optional<Answer> third = AcceptSubmission(context_, QueryOf({}), "192.0.2.1", s);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->status, 429);
  ASSERT_FALSE(third->headers.empty());
  // Two an hour is one every 3600 / 2 = 1800 seconds, and the clock has not moved since the first
  // call.
  EXPECT_EQ(third->headers[0], (std::pair<std::string, std::string>("Retry-After", "1800")));

  context_.options.submissionsPerNameDay = 1;
  EXPECT_EQ(FinishSubmission(context_, Sent("one", "Win"), Proven({Game("3", 1, 1)})).status, 201);
  // Comes from a second address because the first has used up its hour; this 429 can then only be
  // due to the name, which already has its one run for the day.
  std::optional<Answer> named = AcceptSubmission(context_, QueryOf({{"name", "Win"}}), "192.0.2.2", s);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->status, 429);
  // A name the recording brings is held to the same bound.
  const Answer brought = FinishSubmission(context_, Sent("two"), Proven({Game("3", 1, 1, true, true)}, "Win"));
  EXPECT_EQ(brought.status, 429) << brought.body;
  EXPECT_EQ(store_.runs.count(Sha256Hex("two")), 0u);
}

TEST_F(BoardSubmissionTest, BoardsAnswerTheirRowsAndRefuseWhatIsNoBoard) {
  BoardRow row;
  row.rank = 1;
  row.name = "W1";
  row.score = 1644;
  row.level = 13;
  row.playTicks = 271 * (kTicksPerSecond / 100);
  // This is 10 days and 10 hours before kNow, hence the date below. It is also older than the week
  // asked for: the fake store hands back its rows as set, and the test checks the bound passed to
  // it instead.
  row.submittedMs = 1'799'100'000'000;
  row.sha256 = std::string(64, 'b');
  row.live = true;
  store_.rows = {row};
  const Answer answer = BoardAnswer(context_, "5", QueryOf({{"period", "week"}, {"limit", "3"}}));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const nlohmann::json body = Body(answer);
  EXPECT_EQ(body["difficulty"], 5);
  EXPECT_EQ(body["period"], "week");
  EXPECT_EQ(body["rows"][0]["name"], "W1");
  EXPECT_EQ(body["rows"][0]["playTime"], "0:02.71");
  EXPECT_EQ(body["rows"][0]["playSeconds"], 2.71);
  EXPECT_EQ(body["rows"][0]["date"], "2027-01-04T22:00:00Z");
  EXPECT_EQ(body["rows"][0]["recording"], "/api/v1/recordings/" + std::string(64, 'b'));
  EXPECT_EQ(body["rows"][0]["proof"], "played live");
  EXPECT_EQ(store_.lastBoard.limit, 3);
  EXPECT_EQ(store_.lastBoard.sinceMs, now_ - 7 * 24 * 3600 * 1000ll);
  EXPECT_EQ(BoardAnswer(context_, "4", QueryOf({})).status, 200);
  // With no query the limit is 10 and there is no lower bound in time.
  EXPECT_EQ(store_.lastBoard.limit, 10);
  EXPECT_FALSE(store_.lastBoard.sinceMs.has_value());

  struct Case {
    std::string difficulty;
    std::map<std::string, std::string> query;
    int status;
    const char* lineHolds;
  };
  // Difficulties 1 and 2 exist but have no ranking, so their line differs from that of unknown
  // ones. "33" and "5x" begin like valid values, so the whole text has to match. Limits 0 and 101
  // are both refused.
  const Case cases[] = {
      {"1", {}, 404, "never scores"},
      {"2", {}, 404, "never scores"},
      {"6", {}, 404, "no board"},
      {"", {}, 404, "no board"},
      {"33", {}, 404, "no board"},
      {"3", {{"period", "year"}}, 400, "period is all or week"},
      {"3", {{"limit", "0"}}, 400, "limit is"},
      {"3", {{"limit", "101"}}, 400, "limit is"},
      {"3", {{"limit", "5x"}}, 400, "limit is"},
      {"3", {{"limit", ""}}, 400, "limit is"},
  };
  for (const Case& c : cases) {
    const Answer refused = BoardAnswer(context_, c.difficulty, QueryOf(c.query));
    EXPECT_EQ(refused.status, c.status) << c.difficulty << " " << refused.body;
    EXPECT_NE(refused.body.find(c.lineHolds), std::string::npos) << refused.body;
  }
  // Stays last, since every later call on the store would fail too.
  store_.unavailable = true;
  EXPECT_EQ(BoardAnswer(context_, "3", QueryOf({})).status, 503);
}

TEST_F(BoardSubmissionTest, RecordingsAreImmutableWithTheirHashAsETag) {
  const std::string recording = "quandelmorix recording 2\n";
  // A proven recording with no games in it is still stored and can be fetched.
  ASSERT_EQ(FinishSubmission(context_, Sent(recording), Proven({})).status, 201);
  const std::string sha = Sha256Hex(recording);
  const Answer answer = RecordingAnswer(context_, sha, nullptr);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, recording);
  EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
  const std::vector<std::pair<std::string, std::string>> cache = {
      {"Cache-Control", "public, max-age=31536000, immutable"}, {"ETag", "\"" + sha + "\""}};
  // Compares the whole list, so an extra header or another order fails as well.
  EXPECT_EQ(answer.headers, cache);
  // The third argument is the list of entity tags the client already holds, null when it sent
  // none. The hash matches though it comes second, after a weak tag, and 304 spares sending the
  // recording again.
  EXPECT_EQ(RecordingAnswer(context_, sha, ("W/\"x\", \"" + sha + "\"").c_str()).status, 304);
  EXPECT_EQ(RecordingAnswer(context_, sha, "\"other\"").status, 200);
  EXPECT_EQ(RecordingAnswer(context_, std::string(64, 'c'), nullptr).status, 404);
  // Text that is not a hash gets the same 404 as a well-formed hash with nothing stored under it.
  EXPECT_EQ(RecordingAnswer(context_, "../../etc/passwd", nullptr).status, 404);
  EXPECT_EQ(RecordingAnswer(context_, std::string(64, 'C'), nullptr).status, 404);
}

}  // namespace
