/*
 * Turns the parameters of a request into an Answer: board lists, stored recordings, start tokens,
 * health, metrics and submissions. A submission takes two calls: AcceptSubmission checks the
 * parameters and fills in the Submission, and once a Verification of its recording exists,
 * FinishSubmission reads the same Submission to store the run and report its standings.
 * BoardContext holds what the calls share, and its cache of board JSON has a mutex of its own. A
 * store call that does not return Ok ends the request with a 503.
 */
#include "board/server/api.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "board/server/board_page.h"
#include "board/server/names.h"
#include "board/server/start_tokens.h"
#include "frontends/common/recording/sha256.h"
#include "frontends/common/run/verify.h"

using nlohmann::json;

namespace {

constexpr std::int64_t kDayMs = 24ll * 3600 * 1000;
constexpr std::int64_t kWeekMs = 7 * kDayMs;
constexpr std::int64_t kStoreRetrySeconds = 5;
constexpr std::int64_t kNameRetrySeconds = 3600;
constexpr std::size_t kMostLineBytes = 400;

std::string Dump(const json& value) {
  // Names are checked and recordings never echoed, but a verifier's line
  // quotes what it read: a stray byte becomes U+FFFD, never an exception.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The content type stays Answer's default, application/json, so this is for JSON bodies alone.
Answer JsonAnswer(int status, const json& value) {
  Answer answer;
  answer.status = status;
  answer.body = Dump(value) + "\n";
  return answer;
}

Answer Unavailable(BoardContext& context) {
  context.metrics.Refused(Refusal::StoreUnavailable);
  return ErrorAnswer(503, "the board's database is unavailable; try again later", kStoreRetrySeconds);
}

double PlaySeconds(std::int64_t ticks) {
  // The integer division drops the rest before anything becomes a double, so play time is cut and
  // not rounded: 1.239 seconds give 123 hundredths and come out as 1.23. Negative ticks count as
  // 0.
  const std::int64_t hundredths = std::max<std::int64_t>(0, ticks) / (kTicksPerSecond / 100);
  return static_cast<double>(hundredths) / 100.0;
}

json Number(double value) {
  // Scores and levels are whole numbers as the game keeps them; say them so.
  if (value == static_cast<double>(static_cast<std::int64_t>(value))) return static_cast<std::int64_t>(value);
  // Reached with a fraction: 12.5 stays 12.5, where 12.0 has already left as the integer 12.
  return value;
}

// What a game's row and a submission's game both say of it.
void PutPlay(json& into, double score, double level, std::int64_t playTicks) {
  into["score"] = Number(score);
  into["level"] = Number(level);
  into["playTicks"] = playTicks;
  into["playSeconds"] = PlaySeconds(playTicks);
  into["playTime"] = PlayTimeText(playTicks);
}

// Capital letters are refused too, so a recording has one spelling in addresses and tags.
bool LowerHex64(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Returns true with `difficulty` set, or false with `refusal` filled in. Only a single digit from
// 1 to 5 is read, so "03" gets the second refusal, while "1" and "2" get the one that says they
// have no board.
bool Difficulty(std::string_view text, int& difficulty, Answer& refusal) {
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
    difficulty = text[0] - '0';
    if (difficulty >= 3) return true;
    refusal = ErrorAnswer(404, "difficulty " + std::string(text) + " never scores: boards are for difficulties 3 to 5");
    return false;
  }
  refusal = ErrorAnswer(404, "there is no board for difficulty \"" + AnswerLine(text) + "\": boards are for 3 to 5");
  return false;
}

// An absent period means all. `week` is written before the check, so it has a meaning only when
// this returns true.
bool Period(const Query& query, bool& week, Answer& refusal) {
  const std::optional<std::string> period = query("period");
  week = period && *period == "week";
  if (!period || *period == "all" || week) return true;
  refusal = ErrorAnswer(400, "period is all or week, not \"" + AnswerLine(*period) + "\"");
  return false;
}

}  // namespace

std::int64_t UnixNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string AnswerLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    // Tested before each byte is added: a text of exactly 400 bytes stays whole, and a longer one
    // becomes 400 bytes and the three dots. The cut counts bytes and can split a UTF-8 character,
    // which Dump then turns into U+FFFD.
    if (line.size() >= kMostLineBytes) {
      line += "...";
      break;
    }
    line += (c == '\n' || c == '\r' || c == '\t' || c == '\0') ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

Answer ErrorAnswer(int status, const std::string& line, std::int64_t retryAfter) {
  Answer answer = JsonAnswer(status, json{{"error", line}});
  // The wait goes out as a header only; a caller that wants it in the message too must put it in
  // `line`.
  if (retryAfter > 0) answer.headers.emplace_back("Retry-After", std::to_string(retryAfter));
  return answer;
}

// Compares every field of a row that BoardAnswer puts in its JSON. A field added to that JSON must
// be added here as well, or a change in it alone would keep serving the old body.
static bool SameRows(const std::vector<BoardRow>& a, const std::vector<BoardRow>& b) {
  const auto same = [](const BoardRow& x, const BoardRow& y) {
    return x.rank == y.rank && x.name == y.name && x.score == y.score && x.level == y.level &&
           x.playTicks == y.playTicks && x.submittedMs == y.submittedMs && x.sha256 == y.sha256 && x.live == y.live;
  };
  // With both ends given, std::equal also finds lists of different lengths unequal, so a row more
  // or less is noticed.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// The store is read on every request that passes the checks. The cache saves only the building of
// the JSON, so an answer is as fresh as the rows just read.
Answer BoardAnswer(BoardContext& context, std::string_view difficultyText, const Query& query) {
  int difficulty = 0;
  bool week = false;
  Answer refusal;
  if (!Difficulty(difficultyText, difficulty, refusal) || !Period(query, week, refusal)) return refusal;
  int limit = 10;
  if (const std::optional<std::string> text = query("limit")) {
    // from_chars stops at the first character that is no digit, so "10x" yields 10 with `at` short
    // of the end and is refused. A number too large for an int comes back as an error, and "-5"
    // parses but falls below 1.
    const auto [at, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
    if (text->empty() || error != std::errc() || at != text->data() + text->size() || limit < 1 || limit > 100) {
      return ErrorAnswer(400, "limit is a whole number from 1 to 100, not \"" + AnswerLine(*text) + "\"");
    }
  }
  std::vector<BoardRow> rows;
  // The week is the seven days up to now, not a calendar week, so rows can drop out between two
  // requests with nothing new stored.
  const std::optional<std::int64_t> since =
      week ? std::optional<std::int64_t>(context.nowMs() - kWeekMs) : std::nullopt;
  if (context.store->Board(difficulty, since, limit, rows) != StoreStatus::Ok) return Unavailable(context);
  // The checks above bound the cache: three difficulties, two periods and 100 limits make at most
  // 600 entries, which is why nothing needs to be evicted.
  const std::tuple<int, bool, int> key{difficulty, week, limit};
  {
    // Held while the body is copied, since `found` points into the map and another request may
    // replace that entry. It is released before the JSON is built, so a slow build does not hold
    // up other boards.
    std::lock_guard<std::mutex> lock(context.boardBodies.mutex);
    const auto found = context.boardBodies.last.find(key);
    if (found != context.boardBodies.last.end() && SameRows(found->second.first, rows)) {
      Answer answer;
      answer.status = 200;
      answer.body = found->second.second;
      return answer;
    }
  }
  json list = json::array();
  for (const BoardRow& row : rows) {
    json entry = {{"rank", row.rank}, {"name", row.name}};
    PutPlay(entry, row.score, row.level, row.playTicks);
    entry["date"] = IsoDate(row.submittedMs);
    entry["recording"] = "/api/v1/recordings/" + row.sha256;
    entry["proof"] = row.live ? "played live" : "proven, untimed";
    list.push_back(std::move(entry));
  }
  Answer answer = JsonAnswer(200, json{{"difficulty", difficulty}, {"period", week ? "week" : "all"}, {"rows", list}});
  // Two requests may have built the same board meanwhile, and the later one overwrites the entry.
  // Body and rows are replaced together under the lock, so the next comparison is made against the
  // rows that body came from.
  std::lock_guard<std::mutex> lock(context.boardBodies.mutex);
  // `rows` is moved from here, so it must not be read after this line; the body is copied because
  // `answer` still needs it.
  context.boardBodies.last[key] = {std::move(rows), answer.body};
  return answer;
}

// Unlike the JSON board, the difficulty may be left out and is then 3, and there is no limit
// parameter: the page asks for up to 100 rows. It is built anew each time, outside the cache.
Answer BoardPageAnswer(BoardContext& context, const Query& query) {
  int difficulty = 3;
  bool week = false;
  Answer refusal;
  if (const std::optional<std::string> text = query("difficulty")) {
    if (!Difficulty(*text, difficulty, refusal)) return refusal;
  }
  if (!Period(query, week, refusal)) return refusal;
  std::vector<BoardRow> rows;
  const std::optional<std::int64_t> since =
      week ? std::optional<std::int64_t>(context.nowMs() - kWeekMs) : std::nullopt;
  if (context.store->Board(difficulty, since, 100, rows) != StoreStatus::Ok) return Unavailable(context);
  Answer answer;
  answer.contentType = "text/html; charset=utf-8";
  answer.body = BoardPage(difficulty, week, rows);
  answer.headers.emplace_back("Content-Security-Policy", kBoardPagePolicy);
  answer.headers.emplace_back("Cache-Control", "no-cache");
  return answer;
}

Answer RecordingAnswer(BoardContext& context, std::string_view sha256, const char* ifNoneMatch) {
  // Checked before the text is used in a header or a query, so the tag below holds nothing but 64
  // hex digits and its quotes.
  if (!LowerHex64(sha256)) return ErrorAnswer(404, "no recording is stored under \"" + AnswerLine(sha256) + "\"");
  const std::string tag = "\"" + std::string(sha256) + "\"";
  std::vector<std::pair<std::string, std::string>> cache = {{"Cache-Control", "public, max-age=31536000, immutable"},
                                                            {"ETag", tag}};
  if (ifNoneMatch != nullptr) {
    // Searching for the tag, quotes included, also matches it inside a list of several tags or
    // behind the weak prefix W/.
    const std::string_view asked(ifNoneMatch);
    // Stored bytes never change: the tag is the content's own hash.
    if (asked.find(tag) != std::string_view::npos || asked == "*") {
      // A 304 has no body and so no content type, but repeats the caching headers. The store is
      // not asked.
      Answer answer;
      answer.status = 304;
      answer.contentType.clear();
      answer.headers = cache;
      return answer;
    }
  }
  std::optional<std::string> recording;
  if (context.store->Recording(std::string(sha256), recording) != StoreStatus::Ok) return Unavailable(context);
  // The store answered Ok but had nothing, which is a 404; a store that could not answer was a 503
  // just above.
  if (!recording) return ErrorAnswer(404, "no recording is stored under " + std::string(sha256));
  Answer answer;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::move(*recording);
  answer.headers = cache;
  return answer;
}

Answer StartTokenAnswer(BoardContext& context) {
  // The clock is read once, so that issuedMs in the answer is the very time the token was made
  // with.
  const std::int64_t issued = context.nowMs();
  return JsonAnswer(201, json{{"token", MakeStartToken(context.secret, issued, RandomHex(16))}, {"issuedMs", issued}});
}

Answer HealthAnswer(BoardContext& context) {
  std::int64_t count = 0;
  Answer answer;
  answer.contentType = "text/plain; charset=utf-8";
  // The count is thrown away: the query is made to see whether the store answers. A failure is
  // written out here and not through Unavailable, so health checks do not add to the count of
  // refusals.
  if (context.store->RunsByName("", context.nowMs(), count) != StoreStatus::Ok) {
    answer.status = 503;
    answer.body = "the board's database is unavailable\n";
    answer.headers.emplace_back("Retry-After", std::to_string(kStoreRetrySeconds));
    return answer;
  }
  answer.body = "ok\n";
  return answer;
}

Answer MetricsAnswer(BoardContext& context) {
  Answer answer;
  answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = MetricsText(context.metrics, context.pool->Queued(), context.pool->Running());
  return answer;
}

std::optional<Answer> AcceptSubmission(BoardContext& context, const Query& query, std::string_view address,
                                       Submission& submission) {
  // One reading of the clock serves the token check, the address limit and the name's day here,
  // and the name's day again in FinishSubmission.
  submission.receivedMs = context.nowMs();
  if (std::optional<std::string> name = query("name")) {
    std::string error;
    if (!CheckName(*name, error)) {
      context.metrics.Refused(Refusal::BadName);
      return ErrorAnswer(422, error);
    }
    submission.name = std::move(*name);
  }
  // An absent source keeps the Submission's default, while one given empty is refused.
  if (std::optional<std::string> source = query("source")) {
    const bool fits = !source->empty() && source->size() <= 32 &&
                      std::all_of(source->begin(), source->end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '_' || c == '.';
                      });
    if (!fits) {
      context.metrics.Refused(Refusal::Malformed);
      return ErrorAnswer(400, "the source is 1 to 32 letters, digits, '-', '_' or '.'");
    }
    submission.source = std::move(*source);
  }
  if (std::optional<std::string> token = query("start_token")) {
    std::string error;
    // Fills in tokenIssuedMs as it checks. hasToken is set only after it passes, and
    // FinishSubmission relies on that flag.
    if (!CheckStartToken(context.secret, *token, submission.receivedMs, submission.tokenIssuedMs, error)) {
      context.metrics.Refused(Refusal::BadToken);
      return ErrorAnswer(422, error);
    }
    submission.hasToken = true;
  }
  std::int64_t retryAfter = 0;
  // Taken after the parameters are checked, so a mistyped name, source or token does not use up
  // the address's share. The name's limit comes later because it costs a query; a refusal there
  // does not give the share back.
  if (!context.limiter->Take(address, submission.receivedMs, retryAfter)) {
    context.metrics.Refused(Refusal::RateAddress);
    return ErrorAnswer(429,
                       "this address has sent " + std::to_string(context.options.submissionsPerAddressHour) +
                           " recordings in the last hour; try again in " + std::to_string(retryAfter) + " seconds",
                       retryAfter);
  }
  if (!submission.name.empty()) {
    std::int64_t count = 0;
    if (context.store->RunsByName(submission.name, submission.receivedMs - kDayMs, count) != StoreStatus::Ok) {
      return Unavailable(context);
    }
    // The count is of recordings already stored, so with a limit of 20 a name that has 19 goes on
    // and one that has 20 is refused. The retry time is a fixed hour, not the moment a place comes
    // free.
    if (count >= context.options.submissionsPerNameDay) {
      context.metrics.Refused(Refusal::RateName);
      return ErrorAnswer(429,
                         "the name has " + std::to_string(count) + " ranked recordings in the last day, the most it may",
                         kNameRetrySeconds);
    }
  }
  return std::nullopt;
}

std::vector<ProvenGame> GamesToStore(const Verification& verification, const std::string& name) {
  std::vector<ProvenGame> games;
  std::string bestName;
  // Needed by CheckName but not reported: a best-score name that fails leaves the games unnamed
  // and does not refuse the recording.
  std::string error;
  // The best-score file's name stands only where it would pass as given.
  if (verification.hasBest && CheckName(verification.bestName, error)) bestName = verification.bestName;
  for (std::size_t i = 0; i < verification.games.size(); ++i) {
    const VerifiedGame& game = verification.games[i];
    if (!game.lost) continue;
    ProvenGame proven;
    // The place in the whole recording, unfinished games counted: if the first and third of three
    // games were lost, they are stored as 0 and 2.
    proven.gameIndex = static_cast<int>(i);
    // A difficulty that is not one character long becomes 0, which lies outside 3 to 5, so the
    // game is stored without a name.
    proven.difficulty = game.difficulty.size() == 1 ? game.difficulty[0] - '0' : 0;
    proven.score = game.score;
    proven.level = game.level;
    proven.playTicks = game.playTicks;
    if (proven.difficulty >= 3 && proven.difficulty <= 5) {
      proven.name = !name.empty() ? name : game.setBest ? bestName : std::string();
    }
    games.push_back(std::move(proven));
  }
  return games;
}

bool PlayedLive(std::int64_t ageMs, const std::vector<VerifiedGame>& games) {
  // A token dated later than the recording, as after the clock was set back, proves nothing.
  if (ageMs < 0) return false;
  std::int64_t ticks = 0;
  // A negative count adds 0, so it cannot lower the sum and with it the age that is asked for.
  for (const VerifiedGame& game : games) ticks += std::max<std::int64_t>(0, game.playTicks);
  // Whole ms of play, rounded up: a token must be at least that old.
  constexpr std::int64_t kTicksPerMs = kTicksPerSecond / 1000;
  // With N ticks to the millisecond, 5N + 1 ticks give (6N) / N = 6, so a token 5 ms old is too
  // young, while exactly 5N ticks give 5.
  return ageMs >= (ticks + kTicksPerMs - 1) / kTicksPerMs;
}

Answer FinishSubmission(BoardContext& context, const Submission& submission, const Verification& verification) {
  // Each outcome but Proven returns from here, so all below may rely on a proven recording.
  // Refused counts both as a verification and as a refusal; Busy counts only as a refusal, as no
  // verification took place.
  switch (verification.outcome) {
    case Verification::Outcome::Proven: break;
    case Verification::Outcome::Refused:
      context.metrics.Verified(VerificationOutcome::Refused);
      context.metrics.Refused(Refusal::RecordingRefused);
      return ErrorAnswer(422, AnswerLine(verification.line));
    case Verification::Outcome::Busy:
      context.metrics.Refused(Refusal::QueueFull);
      return ErrorAnswer(503, "the verifiers are all busy; try again shortly", 5);
    case Verification::Outcome::Failed:
      // Must come before the counter: a recording dropped as the board stops was not tried and
      // would otherwise count as a failed verification.
      if (context.stopping) return ErrorAnswer(503, kStoppedLine, 5);
      context.metrics.Verified(VerificationOutcome::Failed);
      return ErrorAnswer(500, "the board could not verify the recording: " + AnswerLine(verification.line));
  }
  context.metrics.Verified(VerificationOutcome::Proven);

  NewRun run;
  run.games = GamesToStore(verification, submission.name);
  // Names the recording brought are held to the same daily bound as one given.
  std::set<std::string> names;
  // Empty when the submission gave a name, since GamesToStore then uses no other and
  // AcceptSubmission has already counted it. Otherwise it holds at most the one best-score name,
  // which is known only now that the recording has been read.
  for (const ProvenGame& game : run.games) {
    if (!game.name.empty() && game.name != submission.name) names.insert(game.name);
  }
  for (const std::string& name : names) {
    std::int64_t count = 0;
    if (context.store->RunsByName(name, submission.receivedMs - kDayMs, count) != StoreStatus::Ok) {
      return Unavailable(context);
    }
    if (count >= context.options.submissionsPerNameDay) {
      context.metrics.Refused(Refusal::RateName);
      return ErrorAnswer(429, "the name " + name + " has " + std::to_string(count) +
                                  " ranked recordings in the last day, the most it may",
                         kNameRetrySeconds);
    }
  }
  run.sha256 = Sha256Hex(submission.recording);
  run.runDigest = verification.runDigest;
  run.recording = submission.recording;
  run.formatVersion = verification.formatVersion;
  run.build = BoardBuild();
  run.source = submission.source;
  run.submittedMs = context.nowMs();
  // Without a token tokenIssuedMs stays 0, and the age would be the whole time since 1970, long
  // enough to pass for live play; hence the test of hasToken.
  run.live = submission.hasToken && PlayedLive(run.submittedMs - submission.tokenIssuedMs, verification.games);

  bool added = false;
  std::vector<ProvenGame> stored;
  std::vector<Standing> standings;
  // A run stored before answers with its own recording: the same bytes, or
  // the same run spelled otherwise.
  std::string sha256;
  // The answer below is made from what this call fills in, not from `run`, because the run stored
  // may be an earlier one with other bytes and another hash.
  if (context.store->AddRun(run, added, stored, standings, sha256) != StoreStatus::Ok) return Unavailable(context);

  json games = json::array();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const ProvenGame& game = stored[i];
    // A game with no standing at its index gets a default one, so `standings` may be shorter than
    // `stored`.
    const Standing standing = i < standings.size() ? standings[i] : Standing{};
    const bool ranked = !game.name.empty() && game.difficulty >= 3 && game.difficulty <= 5;
    // Games are stored counted from 0 and shown counted from 1.
    json entry = {{"game", game.gameIndex + 1}, {"difficulty", game.difficulty}};
    PutPlay(entry, game.score, game.level, game.playTicks);
    // Both branches are wrapped in json because the conditional operator needs one common type.
    entry["name"] = game.name.empty() ? json(nullptr) : json(game.name);
    entry["ranked"] = ranked;
    entry["rank"] = ranked && standing.rank > 0 ? json(standing.rank) : json(nullptr);
    entry["best"] = ranked && standing.best;
    games.push_back(std::move(entry));
  }
  // 201 for a run stored now, 200 for one already there. run.live was judged from this
  // submission's token, so it is reported only if this run is the one that was stored.
  Answer answer = JsonAnswer(added ? 201 : 200, json{{"recording", sha256},
                                                     {"url", "/api/v1/recordings/" + sha256},
                                                     {"stored", added},
                                                     {"live", added && run.live},
                                                     {"games", games}});
  answer.headers.emplace_back("Location", "/api/v1/recordings/" + sha256);
  return answer;
}
