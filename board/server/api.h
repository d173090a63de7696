// The board's answers, apart from the HTTP library: what each route says,
// from the store, the verifiers and the request's parameters.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "board/server/board_server.h"
#include "board/server/metrics.h"
#include "board/server/rate_limit.h"
#include "board/store/store.h"
#include "board/verifier/verifier.h"

struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int fd = -1;  // a site file's, sent as the body (`size` bytes) in place of `body`
  std::int64_t size = 0;
};

// {"error":"LINE"} with `status`; `retryAfter` seconds when not 0.
Answer ErrorAnswer(int status, const std::string& line, std::int64_t retryAfter = 0);

// The last answer of each board (difficulty, the week's or all, limit) with
// the rows it was made of: a board asked for again is mostly unchanged, and
// its JSON then costs nothing.
struct BoardBodies {
  std::mutex mutex;
  std::map<std::tuple<int, bool, int>, std::pair<std::vector<BoardRow>, std::string>> last;
};

// What every route shares: the settings, the store, the verifiers, the
// counters, the address limits and the board's secret.
struct BoardContext {
  BoardOptions options;
  BoardStore* store = nullptr;
  VerifierPool* pool = nullptr;
  Metrics metrics;
  std::unique_ptr<AddressLimiter> limiter;
  std::string secret;
  bool hasTrustedProxy = false;
  sockaddr_storage trustedProxy{};  // options.trustedProxy, parsed
  int siteFd = -1;
  std::function<std::int64_t()> nowMs;  // Unix time in ms
  std::atomic<bool> stopping{false};    // the board takes no more: what the verifiers drop was never tried
  BoardBodies boardBodies;
};

std::int64_t UnixNowMs();

// A query parameter's decoded value, NUL bytes and all; nullopt when absent.
using Query = std::function<std::optional<std::string>(const char* key)>;

Answer BoardAnswer(BoardContext& context, std::string_view difficulty, const Query& query);
Answer BoardPageAnswer(BoardContext& context, const Query& query);
Answer RecordingAnswer(BoardContext& context, std::string_view sha256, const char* ifNoneMatch);
Answer StartTokenAnswer(BoardContext& context);
Answer HealthAnswer(BoardContext& context);
Answer MetricsAnswer(BoardContext& context);

// A submission on its way: its recording and what came with it.
struct Submission {
  std::string recording;
  std::string name;    // given with it (checked); empty: the recording's best-score name
  std::string source = "api";
  bool hasToken = false;
  std::int64_t tokenIssuedMs = 0;
  std::int64_t receivedMs = 0;
};

// Reads and checks the parameters of a submission from `address` and takes
// its share of the rate limits: nullopt when it goes on to the verifiers,
// else the refusal.
std::optional<Answer> AcceptSubmission(BoardContext& context, const Query& query, std::string_view address,
                                       Submission& submission);

// The games a proven recording stores: its lost games, each named for the
// submission's `name`, else (the game that set the best score) the
// best-score file's name, else none; never named at difficulties 1 and 2.
std::vector<ProvenGame> GamesToStore(const Verification& verification, const std::string& name);

// Whether a start token `ageMs` old when the recording came proves it was
// played in real time: it is at least as old as all the recording's play.
bool PlayedLive(std::int64_t ageMs, const std::vector<VerifiedGame>& games);

// The answer to a verified submission: stored (AddRun) when proven; never a
// 2xx unless the store committed it. A verification Failed as the board
// stops (the pool drops what waits) is 503, kStoppedLine.
inline constexpr const char* kStoppedLine = "the board stopped before the recording was verified; send it again";
Answer FinishSubmission(BoardContext& context, const Submission& submission, const Verification& verification);

// What a verification's line becomes in an answer: one line, bounded.
std::string AnswerLine(std::string_view text);
