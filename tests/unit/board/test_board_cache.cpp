// The boards kept in memory over a real SQLite store: what this instance
// stores shows at once, what another instance stores once the kept rows
// are no longer fresh, and a failed read is never kept.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board/store/board_cache.h"
#include "board/store/store.h"
#include "frontends/common/recording/sha256.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

class BoardCacheTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }
  std::unique_ptr<BoardStore> OpenStore() {
    std::string error;
    auto store = OpenBoardStore((folder_ / "board.db").string(), error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  static void Add(BoardStore& store, const std::string& name, double score) {
    NewRun run;
    run.recording = "a run of " + name;
    run.sha256 = Sha256Hex(run.recording);
    run.formatVersion = 2;
    run.build = "test";
    run.source = "test";
    run.submittedMs = 1000;
    ProvenGame game;
    game.difficulty = 5;
    game.score = score;
    game.name = name;
    run.games = {game};
    bool added = false;
    std::vector<ProvenGame> games;
    std::vector<Standing> standings;
    ASSERT_EQ(store.AddRun(run, added, games, standings), StoreStatus::Ok);
    ASSERT_TRUE(added);
  }
  static std::vector<std::string> Names(BoardStore& store, bool week = false, int limit = 10) {
    std::vector<BoardRow> rows;
    EXPECT_EQ(store.Board(5, week ? std::optional<std::int64_t>(0) : std::nullopt, limit, rows), StoreStatus::Ok);
    std::vector<std::string> names;
    for (const BoardRow& row : rows) names.push_back(row.name);
    return names;
  }

  ScratchFolder scratch_{"qx_cache"};
  const fs::path& folder_ = scratch_.path();
};

TEST_F(BoardCacheTest, ThisInstancesRunsShowAtOnceOthersOnceTheRowsAreNoLongerFresh) {
  constexpr int kFreshMs = 300;
  auto cached = WithBoardCache(OpenStore(), kFreshMs);
  auto other = OpenStore();  // another instance on the same database
  ASSERT_NE(cached, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(Names(*cached).empty());

  Add(*cached, "Ann", 500);
  EXPECT_EQ(Names(*cached), std::vector<std::string>{"Ann"});
  EXPECT_EQ(Names(*cached, true), std::vector<std::string>{"Ann"});

  const auto written = std::chrono::steady_clock::now();
  Add(*other, "Bob", 900);
  // Kept: the rows read are fresh, and this instance changed nothing.
  const std::vector<std::string> soon = Names(*cached);
  if (std::chrono::steady_clock::now() - written < std::chrono::milliseconds(kFreshMs)) {
    EXPECT_EQ(soon, std::vector<std::string>{"Ann"});
  }
  // Each board, period and limit is kept apart: one not read yet is read.
  EXPECT_EQ(Names(*cached, false, 1), std::vector<std::string>{"Bob"});

  std::this_thread::sleep_for(std::chrono::milliseconds(kFreshMs + 50));
  // The first request after reads afresh (another would be given the rows
  // before while it reads); the next sees what it read.
  Names(*cached);
  EXPECT_EQ(Names(*cached), (std::vector<std::string>{"Bob", "Ann"}));

  // A run stored here shows at once, whatever is kept.
  Add(*cached, "Cid", 700);
  EXPECT_EQ(Names(*cached), (std::vector<std::string>{"Bob", "Cid", "Ann"}));
  EXPECT_EQ(Names(*cached, true), (std::vector<std::string>{"Bob", "Cid", "Ann"}));
}

TEST_F(BoardCacheTest, ManyReadersAfterAWriteAllSeeIt) {
  auto cached = WithBoardCache(OpenStore(), 60000);
  ASSERT_NE(cached, nullptr);
  Add(*cached, "Ann", 500);
  EXPECT_EQ(Names(*cached).size(), 1u);
  for (int round = 0; round < 5; ++round) {
    Add(*cached, "P" + std::to_string(round), 1000 + round);
    std::vector<std::thread> readers;
    std::vector<std::vector<std::string>> seen(16);
    for (auto& names : seen) readers.emplace_back([&] { names = Names(*cached); });
    for (auto& reader : readers) reader.join();
    for (const auto& names : seen) {
      ASSERT_EQ(names.size(), static_cast<std::size_t>(round + 2));
      EXPECT_EQ(names.front(), "P" + std::to_string(round));
    }
  }
}

TEST_F(BoardCacheTest, NoneWithoutAFreshTime) {
  auto store = OpenStore();
  BoardStore* raw = store.get();
  EXPECT_EQ(WithBoardCache(std::move(store), 0).get(), raw);
  EXPECT_EQ(WithBoardCache(nullptr, 1000), nullptr);
}

}  // namespace
