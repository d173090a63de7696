// The board killed with SIGKILL in the middle of a thousand submissions:
// started again on the same database, every submission it acknowledged is
// there whole (its recording, its games, its name on the board), none is
// half-written, and the database is sound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardCrashEndToEnd = BoardTest;

constexpr int kSubmissions = 1000;
constexpr int kNames = 60;

std::string NameOf(int i) { return "Run" + std::to_string(i % kNames); }

TEST_P(BoardCrashEndToEnd, WhatWasAcknowledgedOutlivesAKill) {
  BoardProcess& board = StartBoard({"--workers", "6"});
  ASSERT_TRUE(started_);

  // A thousand files of the same game: the demo's first keystroke (at the
  // title picture) at another moment each.
  std::vector<std::string> recordings;
  for (int i = 0; i < kSubmissions; ++i) recordings.push_back(DemoAt(1 + i * 97));
  const std::vector<Verified> verified = VerifyAll(recordings);
  for (int i = 0; i < kSubmissions; ++i) {
    ASSERT_TRUE(verified[i].proven) << i << ": " << verified[i].refusal;
    ASSERT_EQ(verified[i].games.size(), 1u);
    ASSERT_EQ(verified[i].games[0].score, 436);
  }

  // The moment of the kill: after a number of acknowledgements drawn with
  // a seed of the backend's, and a little more.
  std::mt19937 random(20270104u + static_cast<unsigned>(GetParam()));
  const int killAfter = std::uniform_int_distribution<int>(100, 700)(random);
  const int killDelayUs = std::uniform_int_distribution<int>(0, 3000)(random);

  std::atomic<int> next{0}, acknowledged{0};
  std::vector<long> status(kSubmissions, -1);
  std::vector<std::string> answers(kSubmissions);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      HttpClient client(board.port());
      for (int i; (i = next++) < kSubmissions;) {
        const HttpAnswer answer = client.Submit(recordings[i], NameOf(i));
        status[i] = answer.status;
        answers[i] = answer.body;
        if (answer.status == 201) ++acknowledged;
      }
    });
  }
  while (acknowledged < killAfter && next < kSubmissions) std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::this_thread::sleep_for(std::chrono::microseconds(killDelayUs));
  board.Kill();
  for (std::thread& thread : threads) thread.join();

  std::set<int> acked, unanswered;
  for (int i = 0; i < kSubmissions; ++i) {
    if (status[i] == 201) {
      acked.insert(i);
    } else if (status[i] == 0) {
      unanswered.insert(i);
    } else {
      ADD_FAILURE() << "submission " << i << ": " << status[i] << " " << answers[i];
    }
  }
  ASSERT_GE(static_cast<int>(acked.size()), killAfter);
  // The kill came in the middle: some were left without an answer.
  EXPECT_FALSE(unanswered.empty());

  std::string error;
  ASSERT_TRUE(board.Start(error)) << error;
  auto client = board.Client();
  if (GetParam() == Backend::SQLite) {
    EXPECT_EQ(SqliteIntegrity(database_->file()), "ok");
  }
  // Every game has its recording, every recording its game and its
  // submission.
  EXPECT_EQ(Orphans(*database_), "");

  std::set<std::string> namesAcked;
  for (int i : acked) namesAcked.insert(NameOf(i));
  const std::vector<int> ackedList(acked.begin(), acked.end()), unansweredList(unanswered.begin(), unanswered.end());
  std::atomic<int> storedUnanswered{0};
  InParallel(16, board.port(), ackedList.size(), [&](HttpClient& each, std::size_t at) {
    const int i = ackedList[at];
    SCOPED_TRACE("acknowledged " + std::to_string(i));
    const HttpAnswer stored = each.Get("/api/v1/recordings/" + Sha256Hex(recordings[i]));
    EXPECT_EQ(stored.status, 200) << stored.Describe();
    EXPECT_EQ(stored.body, recordings[i]);
    // Sent again: the same run, with the games and the name it was stored with.
    const HttpAnswer again = each.Submit(recordings[i], "Later");
    EXPECT_EQ(again.status, 200) << again.Describe();
    EXPECT_EQ(CompareGames(again.Json(), verified[i], NameOf(i)), "");
  });
  // Those the kill left unanswered: stored whole or not at all.
  InParallel(16, board.port(), unansweredList.size(), [&](HttpClient& each, std::size_t at) {
    const int i = unansweredList[at];
    const HttpAnswer again = each.Submit(recordings[i], NameOf(i));
    EXPECT_TRUE(again.status == 200 || again.status == 201) << again.Describe();
    storedUnanswered += again.status == 200;
    EXPECT_EQ(CompareGames(again.Json(), verified[i], NameOf(i)), "");
  });
  std::printf("killed after %zu acknowledged; %zu unanswered, %d of them stored\n", acked.size(), unanswered.size(),
              storedUnanswered.load());

  // Every name now on the board once, at the game's score.
  const HttpAnswer three = client->Get("/api/v1/boards/3?limit=100");
  ASSERT_EQ(three.status, 200);
  std::set<std::string> shown;
  for (const auto& row : FieldOf(three, "rows")) {
    EXPECT_TRUE(shown.insert(row.value("name", "")).second) << row.dump();
    EXPECT_EQ(row.value("score", 0.0), 436);
  }
  for (const std::string& name : namesAcked) EXPECT_EQ(shown.count(name), 1u) << name;
  EXPECT_EQ(shown.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(board.Stop(), 0) << board.Log();
  EXPECT_EQ(Orphans(*database_), "");
  if (GetParam() == Backend::SQLite) {
    EXPECT_EQ(SqliteIntegrity(database_->file()), "ok");
  }
}

QX_ON_BOTH_DATABASES(BoardCrashEndToEnd);

}  // namespace
}  // namespace board_test
