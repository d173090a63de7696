// Connections a client holds open or feeds slowly: the board keeps
// answering others, limits each address to its share, and drops a client
// that takes longer than the header time-out to ask.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using Clock = std::chrono::steady_clock;
using BoardConnectionsEndToEnd = BoardTest;

// As many open files as this process may have (the board started after it
// inherits them); the number it has.
rlim_t RaiseOpenFiles() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Connections from `from`, each with a request's first line sent and its
// headers never ended.
std::vector<RawConnection> Hold(int port, int count, const std::string& from = "") {
  std::vector<RawConnection> held;
  for (int i = 0; i < count; ++i) {
    RawConnection connection(port, from);
    if (!connection.Connected()) break;
    connection.Send("GET /healthz HTTP/1.1\r\n");
    held.push_back(std::move(connection));
  }
  return held;
}

// Whether the board has closed (or reset) the connection by now; an
// answer it sent first is read past.
bool Gone(const RawConnection& connection) {
  pollfd wait{connection.fd(), POLLIN, 0};
  char bytes[4096];
  while (::poll(&wait, 1, 0) == 1) {
    if (::recv(connection.fd(), bytes, sizeof bytes, MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

int ClosedAmong(const std::vector<RawConnection>& held) {
  int closed = 0;
  for (const RawConnection& connection : held) closed += Gone(connection);
  return closed;
}

// A thousand connections held open from one address, which its limit
// allows: the board still answers a new client at once, and verifies.
TEST_P(BoardConnectionsEndToEnd, AThousandHeldConnectionsDoNotStopANewClient) {
  const rlim_t files = RaiseOpenFiles();
  if (files < 1200) GTEST_SKIP() << "this process may open only " << files << " files";
  BoardProcess& board = StartBoard({"--connections-per-address", "2000", "--max-connections", "4000",
                                    "--header-timeout-ms", "60000"});
  ASSERT_TRUE(started_);
  std::vector<RawConnection> held = Hold(board.port(), 1000);
  ASSERT_EQ(held.size(), 1000u);
  auto client = board.Client();
  const HttpAnswer health = client->Get("/healthz");
  EXPECT_EQ(health.status, 200) << health.Describe();
  const HttpAnswer submitted = client->Submit(KeptBytes("demo.rec"));
  EXPECT_EQ(submitted.status, 201) << submitted.Describe();
  EXPECT_EQ(ClosedAmong(held), 0);
  // Ended, one held connection still gets its answer.
  held[500].Send("Host: x\r\n\r\n");
  bool closed = false;
  const RawAnswer answer = ParseAnswer(held[500].Read(10000, closed));
  EXPECT_TRUE(answer.complete) << answer.bytes;
  EXPECT_EQ(answer.status, 200) << answer.bytes;
  const HttpAnswer metrics = client->Get("/metrics");
  EXPECT_NE(metrics.body.find("qx_board_connections "), std::string::npos);
  EXPECT_TRUE(board.Alive());
}

// With --connections-per-address 20, an address holding 20 gets no more:
// the board closes those beyond, answers another address, and the first
// again once it lets go.
TEST_P(BoardConnectionsEndToEnd, AnAddressGetsNoMoreThanItsConnections) {
  BoardProcess& board = StartBoard({"--connections-per-address", "20", "--header-timeout-ms", "60000"});
  ASSERT_TRUE(started_);
  std::vector<RawConnection> held = Hold(board.port(), 40);
  ASSERT_EQ(held.size(), 40u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ClosedAmong(held), 20);

  auto client = board.Client();
  HttpRequest other;
  other.target = "/healthz";
  other.from = "127.0.0.2";
  const HttpAnswer elsewhere = client->Send(other);
  EXPECT_EQ(elsewhere.status, 200) << elsewhere.Describe();
  HttpClient same(board.port());
  HttpRequest mine;
  mine.target = "/healthz";
  mine.from = "127.0.0.1";
  mine.timeoutMs = 5000;
  const HttpAnswer refused = same.Send(mine);
  EXPECT_TRUE(refused.status == 0 || refused.status == 503 || refused.status == 429) << refused.Describe();

  held.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const HttpAnswer again = same.Send(mine);
  EXPECT_EQ(again.status, 200) << again.Describe();
}

// A client that sends its request a byte a second is dropped within the
// header time-out (2 s), long before its request would end, while others
// are served all along.
TEST_P(BoardConnectionsEndToEnd, ASlowClientIsDroppedWithinTheHeaderTimeOut) {
  BoardProcess& board = StartBoard({"--header-timeout-ms", "2000"});
  ASSERT_TRUE(started_);
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\n\r\n";
  std::vector<RawConnection> slow;
  for (int i = 0; i < 3; ++i) slow.emplace_back(board.port());
  const Clock::time_point start = Clock::now();
  std::vector<double> droppedAfter(slow.size(), -1);
  auto client = board.Client();
  int served = 0;
  for (std::size_t at = 0; at < request.size(); ++at) {
    bool allDropped = true;
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (droppedAfter[i] >= 0) continue;
      const double now = std::chrono::duration<double>(Clock::now() - start).count();
      if (Gone(slow[i]) || !slow[i].Send(request.substr(at, 1))) {
        droppedAfter[i] = now;
      } else {
        allDropped = false;
      }
    }
    if (allDropped) break;
    served += client->Get("/healthz").status == 200;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  for (double after : droppedAfter) {
    if (after < 0) {
      ADD_FAILURE() << "a slow client was never dropped";
      continue;
    }
    EXPECT_GE(after, 1.0) << "dropped at once";
    EXPECT_LT(after, 8.0) << "not dropped in time";
  }
  EXPECT_GE(served, 2);
  EXPECT_EQ(client->Get("/healthz").status, 200);
}

INSTANTIATE_TEST_SUITE_P(, BoardConnectionsEndToEnd, ::testing::Values(Backend::SQLite), BackendParamName);

}  // namespace
}  // namespace board_test
