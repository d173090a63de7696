// The HTTP side in process, on a store in memory: limits on size, type and
// time, the answers' headers, the routes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "board/server/http_server.h"
#include "board/server/start_tokens.h"
#include "tests/unit/board/fake_store.h"
#include "tests/unit/board/gzip_packing.h"
#include "tests/unit/board/http_client.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using http_client::Ask;
using http_client::RawClient;
using http_client::Reply;

namespace {

using gzip_packing::Gzip;

// Gives each test a server of its own on a loopback port, over a store in memory and a scratch
// folder. The tests go on changing store_ and context_ while the server runs: they swap the
// limiter, set the trusted proxy and read the metrics, so the server has to work on this very
// context_ and not on a copy.
class BoardHttpTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(top_.empty());
    fs::create_directories(top_ / "site");
    fs::create_directories(top_ / "scratch");
    std::ofstream(top_ / "site/index.html") << "<html>the game</html>";
    // A file that does exist, so that a 404 for it shows that hidden names are refused rather than
    // missing.
    std::ofstream(top_ / "site/.env") << "secret";

    // Both time-outs are under a second to keep the tests of slow clients short. They differ, and
    // the tests take their waits from these fields, so a changed value carries over to them.
    context_.options.headerTimeoutMs = 600;
    context_.options.bodyTimeoutMs = 800;
    context_.options.maxBodyBytes = 64 << 10;
    context_.options.maxUnpackedBytes = 256 << 10;
    // One polling thread and one verifier, no queue: a submission held in
    // the store shows whether anything else still gets through.
    context_.options.threads = 1;
    context_.options.verifier.workers = 1;
    context_.options.verifier.queue = 0;
    context_.store = &store_;
    context_.nowMs = UnixNowMs;
    context_.limiter = std::make_unique<AddressLimiter>(context_.options.submissionsPerAddressHour);
    // The same secret later checks the token that the server hands out.
    store_.Secret(context_.secret);
    // A failed open leaves -1 here, which TearDown tests for before it closes the folder.
    context_.siteFd = open((top_ / "site").c_str(), O_RDONLY | O_DIRECTORY);

    VerifierSetup setup;
    // Verifications run in child processes of this program, told apart from a normal start by
    // --verify-child.
    setup.program = QX_BOARD_BINARY;
    setup.arguments = {"--verify-child"};
    setup.picture = std::string(QX_SOURCE_DIR) + "/assets/Tazels.efx";
    setup.scratchRoot = (top_ / "scratch").string();
    setup.limits = context_.options.verifier;
    pool_ = std::make_unique<VerifierPool>(setup);
    std::string error;
    // A pool that cannot start does not fail the fixture. The tests that need a real verification
    // look at poolStarted_ and skip, and the others run all the same.
    poolStarted_ = pool_->Start(error);
    context_.pool = pool_.get();

    server_ = std::make_unique<HttpServer>(context_);
    ListenAddress address;
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. Start
    // writes the chosen one to port_, from which Url builds its addresses.
    ASSERT_TRUE(ParseListenAddress("127.0.0.1:0", address, error));
    ASSERT_TRUE(server_->Start(address, port_, error)) << error;
    ASSERT_GT(port_, 0);
  }
  // The order matters: first no new connections, then up to 5 seconds for submissions in flight,
  // and then the verifiers are locked out before their pool goes. The server goes after the pool,
  // and the site folder is closed last because the server's context holds its descriptor.
  void TearDown() override {
    server_->StopTaking();
    server_->WaitForSubmissions(5000);
    server_->LockOutVerifiers();
    pool_.reset();
    server_.reset();
    if (context_.siteFd >= 0) close(context_.siteFd);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // A submission on a thread of its own, for a test that holds it.
  std::future<Reply> SubmitLater(const std::string& path, const std::string& recording) {
    // The lambda copies the path and the recording, since the caller's strings may be gone before
    // the thread uses them. A future from std::async waits in its destructor, so a held submission
    // has to be let go before its future ends.
    return std::async(std::launch::async,
                      [this, path, recording] { return Ask("POST", Url(path), recording, {"Content-Type: text/plain"}); });
  }
  std::uint64_t Refusals(Refusal reason) const {
    // The counters belong to this fixture's context and start afresh with each test, so a test may
    // compare them with exact numbers.
    return context_.metrics.refusals[static_cast<int>(reason)].load();
  }

  // Members are built in this order and destroyed in reverse. top_ refers to the path inside
  // scratch_, so scratch_ must stay above it, and store_ stands above context_, which points to
  // it.
  ScratchFolder scratch_{"qx-http-test"};
  const fs::path& top_ = scratch_.path();
  FakeStore store_;
  BoardContext context_;
  std::unique_ptr<VerifierPool> pool_;
  bool poolStarted_ = false;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

TEST_F(BoardHttpTest, SizeTypeAndEncodingAreRefusedBeforeAnyVerification) {
  const std::string submit = Url("/api/v1/submissions?name=Win");
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> headers;
    long status;
    const char* lineHolds;
  };
  // Ten megabytes of zeros pack to less than the 64 kB allowed as sent. The bomb therefore passes
  // the first bound, and only the bound on the unpacked size can refuse it.
  const std::string bomb = Gzip(std::string(10 << 20, '\0'));
  ASSERT_LT(bomb.size(), 64u << 10);
  // Each case has one thing wrong, so that the status and the line can be tied to it. The first
  // body is 65537 bytes, one more than the bound of 64 << 10 = 65536. The broken gzip also carries
  // a charset after its type, which must not turn the answer into a 415.
  const Case cases[] = {
      {"too large as sent", std::string((64 << 10) + 1, 'x'), {"Content-Type: text/plain"}, 413, "larger than 64 kB"},
      {"a bomb", bomb, {"Content-Type: text/plain", "Content-Encoding: gzip"}, 413, "unpacks to more than 256 kB"},
      {"a broken gzip", "not gzip at all", {"Content-Type: text/plain; charset=utf-8", "Content-Encoding: gzip"}, 400, "the gzip stream is broken"},
      {"a form", "a=b", {"Content-Type: application/x-www-form-urlencoded"}, 415, "text/plain"},
      {"JSON", "{}", {"Content-Type: application/json; charset=utf-8"}, 415, "text/plain"},
      {"brotli", "x", {"Content-Type: text/plain", "Content-Encoding: br"}, 415, "gzip"},
      {"gzip twice", "x", {"Content-Type: text/plain", "Content-Encoding: gzip, gzip"}, 415, "gzip"},
      {"empty", "", {"Content-Type: text/plain"}, 400, "body is empty"},
  };
  for (const Case& c : cases) {
    Reply reply = Ask("POST", submit, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    // The refusal must name its reason in words, since several cases share the same status.
    EXPECT_NE(reply.body.find(c.lineHolds), std::string::npos) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json") << c.what;
  }
  // These are lower bounds. The form and the JSON body account for the two content types; whether
  // the refused encodings count there as well is left open.
  EXPECT_GE(Refusals(Refusal::BodyTooLarge), 1u);
  EXPECT_GE(Refusals(Refusal::UnpackedTooLarge), 1u);
  EXPECT_GE(Refusals(Refusal::ContentType), 2u);
  // An empty store shows that not one of the refused bodies was kept as a run.
  EXPECT_TRUE(store_.runs.empty());
}

TEST_F(BoardHttpTest, AChunkedBodyPastTheBoundIs413) {
  RawClient client(port_);
  ASSERT_TRUE(client.Connected());
  client.Send("POST /api/v1/submissions HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
              "Transfer-Encoding: chunked\r\n\r\n");
  // Without a Content-Length the server can only count what arrives. Four chunks of 16384 bytes
  // make exactly the 65536 allowed, and the fifth brings the body to 81920.
  const std::string chunk(16 << 10, 'k');
  char size[16];
  // A chunk's size goes in hexadecimal on a line of its own, here 4000 for 16384 bytes.
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  // The result of Send is not checked, because the server may answer and close before the last
  // chunk is out.
  for (int i = 0; i < 5; ++i) client.Send(size + chunk + "\r\n");
  client.Send("0\r\n\r\n");
  bool closed = false;
  const std::string reply = client.Read(3000, closed, "\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
}

TEST_F(BoardHttpTest, SlowHeadersAndSlowBodiesAreCut) {
  // One byte every 100 ms keeps the library's idle time-out from ever
  // firing; the header and body time-outs end them.
  auto dribble = [&](const std::string& first, int limitMs) {
    // Sends the first part, then single bytes until the server closes, a send fails or five
    // seconds have passed.
    RawClient client(port_);
    EXPECT_TRUE(client.Connected());
    client.Send(first);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      if (!client.Send("a")) break;
      client.Read(100, closed);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, with 100 ms of slack, shows that the server did not cut the client at once:
    // 500 ms for the headers, 700 ms for the body. The upper one shows that bytes still coming in
    // do not put off the end.
    EXPECT_GE(took, std::chrono::milliseconds(limitMs - 100));
    EXPECT_LT(took, std::chrono::seconds(4));
  };
  // The header line is never finished, so each further byte only lengthens the value of X-Slow.
  dribble("GET /healthz HTTP/1.1\r\nX-Slow: ", context_.options.headerTimeoutMs);
  // The headers are complete here and 1000 bytes are promised, which would take about 100 seconds
  // at this pace.
  dribble("POST /api/v1/submissions HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n",
          context_.options.bodyTimeoutMs);
  // Exactly one of each: a slow body must not be counted as slow headers, nor the other way round.
  EXPECT_EQ(Refusals(Refusal::HeaderTimeout), 1u);
  EXPECT_EQ(Refusals(Refusal::BodyTimeout), 1u);
  // A kept-alive connection is no slow one: a second request after a pause
  // longer than the header time-out is answered.
  RawClient client(port_);
  ASSERT_TRUE(client.Connected());
  bool closed = false;
  client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(client.Read(3000, closed, "ok\n").find("200 OK"), std::string::npos);
  // The pause is 900 ms against a header time-out of 600 ms, so the time between two requests must
  // not count towards the headers of the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(context_.options.headerTimeoutMs + 300));
  client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string second = client.Read(3000, closed, "ok\n");
  EXPECT_NE(second.find("200 OK"), std::string::npos) << second << closed;
}

TEST_F(BoardHttpTest, StartTokensBoardsRecordingsAndTheirHeaders) {
  Reply token = Ask("POST", Url("/api/v1/start-tokens"));
  ASSERT_EQ(token.status, 201) << token.body;
  const nlohmann::json body = nlohmann::json::parse(token.body);
  std::int64_t issued = 0;
  std::string error;
  // The token is checked with the server's own secret, and the time of issue read back out of it
  // must equal the one in the JSON.
  EXPECT_TRUE(CheckStartToken(context_.secret, body["token"].get<std::string>(), UnixNowMs(), issued, error)) << error;
  EXPECT_EQ(issued, body["issuedMs"].get<std::int64_t>());
  EXPECT_EQ(token.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(token.headers["cache-control"], "no-store");
  // The path is known but not for this method, hence 405 and not 404.
  EXPECT_EQ(Ask("GET", Url("/api/v1/start-tokens")).status, 405);

  NewRun run;
  run.sha256 = std::string(64, 'd');
  run.recording = "quandelmorix recording 2\n";
  // The run goes straight into the store without a verification. Its sha256 is made up and does
  // not belong to the text; the route only has to find the run by it.
  store_.runs[run.sha256] = run;
  Reply recording = Ask("GET", Url("/api/v1/recordings/" + run.sha256));
  EXPECT_EQ(recording.status, 200);
  EXPECT_EQ(recording.body, run.recording);
  EXPECT_EQ(recording.headers["etag"], "\"" + run.sha256 + "\"");
  // A recording is addressed by its hash, so its content cannot change under the same address and
  // may be cached for a year: 365 days of 86400 seconds are 31536000.
  EXPECT_EQ(recording.headers["cache-control"], "public, max-age=31536000, immutable");
  // Sending the ETag back, quotes included, must save the client the body.
  EXPECT_EQ(Ask("GET", Url("/api/v1/recordings/" + run.sha256), "", {"If-None-Match: \"" + run.sha256 + "\""}).status,
            304);

  EXPECT_EQ(Ask("GET", Url("/api/v1/boards/3?limit=5")).status, 200);
  EXPECT_EQ(Ask("GET", Url("/api/v1/boards/1")).status, 404);
  EXPECT_EQ(Ask("DELETE", Url("/api/v1/boards/3")).status, 405);
  EXPECT_EQ(Ask("GET", Url("/api/v1/nothing")).status, 404);

  // The name holds markup on purpose: the page must show it escaped, never as a tag.
  store_.rows = {BoardRow{1, "<b>Win</b>", 580, 3, 0, 0, std::string(64, 'e'), false}};
  Reply page = Ask("GET", Url("/board?difficulty=4&period=week"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["content-security-policy"].rfind("default-src 'none'; style-src 'unsafe-inline'", 0), 0u);
  EXPECT_NE(page.body.find("&lt;b&gt;Win&lt;/b&gt;"), std::string::npos);
  // The store remembers the last query, which shows that the difficulty came through and that the
  // week became a lower bound in time.
  EXPECT_EQ(store_.lastBoard.difficulty, 4);
  EXPECT_TRUE(store_.lastBoard.sinceMs.has_value());

  EXPECT_EQ(Ask("GET", Url("/healthz")).body, "ok\n");
  Reply metrics = Ask("GET", Url("/metrics"));
  // The count is 1 because the start token is the only 201 so far. Another request answered with
  // 201 above this line would change it.
  EXPECT_NE(metrics.body.find("qx_board_requests_total{code=\"201\"} 1"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("qx_board_connections "), std::string::npos);
  EXPECT_NE(metrics.body.find("qx_board_queue_length "), std::string::npos);
  // From here the store fails, and both the health check and the boards must say 503 instead of
  // showing an empty board.
  store_.unavailable = true;
  Reply health = Ask("GET", Url("/healthz"));
  EXPECT_EQ(health.status, 503);
  EXPECT_FALSE(health.headers["retry-after"].empty());
  EXPECT_EQ(Ask("GET", Url("/api/v1/boards/3")).status, 503);
}

TEST_F(BoardHttpTest, TheSiteIsServedAndNothingHiddenOrOutside) {
  Reply home = Ask("GET", Url("/"));
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<html>the game</html>");
  EXPECT_EQ(home.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(home.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(Ask("HEAD", Url("/index.html")).status, 200);
  EXPECT_EQ(Ask("GET", Url("/.env")).status, 404);
  // The escapes decode to two dots each, so this path would climb out of the site folder if it
  // were followed.
  EXPECT_EQ(Ask("GET", Url("/%2e%2e/%2e%2e/etc/passwd")).status, 404);
  EXPECT_EQ(Ask("POST", Url("/index.html"), "x").status, 405);
}

}  // namespace

namespace {

TEST_F(BoardHttpTest, ThePortIsNeverSharedButTakenAgainAtOnceAfterAStop) {
  ListenAddress address;
  std::string error;
  ASSERT_TRUE(ParseListenAddress("127.0.0.1:" + std::to_string(port_), address, error));
  // It shares the context with the running server and asks for the port that one already holds.
  HttpServer second(context_);
  int port = 0;
  EXPECT_FALSE(second.Start(address, port, error));
  EXPECT_NE(error.find("cannot listen on"), std::string::npos) << error;

  // A connection the server closes first leaves its side in TIME_WAIT;
  // a board restarted at once must still listen there.
  const Reply refused = Ask("POST", Url("/api/v1/submissions"), "x", {"Content-Type: image/png"});
  ASSERT_EQ(refused.status, 415);
  // TearDown calls StopTaking and LockOutVerifiers once more on this stopped server, so both must
  // bear being called twice.
  server_->StopTaking();
  server_->LockOutVerifiers();
  server_->Stop();
  HttpServer again(context_);
  ASSERT_TRUE(again.Start(address, port, error)) << error;
  EXPECT_EQ(port, port_);
  EXPECT_EQ(Ask("GET", Url("/healthz")).status, 200);
  again.Stop();
}

}  // namespace

namespace {

// A gate the store's AddRun waits at: the submission's verification is
// done and its connection suspended until the test opens it.
struct Gate {
  // The store's first AddRun waits here; those after it go by.
  void HoldFirstRun(FakeStore& store) {
    // The hook keeps a pointer to this gate, so the gate must outlive every AddRun that can still
    // reach it.
    store.beforeAdd = [this] {
      // exchange returns the old value, so exactly one caller sees false and stays. It also keeps
      // set_value to a single call, as a second one on the same promise would throw.
      if (passed.exchange(true)) return;
      reached.set_value();
      opened.wait();
    };
  }
  // Ask only once per gate, because get_future may be called a single time on a promise. The long
  // wait leaves room for a real verification before the store is reached.
  bool Reached() { return reached.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready; }

  std::atomic<bool> passed{false};
  std::promise<void> reached;
  std::promise<void> open;
  // Made from open, so it must be declared after it.
  std::shared_future<void> opened = open.get_future().share();
};

std::string Demo() {
  // Read as binary so that the bytes sent are those of the file on every platform.
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/data/recordings/demo.rec", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(BoardHttpTest, ASubmissionBeingStoredHoldsNoPollingThreadAndAFullQueueIs503) {
  if (!poolStarted_) GTEST_SKIP() << "the verifiers cannot start here";
  Gate gate;
  gate.HoldFirstRun(store_);
  // This submission passes its verification and then stops at the gate, inside AddRun.
  std::future<Reply> held = SubmitLater("/api/v1/submissions?name=Held", Demo());
  ASSERT_TRUE(gate.Reached());
  // The one polling thread answers others while the submission waits.
  EXPECT_EQ(Ask("GET", Url("/healthz")).status, 200);
  EXPECT_EQ(Ask("GET", Url("/api/v1/boards/3")).status, 200);
  // The pool counts a worker answering (in `done`) as free: one more
  // waits for it; beyond that there is no room, and it is refused at once.
  std::future<Reply> waiting = SubmitLater("/api/v1/submissions", Demo() + "# waits\n");
  // Waits until the second submission is queued, or is answered already, which would end the loop
  // too. Without this the third could arrive first and take the only place. Each pass sleeps up to
  // 10 ms in wait_for.
  while (pool_->Queued() == 0 && waiting.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
  }
  Reply busy = Ask("POST", Url("/api/v1/submissions"), Demo() + "# another\n", {"Content-Type: text/plain"});
  EXPECT_EQ(busy.status, 503) << busy.body;
  EXPECT_FALSE(busy.headers["retry-after"].empty());
  // The first submission is still unanswered, so the 503 came without waiting for it.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate.open.set_value();
  const Reply answer = held.get();
  EXPECT_EQ(answer.status, 201) << answer.body;
  EXPECT_NE(answer.body.find("\"name\":\"Held\""), std::string::npos) << answer.body;
  EXPECT_EQ(waiting.get().status, 201);
  // The line added to the second recording makes its bytes differ from the first, and the two end
  // up as two runs; the refused third leaves none.
  EXPECT_EQ(store_.runs.size(), 2u);
  EXPECT_EQ(Refusals(Refusal::QueueFull), 1u);
}

TEST_F(BoardHttpTest, StoppingAnswersTheSubmissionsInFlight) {
  if (!poolStarted_) GTEST_SKIP() << "the verifiers cannot start here";
  Gate gate;
  gate.HoldFirstRun(store_);
  std::future<Reply> held = SubmitLater("/api/v1/submissions", Demo());
  ASSERT_TRUE(gate.Reached());
  server_->StopTaking();
  // No new connection is taken (refused, not left waiting), and the one
  // in flight is not yet answered.
  const auto asked = std::chrono::steady_clock::now();
  // Status 0 means that no HTTP answer came at all.
  EXPECT_EQ(Ask("GET", Url("/healthz")).status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
  // The submission is still at the gate, so the wait must run out and say so.
  EXPECT_FALSE(server_->WaitForSubmissions(100));
  // The gate opens from another thread while this one is already waiting, which shows that the
  // wait ends with the submission and not only with its time limit.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open.set_value();
  });
  EXPECT_TRUE(server_->WaitForSubmissions(30'000));
  opener.join();
  // The client still gets its full answer, although the server stopped taking connections long
  // before.
  EXPECT_EQ(held.get().status, 201);
  // The gate is local to this test while the store lives until after TearDown, so the hook to it
  // is taken out.
  store_.beforeAdd = nullptr;
}

}  // namespace

namespace {

TEST_F(BoardHttpTest, BehindATrustedProxyEachClientHasItsOwnBucket) {
  if (!poolStarted_) GTEST_SKIP() << "the verifiers cannot start here";
  context_.options.submissionsPerAddressHour = 1;
  // The limiter made in SetUp has the old number in it, so changing the option alone would not be
  // enough.
  context_.limiter = std::make_unique<AddressLimiter>(1);
  auto send = [&](const char* client) {
    // The body is no recording: 422 means the request got past the limiter and took its token, 429
    // that the limiter refused it.
    return Ask("POST", Url("/api/v1/submissions"), "not a recording\n",
               {"Content-Type: text/plain", std::string("X-Forwarded-For: ") + client})
        .status;
  };
  // Not trusted: every client is the peer, 127.0.0.1.
  EXPECT_EQ(send("192.0.2.1"), 422);
  // A different forwarded address, but the same peer, whose single token is gone.
  EXPECT_EQ(send("192.0.2.2"), 429);
  context_.limiter = std::make_unique<AddressLimiter>(1);
  ASSERT_TRUE(ParseIpAddress("127.0.0.1", context_.trustedProxy));
  context_.hasTrustedProxy = true;
  EXPECT_EQ(send("192.0.2.1"), 422);
  EXPECT_EQ(send("192.0.2.2"), 422);
  // Both clients had a token of their own; the first comes back within the hour and finds its
  // bucket empty.
  EXPECT_EQ(send("192.0.2.1"), 429);
}

}  // namespace
