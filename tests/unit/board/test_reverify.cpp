// --reverify: every stored run replayed again; those whose games differ
// from what was stored are named, with what they prove now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/server/api.h"
#include "board/server/reverify.h"
#include "frontends/common/recording/sha256.h"
#include "platform/host.h"
#include "tests/unit/board/fake_store.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// A store that hands --reverify the runs it is given.
class StoredRuns : public FakeStore {
 public:
  // Hands the runs over in the order they were put in and stops at the first false from the
  // callback; a pass stopped that way is still Ok. With the flag set it answers Unavailable before
  // the callback has seen a run.
  StoreStatus ForEachRun(const std::function<bool(const StoredRun&)>& each) override {
    if (unavailable) return StoreStatus::Unavailable;
    for (const StoredRun& run : stored) {
      if (!each(run)) break;
    }
    return StoreStatus::Ok;
  }
  std::vector<StoredRun> stored;
};

// Read in binary, because the stored hash is taken over these bytes exactly.
std::string Demo() {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/data/recordings/demo.rec", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class BoardReverifyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(top_.empty());
    VerifierSetup setup;
    setup.program = QX_BOARD_BINARY;
    setup.arguments = {"--verify-child"};
    setup.picture = std::string(QX_SOURCE_DIR) + "/assets/Tazels.efx";
    setup.scratchRoot = top_.string();
    setup.limits.workers = 2;
    setup.limits.queue = 1;  // fewer than the runs: the rest wait their turn
    pool_ = std::make_unique<VerifierPool>(setup);
    std::string error;
    // The skip leaves the test body out, but TearDown still runs and drops the pool that did not
    // start.
    if (!pool_->Start(error)) GTEST_SKIP() << "the verifiers cannot start here: " << error;
  }
  void TearDown() override { pool_.reset(); }
  // demo.rec as stored, with what it proves (a game of difficulty 3, 436,
  // level 1, as --verify says).
  StoredRun DemoRun(const std::string& comment) {
    // What is verified is the demo without the comment, and what is stored has the comment added.
    // The added line changes the bytes, and so the hash, but not the game that is played.
    const Verification now = pool_->VerifyNow(Demo(), "demo.rec");
    EXPECT_EQ(now.outcome, Verification::Outcome::Proven) << now.line;
    StoredRun run;
    run.recording = Demo() + comment;
    run.sha256 = Sha256Hex(run.recording);
    run.games = GamesToStore(now, "");
    return run;
  }

  // The order counts: top_ refers to the path inside scratch_, and the pool, declared last, is
  // also destroyed before the folder its verifiers were given.
  ScratchFolder scratch_{"qx-reverify-test"};
  const fs::path& top_ = scratch_.path();
  std::unique_ptr<VerifierPool> pool_;
};

TEST_F(BoardReverifyTest, OnlyTheRunsThatProveOtherwiseAreListed) {
  StoredRuns store;
  // Six different comments give six different hashes, so each copy can be looked for in the report
  // by its own.
  for (int i = 0; i < 6; ++i) store.stored.push_back(DemoRun("# copy " + std::to_string(i) + "\n"));
  ASSERT_EQ(store.stored[0].games.size(), 1u);
  EXPECT_EQ(store.stored[0].games[0].score, 436);
  store.stored[2].games[0].score = 437;
  // One tick too many with the score left right. The check below asks only that the run is named,
  // since one tick need not show in a time printed to hundredths.
  store.stored[4].games[0].playTicks += 1;
  StoredRun broken;
  broken.recording = "quandelmorix recording 2\nnot a line\n";
  broken.sha256 = Sha256Hex(broken.recording);
  broken.games = store.stored[0].games;
  store.stored.push_back(broken);

  std::ostringstream out;
  std::string error;
  EXPECT_EQ(Reverify(store, *pool_, out, error), 1) << error;
  const std::string text = out.str();
  EXPECT_NE(text.find(store.stored[2].sha256 + ": stored game 1: difficulty 3, 437, level 1, 0:06.12 now game 1: "
                                               "difficulty 3, 436, level 1, 0:06.12\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(store.stored[4].sha256 + ": stored "), std::string::npos) << text;
  EXPECT_NE(text.find(broken.sha256 + ": stored game 1: difficulty 3, 436, level 1, 0:06.12 now refused: "),
            std::string::npos)
      << text;
  // A run that proves the same again must not be mentioned at all, so its hash is sought in the
  // whole output.
  for (int same : {0, 1, 3, 5}) EXPECT_EQ(text.find(store.stored[same].sha256), std::string::npos) << text;
  // Seven are the six copies and the broken one; the three changed are those at 2, 4 and 6.
  EXPECT_NE(text.find("reverified 7 recordings: 3 changed\n"), std::string::npos) << text;
}

TEST_F(BoardReverifyTest, NothingChangedIsStatus0AndAnUnavailableStoreIs2) {
  StoredRuns store;
  store.stored.push_back(DemoRun(""));
  std::ostringstream out;
  std::string error;
  EXPECT_EQ(Reverify(store, *pool_, out, error), 0) << error;
  EXPECT_EQ(out.str(), "reverified 1 recordings: 0 changed\n");
  store.unavailable = true;
  std::ostringstream none;
  EXPECT_EQ(Reverify(store, *pool_, none, error), 2);
  EXPECT_NE(error.find("unavailable"), std::string::npos) << error;
}

}  // namespace
