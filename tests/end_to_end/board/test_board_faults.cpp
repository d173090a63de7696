// Faults around the board: a verifier child out of time, CPU or memory; a
// database on a full disk; a database file that cannot be written. Each is
// refused in one line (422 for the recording, 503 for the database) and
// the board goes on answering, with nothing it acknowledged lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

using BoardFaultsEndToEnd = BoardTest;

// A recording whose replay takes seconds of CPU: `keys` keystrokes at the
// menu, each a million keyboard reads after the one before (reads a
// replay makes one by one, up to 100 million of them).
std::string SlowRecording(int keys) {
  std::string text = "quandelmorix recording 1\nkey 100000 space\nclock 43201.00\nclock 43201.00\nclock 43202.00\n";
  std::int64_t polls = 100000;
  for (int i = 0; i < keys; ++i) text += "key " + std::to_string(polls += 999999) + " x\n";
  return text;
}

void ExpectGoesOn(HttpClient& client) {
  EXPECT_EQ(client.Get("/healthz").status, 200);
  EXPECT_EQ(client.Get("/api/v1/boards/3").status, 200);
}

// A child that runs past its wall-clock time, its CPU time or its memory is
// refused with a line that says so; the board goes on and verifies the
// next recording it can.
TEST_P(BoardFaultsEndToEnd, AVerifierOutOfItsLimitsRefusesTheRecording) {
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    std::string recording;
    std::string said;  // in the refusal's line
  } cases[] = {
      {"wall-clock time", {"--verify-wall-ms", "1"}, KeptBytes("demo.rec"), "longer than"},
      {"CPU time", {"--verify-cpu-ms", "1000", "--verify-wall-ms", "120000"}, SlowRecording(99), "CPU"},
      {"memory", {"--verify-memory-mb", "16"}, KeptBytes("demo.rec"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (kAddressSanitizer && c.settings[0] == "--verify-memory-mb") {
      // No address-space limit under AddressSanitizer, which reserves terabytes.
      continue;
    }
    BoardProcess& board = StartBoard(c.settings, std::string("board-") + c.settings[0].substr(2));
    ASSERT_TRUE(started_);
    auto client = board.Client();
    const HttpAnswer answer = client->Submit(c.recording, "Limited");
    EXPECT_EQ(answer.status, 422) << answer.Describe();
    EXPECT_NE(answer.ErrorLine(), "") << answer.Describe();
    EXPECT_NE(answer.ErrorLine().find(c.said), std::string::npos) << answer.ErrorLine();
    EXPECT_EQ(client->Get("/api/v1/recordings/" + Sha256Hex(c.recording)).status, 404);
    // Again and again, and it still answers.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->Submit(c.recording).status, 422);
    ExpectGoesOn(*client);
    EXPECT_TRUE(board.Alive());
    const HttpAnswer metrics = client->Get("/metrics");
    EXPECT_NE(metrics.body.find("qx_board_verifications_total{outcome=\"refused\"} 4"), std::string::npos) << metrics.body;
    EXPECT_EQ(board.Stop(), 0) << board.Log();
  }
  // A slow recording with time enough is proven (under AddressSanitizer,
  // which replays some thirty times slower, a shorter one).
  BoardProcess& board = StartBoard({"--verify-cpu-ms", "120000", "--verify-wall-ms", "120000"}, "board-enough");
  ASSERT_TRUE(started_);
  HttpRequest request;
  request.method = "POST";
  request.target = SubmissionTarget("");
  request.body = SlowRecording(kAddressSanitizer ? 10 : 99);
  request.headers = {"Content-Type: text/plain"};
  request.timeoutMs = 150000;
  const HttpAnswer slow = board.Client()->Send(request);
  EXPECT_EQ(slow.status, 201) << slow.Describe();
}

// The SQLite file on a small disk of its own (a tmpfs in a mount namespace
// of the board's): filled until a submission is 503, then every
// acknowledged recording is still served, the board answers, and the file
// is sound.
TEST_P(BoardFaultsEndToEnd, AFullDiskIs503AndLosesNothing) {
  const fs::path disk = scratch_.path() / "disk";
  fs::create_directory(disk);
  BoardOptions options;
  options.db = (disk / "board.db").string();
  options.wrapper = {"unshare", "-Urm", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs '" + disk.string() + "' && exec \"$@\"",
                     "sh"};
  BoardProcess board(scratch_.path() / "board", options);
  std::string error;
  ASSERT_TRUE(board.Start(error)) << error;
  auto client = board.Client();

  std::vector<std::string> acknowledged;
  long last = 0;
  std::string refusal;
  for (int i = 1; i <= 400 && last != 503; ++i) {
    // 40 KB a recording: the demo's game with comments.
    std::string recording = DemoAt(i);
    for (int line = 0; line < 40; ++line) recording += "# " + std::string(1000, static_cast<char>('a' + line % 26)) + "\n";
    const HttpAnswer answer = client->Submit(recording, "Disk" + std::to_string(i % 30));
    last = answer.status;
    if (answer.status == 201) {
      acknowledged.push_back(recording);
    } else {
      EXPECT_EQ(answer.status, 503) << answer.Describe();
      refusal = answer.ErrorLine();
      EXPECT_NE(answer.Header("retry-after"), "") << answer.Describe();
    }
  }
  ASSERT_EQ(last, 503) << "the disk never filled";
  EXPECT_NE(refusal, "");
  EXPECT_GE(acknowledged.size(), 3u);

  // Reads go on; so do refusals that need no room.
  const HttpAnswer health = client->Get("/healthz");
  EXPECT_TRUE(health.status == 200 || health.status == 503) << health.Describe();
  for (const std::string& recording : acknowledged) {
    const HttpAnswer stored = client->Get("/api/v1/recordings/" + Sha256Hex(recording));
    EXPECT_EQ(stored.status, 200) << stored.Describe();
    EXPECT_EQ(stored.body, recording);
  }
  // A stored run again may need no room; if it does, it is 503 too.
  const long again = client->Submit(acknowledged.front()).status;
  EXPECT_TRUE(again == 200 || again == 503) << again;
  EXPECT_EQ(client->Submit("not a recording\n").status, 422);
  EXPECT_EQ(client->Get("/api/v1/boards/3?limit=100").status, 200);
  // A small one may still fit where the large one did not.
  const std::string small = DemoAt(99990);
  const HttpAnswer fits = client->Submit(small);
  EXPECT_TRUE(fits.status == 201 || fits.status == 503) << fits.Describe();
  if (fits.status == 201) acknowledged.push_back(small);
  EXPECT_TRUE(board.Alive());

  // The file as the board's namespace sees it, copied out whole while the
  // board is idle, and checked.
  const fs::path inside = fs::path("/proc") / std::to_string(board.pid()) / "root" / disk.relative_path();
  const fs::path copy = scratch_.path() / "copy";
  fs::create_directory(copy);
  for (const char* file : {"board.db", "board.db-wal"}) {
    std::error_code ec;
    if (fs::exists(inside / file, ec)) fs::copy_file(inside / file, copy / file, ec);
    EXPECT_FALSE(ec) << file << ": " << ec.message();
  }
  EXPECT_EQ(SqliteIntegrity(copy / "board.db"), "ok");
  TestDatabase copied(Backend::SQLite, copy);
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(copied.Query("SELECT COUNT(*) FROM recordings", rows, error)) << error;
  EXPECT_EQ(rows.at(0).at(0), std::to_string(acknowledged.size()));
  EXPECT_EQ(Orphans(copied), "");
  EXPECT_EQ(board.Stop(), 0) << board.Log();
}

// A database file that cannot be written (its folder mounted read-only
// for the board): submissions are 503, reads go on.
TEST_P(BoardFaultsEndToEnd, AReadOnlyDatabaseRefusesSubmissionsAndServesReads) {
  const fs::path folder = scratch_.path() / "db";
  fs::create_directory(folder);
  TestDatabase database(Backend::SQLite, folder);
  std::vector<std::string> stored;
  {
    BoardOptions options;
    options.db = database.where();
    BoardProcess writer(scratch_.path() / "writer", options);
    std::string error;
    ASSERT_TRUE(writer.Start(error)) << error;
    auto client = writer.Client();
    for (const KeptRecording& kept : CorpusAndDemo()) {
      ASSERT_EQ(client->Submit(kept.bytes).status, 201);
      stored.push_back(kept.bytes);
    }
    ASSERT_EQ(writer.Stop(), 0) << writer.Log();
  }
  const std::string before = ReadFile(database.file());

  BoardOptions options;
  options.db = database.where();
  options.wrapper = {"unshare", "-Urm", "sh", "-c",
                     "mount --bind '" + folder.string() + "' '" + folder.string() + "' && mount -o remount,bind,ro '" +
                         folder.string() + "' && exec \"$@\"",
                     "sh"};
  BoardProcess board(scratch_.path() / "reader", options);
  std::string error;
  ASSERT_TRUE(board.Start(error)) << error;
  auto client = board.Client();
  for (const std::string& recording : stored) {
    const HttpAnswer answer = client->Get("/api/v1/recordings/" + Sha256Hex(recording));
    EXPECT_EQ(answer.status, 200) << answer.Describe();
    EXPECT_EQ(answer.body, recording);
  }
  const HttpAnswer five = client->Get("/api/v1/boards/5");
  EXPECT_EQ(five.status, 200) << five.Describe();
  EXPECT_EQ(FieldOf(five, "rows").size(), 2u) << five.body;
  const HttpAnswer refused = client->Submit(DemoAt(5));
  EXPECT_EQ(refused.status, 503) << refused.Describe();
  EXPECT_NE(refused.ErrorLine(), "") << refused.Describe();
  EXPECT_NE(refused.Header("retry-after"), "");
  // A stored run again may need no write; if it does, it is 503 too.
  const long again = client->Submit(stored.back()).status;
  EXPECT_TRUE(again == 200 || again == 503) << again;
  EXPECT_TRUE(board.Alive());
  EXPECT_EQ(board.Stop(), 0) << board.Log();
  EXPECT_EQ(ReadFile(database.file()), before);
  EXPECT_EQ(SqliteIntegrity(database.file()), "ok");
}

INSTANTIATE_TEST_SUITE_P(, BoardFaultsEndToEnd, ::testing::Values(Backend::SQLite), BackendParamName);

}  // namespace
}  // namespace board_test
