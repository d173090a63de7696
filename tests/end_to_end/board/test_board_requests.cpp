// What the board answers to each kind of request a client may send, well
// or badly: bodies over their limits, other types, bad names, boards that
// do not exist, limits out of bounds, stored recordings, the board's page.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardRequestsEndToEnd = BoardTest;

// The most memory the process has held, in KiB (VmHWM).
long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void ExpectRefusal(const HttpAnswer& answer, long status) {
  EXPECT_EQ(answer.status, status) << answer.Describe();
  EXPECT_NE(answer.ErrorLine(), "") << "not one JSON error line: " << answer.Describe();
  EXPECT_EQ(answer.Header("content-type").rfind("application/json", 0), 0u) << answer.Header("content-type");
}

// A body over --max-body-kb, as sent or as declared, and a gzip body that
// would unpack past --max-unpacked-kb (a bomb: a quarter of a gigabyte of
// zeros), are 413; the bomb is refused without being unpacked (the
// server's memory does not grow by it) and the board goes on.
TEST_P(BoardRequestsEndToEnd, BodiesOverTheLimitsAre413) {
  BoardProcess& board = StartBoard({"--max-body-kb", "512", "--max-unpacked-kb", "1024"});
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::string demo = KeptBytes("demo.rec");

  // Comments make a recording of any size that still replays.
  std::string large = demo;
  while (large.size() <= 512 * 1024) large += "# " + std::string(1000, 'x') + "\n";
  ExpectRefusal(client->Submit(large), 413);
  // Packed it fits, unpacked it is under 1024 KiB: taken.
  const HttpAnswer packed = client->Post(SubmissionTarget(""), Gzip(large), "text/plain", {"Content-Encoding: gzip"});
  EXPECT_EQ(packed.status, 201) << packed.Describe();

  std::string over = demo;
  while (over.size() <= 1024 * 1024) over += "# " + std::string(1000, 'y') + "\n";
  ExpectRefusal(client->Post(SubmissionTarget(""), Gzip(over), "text/plain", {"Content-Encoding: gzip"}), 413);

  const long before = PeakKib(board.pid());
  const std::string bomb = Gzip(std::string(256u << 20, '\0'));
  ASSERT_LT(bomb.size(), 512u * 1024);
  ExpectRefusal(client->Post(SubmissionTarget(""), bomb, "text/plain", {"Content-Encoding: gzip"}), 413);
  const long after = PeakKib(board.pid());
  EXPECT_LT(after - before, 64 * 1024) << "the server's peak grew from " << before << " KiB to " << after << " KiB";

  // Declared over the limit: refused before any body comes.
  const RawAnswer declared = Exchange(board.port(),
                                      "POST /api/v1/submissions HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                                      "Content-Length: 99999999999\r\n\r\n",
                                      10000);
  EXPECT_TRUE(declared.complete) << declared.bytes;
  EXPECT_EQ(declared.status, 413) << declared.bytes;

  EXPECT_EQ(client->Get("/healthz").status, 200);
  EXPECT_EQ(client->Submit(KeptBytes("14-best.rec")).status, 201);
}

// Only text/plain, as it is or gzip'd: every other type or encoding is
// 415, nothing stored.
TEST_P(BoardRequestsEndToEnd, OtherContentTypesAre415) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::string demo = KeptBytes("demo.rec");
  struct Case {
    std::string type;
    std::vector<std::string> headers;
  } refused[] = {
      {"application/json", {}},
      {"application/x-www-form-urlencoded", {}},
      {"multipart/form-data; boundary=x", {}},
      {"text/html", {}},
      {"text/plainx", {}},
      {"text/plain", {"Content-Encoding: br"}},
      {"text/plain", {"Content-Encoding: deflate"}},
      {"text/plain", {"Content-Encoding: compress"}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.type + (c.headers.empty() ? "" : " " + c.headers[0]));
    ExpectRefusal(client->Post(SubmissionTarget(""), demo, c.type, c.headers), 415);
  }
  EXPECT_EQ(client->Get("/api/v1/recordings/" + Sha256Hex(demo)).status, 404);
  const HttpAnswer charset = client->Post(SubmissionTarget(""), demo, "text/plain; charset=utf-8");
  EXPECT_EQ(charset.status, 201) << charset.Describe();
}

// A name given is 1 to 20 characters of printable text, kept as given;
// anything else is 422 and stores nothing.
TEST_P(BoardRequestsEndToEnd, ABadNameIs422) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  struct Case {
    const char* what;
    std::string encoded;  // as it goes in the query
  } bad[] = {
      {"empty", ""},
      {"21 characters", std::string(21, 'a')},
      {"a line feed", "a%0Ab"},
      {"a tab", "a%09b"},
      {"NUL", "a%00b"},
      {"DEL", "a%7Fb"},
      {"a C1 control", "a%C2%85b"},
      {"right-to-left override U+202E", "a%E2%80%AEb"},
      {"left-to-right isolate U+2066", "a%E2%81%A6b"},
      {"zero-width space U+200B", "a%E2%80%8Bb"},
      {"zero-width joiner U+200D", "a%E2%80%8Db"},
      {"byte-order mark U+FEFF", "%EF%BB%BFab"},
      {"invalid UTF-8", "a%FFb"},
      {"a lone continuation byte", "a%80b"},
      {"an overlong slash", "a%C0%AFb"},
      {"a surrogate", "a%ED%A0%80b"},
      {"a cut-off sequence", "ab%E2%80"},
  };
  int variant = 1;
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    const std::string recording = DemoAt(variant++);
    ExpectRefusal(client->Post("/api/v1/submissions?name=" + c.encoded, recording), 422);
    EXPECT_EQ(client->Get("/api/v1/recordings/" + Sha256Hex(recording)).status, 404);
  }
  struct Good {
    const char* what;
    std::string name;
  } good[] = {
      {"20 characters", std::string(20, 'z')},
      {"20 characters of two bytes", [] {
         std::string name;
         for (int i = 0; i < 20; ++i) name += "\xC3\xA9";
         return name;
       }()},
      {"a space inside", "Ann Lee"},
      {"punctuation", "<b>&amp;"},
      {"one character", "Q"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.what);
    const HttpAnswer answer = client->Submit(DemoAt(variant++), g.name);
    ASSERT_EQ(answer.status, 201) << answer.Describe();
    EXPECT_EQ(answer.Json()["games"][0].value("name", ""), g.name);
  }
}

// Boards are for difficulties 3 to 5: 1 and 2 never score (404 with a line
// that says so), other paths are 404 too; limit is 1 to 100, period all
// or week, anything else 400.
TEST_P(BoardRequestsEndToEnd, BoardsAndTheirBounds) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  for (int polls = 1; polls <= 12; ++polls) ASSERT_EQ(client->Submit(DemoAt(polls), "N" + std::to_string(polls)).status, 201);
  for (const char* difficulty : {"1", "2"}) {
    const HttpAnswer answer = client->Get(std::string("/api/v1/boards/") + difficulty);
    ExpectRefusal(answer, 404);
    EXPECT_NE(answer.ErrorLine().find(difficulty), std::string::npos) << answer.ErrorLine();
  }
  for (const char* path : {"0", "6", "x", "3x", "03", "-3", "3/4"}) {
    SCOPED_TRACE(path);
    ExpectRefusal(client->Get(std::string("/api/v1/boards/") + path), 404);
  }
  for (const char* query : {"limit=0", "limit=101", "limit=-1", "limit=x", "limit=1.5", "limit=", "limit=99999999999999999999",
                            "period=month", "period=", "period=ALL"}) {
    SCOPED_TRACE(query);
    ExpectRefusal(client->Get(std::string("/api/v1/boards/3?") + query), 400);
  }
  struct Bound {
    const char* query;
    std::size_t rows;
  } bounds[] = {{"", 10}, {"?limit=1", 1}, {"?limit=11", 11}, {"?limit=100", 12}, {"?period=week&limit=5", 5}};
  for (const Bound& bound : bounds) {
    SCOPED_TRACE(bound.query);
    const HttpAnswer answer = client->Get(std::string("/api/v1/boards/3") + bound.query);
    ASSERT_EQ(answer.status, 200) << answer.Describe();
    EXPECT_EQ(answer.Json()["rows"].size(), bound.rows);
  }
}

// A stored recording comes back byte for byte, with headers that let any
// cache keep it for ever; one not stored (or not a SHA-256) is 404.
TEST_P(BoardRequestsEndToEnd, ARecordingComesBackAsItWasSent) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  // Bytes a text editor might leave: a byte-order mark, CRLF, blanks
  // after the events (on another run than the demo's).
  const std::string demo = KeptBytes("demo.rec");
  std::string crlf = "\xEF\xBB\xBF";
  for (char c : KeptBytes("14-best.rec")) {
    crlf += c == '\n' ? std::string(crlf.size() > 30 ? "  \r\n" : "\r\n") : std::string(1, c);
  }
  ASSERT_TRUE(VerifyBytes(crlf).proven) << VerifyBytes(crlf).refusal;
  for (const std::string& bytes : {demo, crlf}) {
    const HttpAnswer submitted = client->Submit(bytes);
    ASSERT_EQ(submitted.status, 201) << submitted.Describe();
    const std::string sha = Sha256Hex(bytes);
    ASSERT_EQ(RecordingOf(submitted), sha);
    const HttpAnswer stored = client->Get("/api/v1/recordings/" + sha);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, bytes);
    EXPECT_EQ(stored.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(stored.Header("cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(stored.Header("etag"), "\"" + sha + "\"");
  }
  const std::string none(64, 'a');
  ExpectRefusal(client->Get("/api/v1/recordings/" + none), 404);
  for (const std::string& path : {std::string("abc"), Sha256Hex(demo) + "0", Sha256Hex(demo).substr(1), std::string("..%2F..%2Fetc%2Fpasswd")}) {
    SCOPED_TRACE(path);
    const HttpAnswer answer = client->Get("/api/v1/recordings/" + path);
    EXPECT_EQ(answer.status, 404) << answer.Describe();
  }
}

// Every stored string on the board's page is escaped: a name that is
// markup shows as text, and the page says what a recording proves.
TEST_P(BoardRequestsEndToEnd, TheBoardPageEscapesNames) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::string name = "<script>&\"'";
  ASSERT_EQ(client->Submit(KeptBytes("demo.rec"), name).status, 201);
  ASSERT_EQ(client->Submit(KeptBytes("14-best.rec"), "<img src=x>").status, 201);
  for (const char* target : {"/board", "/board?difficulty=3", "/board?difficulty=5"}) {
    SCOPED_TRACE(target);
    const HttpAnswer page = client->Get(target);
    ASSERT_EQ(page.status, 200) << page.Describe();
    EXPECT_EQ(page.Header("content-type").rfind("text/html", 0), 0u) << page.Header("content-type");
    EXPECT_EQ(page.body.find(name), std::string::npos);
    EXPECT_EQ(page.body.find("<script>&"), std::string::npos);
    EXPECT_EQ(page.body.find("<img src=x>"), std::string::npos);
    EXPECT_NE(page.body.find("proves"), std::string::npos) << "the page says nothing of what a recording proves";
  }
  const HttpAnswer three = client->Get("/board?difficulty=3");
  EXPECT_NE(three.body.find("&lt;script&gt;&amp;"), std::string::npos) << three.body;
  EXPECT_NE(client->Get("/board?difficulty=5").body.find("&lt;img src=x&gt;"), std::string::npos);
}

// /healthz and /metrics answer, and the metrics count what was answered.
TEST_P(BoardRequestsEndToEnd, HealthAndMetrics) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const HttpAnswer health = client->Get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body.substr(0, 2), "ok");
  ASSERT_EQ(client->Submit(KeptBytes("demo.rec")).status, 201);
  ASSERT_EQ(client->Submit("not a recording\n").status, 422);
  const HttpAnswer metrics = client->Get("/metrics");
  ASSERT_EQ(metrics.status, 200);
  for (const char* line : {"qx_board_requests_total{code=\"201\"} 1", "qx_board_requests_total{code=\"422\"} 1",
                           "qx_board_verifications_total{outcome=\"proven\"} 1",
                           "qx_board_verifications_total{outcome=\"refused\"} 1", "qx_board_queue_length ",
                           "qx_board_verifiers_running ", "qx_board_connections "}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << " not in\n" << metrics.body;
  }
}

INSTANTIATE_TEST_SUITE_P(, BoardRequestsEndToEnd, ::testing::Values(Backend::SQLite), BackendParamName);

}  // namespace
}  // namespace board_test
