// The board's store on a real SQLite file in a scratch folder and on a
// real PostgreSQL database of each test's own in the tests' cluster: the
// same cases on both, then what only one of them can show (a full disk
// and a read-only file on SQLite in a mount namespace of the test's own;
// a lost connection and read-only transactions on PostgreSQL).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "board/store/store.h"
#include "frontends/common/recording/sha256.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// ---- What the tests store and what they expect back ----

ProvenGame Game(int index, int difficulty, double score, const std::string& name, double level = 1,
                std::int64_t ticks = 1000) {
  ProvenGame game;
  game.gameIndex = index;
  game.difficulty = difficulty;
  game.score = score;
  game.level = level;
  game.playTicks = ticks;
  game.name = name;
  return game;
}

// The hash is taken from the bytes, so two runs made from the same bytes are the same run to the
// store, whatever their games say. runDigest is left as it is by default; a test about copies
// spelled otherwise sets it itself.
NewRun MakeRun(const std::string& bytes, std::int64_t submittedMs, std::vector<ProvenGame> games, bool live = false) {
  NewRun run;
  run.sha256 = Sha256Hex(bytes);
  run.recording = bytes;
  run.formatVersion = 2;
  run.build = "quandelmorix-board 0.1.0";
  run.source = "api";
  run.submittedMs = submittedMs;
  run.live = live;
  run.games = std::move(games);
  return run;
}

// The Show functions turn values into text so that a failed comparison prints both sides. Scores
// are written with the stream's usual six significant digits: two that differ only beyond those
// would compare equal, so the tests should keep to scores of six digits or fewer.
std::string Show(const ProvenGame& game) {
  std::ostringstream out;
  out << game.gameIndex << " d" << game.difficulty << " " << game.score << " l" << game.level << " t"
      << game.playTicks << " '" << game.name << "'";
  return out.str();
}
std::vector<std::string> Show(const std::vector<ProvenGame>& games) {
  std::vector<std::string> shown;
  for (const ProvenGame& game : games) shown.push_back(Show(game));
  return shown;
}
std::vector<std::string> Show(const std::vector<Standing>& standings) {
  std::vector<std::string> shown;
  for (const Standing& standing : standings) {
    // Rank 0 stands for a game that is not ranked. "best" is said of the game that is its name's
    // row on the board, so "0 rank 1" without it is a game whose name is first by another game.
    shown.push_back(std::to_string(standing.gameIndex) + " rank " + std::to_string(standing.rank) +
                    (standing.best ? " best" : ""));
  }
  return shown;
}
// A board row as the tests compare it: rank, name, score, time, recording.
std::string Show(const BoardRow& row) {
  // Level, play time and the live mark are left out, so a test that cares for them has to look at
  // the row itself.
  std::ostringstream out;
  out << row.rank << " '" << row.name << "' " << row.score << " @" << row.submittedMs << " "
      << row.sha256.substr(0, 8);
  return out.str();
}
std::vector<std::string> Show(const std::vector<BoardRow>& rows) {
  std::vector<std::string> shown;
  for (const BoardRow& row : rows) shown.push_back(Show(row));
  return shown;
}

// The board as it must be, worked out from every run stored, in the order
// stored: one row a name, its best game (a tie to the earlier submission,
// then the run stored first, then the earlier game), best first.
std::vector<std::string> ExpectedBoard(const std::vector<NewRun>& stored, int difficulty,
                                       std::optional<std::int64_t> sinceMs = std::nullopt, int limit = 1000) {
  struct Entry {
    double score;
    std::int64_t ms;
    std::size_t order;
    int index;
    std::string sha, name;
  };
  const auto before = [](const Entry& a, const Entry& b) {
    // The score is negated so that the higher one sorts first while the rest sort upwards: 700 at
    // 1500 comes before 700 at 2000, and both before 650 at any time. The order stored and the
    // game's index make the order total, so there is one right answer for the store to match.
    return std::make_tuple(-a.score, a.ms, a.order, a.index) < std::make_tuple(-b.score, b.ms, b.order, b.index);
  };
  std::map<std::string, Entry> best;
  for (std::size_t order = 0; order < stored.size(); ++order) {
    const NewRun& run = stored[order];
    // The start itself is included: with a start of 1000000 a run of 1000000 counts and one of
    // 999999 does not.
    if (sinceMs && run.submittedMs < *sinceMs) continue;
    for (const ProvenGame& game : run.games) {
      // This takes whichever difficulty it is asked for and does not know that 1 and 2 are never
      // ranked. The tests therefore expect an empty board for those and use this function for 3 to
      // 5.
      if (game.difficulty != difficulty || game.name.empty()) continue;
      const Entry entry{game.score, run.submittedMs, order, game.gameIndex, run.sha256, game.name};
      auto it = best.find(game.name);
      // The comparison is strict, so a game that comes no earlier in the order leaves the name's
      // present one in place.
      if (it == best.end() || before(entry, it->second)) best[game.name] = entry;
    }
  }
  std::vector<Entry> entries;
  for (const auto& [name, entry] : best) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(), before);
  std::vector<std::string> rows;
  for (const Entry& entry : entries) {
    // The limit is applied after sorting, so it cuts off the lowest rows and leaves the ranks of
    // the others as they were.
    if (static_cast<int>(rows.size()) == limit) break;
    BoardRow row;
    row.rank = static_cast<int>(rows.size()) + 1;
    row.name = entry.name;
    row.score = entry.score;
    row.submittedMs = entry.ms;
    row.sha256 = entry.sha;
    rows.push_back(Show(row));
  }
  return rows;
}

// ---- PostgreSQL: a database of the test's own in the tests' cluster ----

std::string ClusterUri() {
  // Only the first line is read. A missing file leaves the string empty, which PostgresDatabase
  // takes to mean that there is no cluster.
  std::ifstream in(QX_POSTGRES_URL_FILE);
  std::string uri;
  std::getline(in, uri);
  return uri;
}

// With the variable set to exactly 1, a missing cluster fails the PostgreSQL tests; otherwise they
// are skipped.
bool PostgresRequired() {
  const char* required = std::getenv("QX_REQUIRE_POSTGRES");
  return required != nullptr && std::string(required) == "1";
}

// The cluster's URI with another database in it.
std::string WithDatabase(const std::string& uri, const std::string& db) {
  const std::size_t path = uri.find('/', uri.find("://") + 3);
  const std::size_t query = uri.find('?', path);
  return uri.substr(0, path) + "/" + db + (query == std::string::npos ? "" : uri.substr(query));
}

// A connection of the test's own, beside the store's, for what only the
// test does (making databases, turning them read-only, ending the
// store's connections).
class Admin {
 public:
  Admin(const std::string& uri, const std::string& db) {
    // The keyword is given twice on purpose. With the last argument 1, libpq expands the first
    // dbname as a URI, and the second, coming later, replaces the database named in it.
    const char* keywords[] = {"dbname", "dbname", nullptr};
    const char* values[] = {uri.c_str(), db.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
  }
  // libpq wants PQfinish even for a connection that failed, so it does not depend on ok().
  ~Admin() { PQfinish(conn_); }
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  std::string error() const { return PQerrorMessage(conn_); }

  // `sql` with its parameters; the first value of its first row, or "ERROR ..." when it failed.
  std::string Exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    // These point into the strings of params, which outlive the call. They go over as text ended
    // by a NUL, so a parameter cannot hold one.
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    // No types are given, so the server works them out from the statement. PQexecParams takes a
    // single statement, not several joined by semicolons.
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    std::string answer;
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
      answer = std::string("ERROR ") + PQresultErrorMessage(result);
    } else if (PQntuples(result) > 0) {
      // The value is copied here because it belongs to the result, which is cleared below. A
      // command that returns no rows leaves the answer empty, and that is what the ALTER DATABASE
      // checks compare with.
      answer = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return answer;
  }
  // A database name of the test's own, quoted for the statements that
  // take a name and no parameter.
  std::string Identifier(const std::string& name) {
    // The quoted name is libpq's memory and goes back through PQfreemem; it is null when the name
    // could not be quoted.
    char* quoted = PQescapeIdentifier(conn_, name.c_str(), name.size());
    std::string text = quoted != nullptr ? quoted : "";
    PQfreemem(quoted);
    return text;
  }

 private:
  PGconn* conn_ = nullptr;
};

class PostgresDatabase {
 public:
  // Empty uri() with `why` when there is no cluster or no database.
  explicit PostgresDatabase(std::string& why) {
    cluster_ = ClusterUri();
    if (cluster_.empty()) {
      why = std::string("no PostgreSQL cluster (") + QX_POSTGRES_URL_FILE + " is missing)";
      return;
    }
    // The process id keeps test processes running side by side apart, and the counter does so for
    // several databases within one process.
    static std::atomic<int> made{0};
    name_ = "qx_store_" + std::to_string(getpid()) + "_" + std::to_string(made++);
    // The work is done from the postgres database, since a database cannot be dropped over a
    // connection to itself.
    Admin admin(cluster_, "postgres");
    if (!admin.ok()) {
      why = "cannot reach the cluster: " + admin.error();
      return;
    }
    const std::string answer = admin.Exec("CREATE DATABASE " + admin.Identifier(name_));
    if (answer.rfind("ERROR", 0) == 0) {
      why = answer;
      return;
    }
    // Set last, once the database exists: an empty uri_ is how callers see a failure and how the
    // destructor knows there is nothing to drop.
    uri_ = WithDatabase(cluster_, name_);
  }
  ~PostgresDatabase() {
    if (uri_.empty()) return;
    Admin admin(cluster_, "postgres");
    // FORCE ends connections that are still open, which would otherwise make the drop fail and
    // leave the database in the cluster.
    admin.Exec("DROP DATABASE IF EXISTS " + admin.Identifier(name_) + " WITH (FORCE)");
  }
  const std::string& uri() const { return uri_; }
  const std::string& name() const { return name_; }
  const std::string& cluster() const { return cluster_; }

 private:
  std::string cluster_, name_, uri_;
};

// ---- Both databases ----

enum class Database { Sqlite, Postgres };

// Runs each case once on a fresh SQLite file and once on a fresh PostgreSQL database. SetUp only
// settles where_, the path or URI that OpenBoardStore takes; the test opens the store itself, as
// often as it needs instances. The database is dropped with the fixture, after the stores local to
// the test have closed.
class BoardStoreTest : public testing::TestWithParam<Database> {
 protected:
  void SetUp() override {
    if (GetParam() == Database::Sqlite) {
      where_ = (folder_.path() / "board.db").string();
      return;
    }
    std::string why;
    postgres_ = std::make_unique<PostgresDatabase>(why);
    if (postgres_->uri().empty()) {
      // Both ways out leave SetUp at once and keep the test body from running with an empty
      // where_.
      if (PostgresRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    where_ = postgres_->uri();
  }

  // Another instance on the same database.
  std::unique_ptr<BoardStore> Open() {
    std::string error;
    std::unique_ptr<BoardStore> store = OpenBoardStore(where_, error);
    // ASSERT cannot be used in a function that returns a value, so the tests check the pointer
    // again before they use it.
    EXPECT_NE(store, nullptr) << error;
    return store;
  }

  // At most 100 rows unless told otherwise, while ExpectedBoard goes to 1000. A test with more
  // than 100 names has to give both the same limit.
  std::vector<BoardRow> Board(BoardStore& store, int difficulty, std::optional<std::int64_t> sinceMs = std::nullopt,
                              int limit = 100) {
    std::vector<BoardRow> rows;
    EXPECT_EQ(store.Board(difficulty, sinceMs, limit, rows), StoreStatus::Ok);
    return rows;
  }

  // Stores `run`; its standings.
  std::vector<Standing> Add(BoardStore& store, const NewRun& run, bool expectAdded = true) {
    // Starts as the opposite of what is expected, so a store that never sets it fails the check.
    bool added = !expectAdded;
    std::vector<ProvenGame> games;
    std::vector<Standing> standings;
    EXPECT_EQ(store.AddRun(run, added, games, standings), StoreStatus::Ok);
    EXPECT_EQ(added, expectAdded) << run.recording;
    return standings;
  }

  std::vector<StoredRun> AllRuns(BoardStore& store) {
    std::vector<StoredRun> runs;
    // Returning true each time asks for all the runs. They are copied, as the reference is only
    // used during the callback.
    EXPECT_EQ(store.ForEachRun([&](const StoredRun& run) {
      runs.push_back(run);
      return true;
    }),
              StoreStatus::Ok);
    return runs;
  }

  ScratchFolder folder_{"qx_store"};
  std::unique_ptr<PostgresDatabase> postgres_;
  std::string where_;
};

TEST_P(BoardStoreTest, TheSameBytesTwiceAreOneRun) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  // The second game has no name, so it is stored and handed back but has rank 0 and no row.
  const NewRun first = MakeRun("recording A\n", 1000, {Game(0, 3, 400, "Ann"), Game(1, 4, 100, "")});
  bool added = false;
  std::vector<ProvenGame> games;
  std::vector<Standing> standings;
  ASSERT_EQ(store->AddRun(first, added, games, standings), StoreStatus::Ok);
  EXPECT_TRUE(added);
  EXPECT_EQ(Show(games), Show(first.games));
  EXPECT_EQ(Show(standings), (std::vector<std::string>{"0 rank 1 best", "1 rank 0"}));

  // The same bytes sent again, under another name and later: the first
  // submission's games stand, nothing is added.
  NewRun again = MakeRun("recording A\n", 5000, {Game(0, 3, 400, "Bob"), Game(1, 4, 100, "Bob")}, true);
  again.source = "page";
  ASSERT_EQ(store->AddRun(again, added, games, standings), StoreStatus::Ok);
  EXPECT_FALSE(added);
  EXPECT_EQ(Show(games), Show(first.games));
  EXPECT_EQ(Show(standings), (std::vector<std::string>{"0 rank 1 best", "1 rank 0"}));

  const std::vector<BoardRow> rows = Board(*store, 3);
  EXPECT_EQ(Show(rows), ExpectedBoard({first}, 3));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].live);
  EXPECT_TRUE(Board(*store, 4).empty());
  const std::vector<StoredRun> runs = AllRuns(*store);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Show(runs[0].games), Show(first.games));
  std::int64_t count = -1;
  ASSERT_EQ(store->RunsByName("Bob", 0, count), StoreStatus::Ok);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(store->RunsByName("Ann", 0, count), StoreStatus::Ok);
  EXPECT_EQ(count, 1);
}

TEST_P(BoardStoreTest, ACopyOfARunSpelledOtherwiseIsThatRun) {
  // Someone else's recording with a comment added replays the same run:
  // it is the run stored before, its first names stand, and it is not
  // stored a second time.
  auto store = Open();
  ASSERT_NE(store, nullptr);
  NewRun first = MakeRun("recording A\n", 1000, {Game(0, 5, 900, "Ann")});
  // The digest is what ties the two together: the bytes and so the hashes differ, and this value,
  // equal in both, makes the second a copy of the first.
  first.runDigest = std::string(64, 'a');
  bool added = false;
  std::vector<ProvenGame> games;
  std::vector<Standing> standings;
  ASSERT_EQ(store->AddRun(first, added, games, standings), StoreStatus::Ok);
  ASSERT_TRUE(added);
  NewRun copy = MakeRun("recording A\n# mine now\n", 2000, {Game(0, 5, 900, "Mallory")});
  copy.runDigest = first.runDigest;
  std::string stored;
  // The extra argument receives the hash of the run that was kept, which here is not the hash of
  // the bytes sent.
  ASSERT_EQ(store->AddRun(copy, added, games, standings, stored), StoreStatus::Ok);
  EXPECT_FALSE(added);
  EXPECT_EQ(stored, first.sha256);
  EXPECT_EQ(Show(games), Show(first.games));
  EXPECT_EQ(Show(Board(*store, 5)), ExpectedBoard({first}, 5));
  std::optional<std::string> bytes;
  ASSERT_EQ(store->Recording(copy.sha256, bytes), StoreStatus::Ok);
  // The copy's own hash leads to no recording; the bytes are kept only under the first run's hash.
  EXPECT_FALSE(bytes.has_value());
  EXPECT_EQ(AllRuns(*store).size(), 1u);
}

TEST_P(BoardStoreTest, OneRowANameBestFirstATieToTheEarlier) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  struct Case {
    NewRun run;
    std::vector<std::string> standings;  // as the board stands once it is stored
  };
  // Standings are taken right after each run is stored, so the order of the list matters: Ann's
  // 500 is first while she is alone. A game's rank is that of its name's row even when another
  // game holds the row, as with Bob's second 700: rank 2 without "best", since his earlier 700
  // stays.
  const std::vector<Case> cases = {
      {MakeRun("a", 1000, {Game(0, 3, 500, "Ann", 4, 111)}), {"0 rank 1 best"}},
      {MakeRun("b", 2000, {Game(0, 3, 700, "Bob")}), {"0 rank 1 best"}},
      // Bob's score, earlier: above him.
      {MakeRun("c", 1500, {Game(0, 3, 700, "Cid")}), {"0 rank 1 best"}},
      {MakeRun("d", 3000, {Game(0, 3, 650, "Ann", 7, 222), Game(1, 4, 300, "Ann")}), {"0 rank 3 best", "1 rank 1 best"}},
      // Bob's score again, later: below him, and Bob's best stays his first.
      {MakeRun("e", 4000, {Game(0, 3, 700, "Dee"), Game(1, 3, 700, "Bob")}), {"0 rank 3 best", "1 rank 2"}},
      // Not ranked: no name, or a difficulty that never scores.
      {MakeRun("f", 500, {Game(0, 2, 9999, "Eve"), Game(1, 5, 9999, ""), Game(2, 1, 9999, "Eve")}),
       {"0 rank 0", "1 rank 0", "2 rank 0"}},
  };
  std::vector<NewRun> stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.recording);
    EXPECT_EQ(Show(Add(*store, c.run)), c.standings);
    stored.push_back(c.run);
  }
  // Written out by hand rather than taken from ExpectedBoard, so that the helper's own order is
  // not the only witness. The first three tie at 700 and stand by time: 1500, 2000, 4000.
  EXPECT_EQ(Show(Board(*store, 3)), (std::vector<std::string>{"1 'Cid' 700 @1500 " + stored[2].sha256.substr(0, 8),
                                                               "2 'Bob' 700 @2000 " + stored[1].sha256.substr(0, 8),
                                                               "3 'Dee' 700 @4000 " + stored[4].sha256.substr(0, 8),
                                                               "4 'Ann' 650 @3000 " + stored[3].sha256.substr(0, 8)}));
  EXPECT_EQ(Show(Board(*store, 4)), ExpectedBoard(stored, 4));
  EXPECT_EQ(Show(Board(*store, 3, std::nullopt, 2)), ExpectedBoard(stored, 3, std::nullopt, 2));
  for (int difficulty : {1, 2, 5}) EXPECT_TRUE(Board(*store, difficulty).empty()) << difficulty;

  // A row has its game's level, time and live mark.
  const BoardRow ann = Board(*store, 3).back();
  EXPECT_EQ(ann.level, 7);
  EXPECT_EQ(ann.playTicks, 222);
  EXPECT_FALSE(ann.live);

  // Standings of a run sent again are the board's now.
  EXPECT_EQ(Show(Add(*store, cases[0].run, false)), (std::vector<std::string>{"0 rank 4"}));
}

TEST_P(BoardStoreTest, ABetterGameReplacesTheNameBestAWorseOneDoesNot) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  std::vector<NewRun> stored;
  // The run is noted before it is stored, so a board compared afterwards is worked out with it
  // included.
  const auto add = [&](const NewRun& run) {
    stored.push_back(run);
    return Show(Add(*store, run));
  };
  const auto bests = [&](int difficulty) { return Show(Board(*store, difficulty)); };
  EXPECT_EQ(add(MakeRun("first", 1000, {Game(0, 3, 500, "Ann")}, true)), (std::vector<std::string>{"0 rank 1 best"}));
  EXPECT_EQ(add(MakeRun("worse", 2000, {Game(0, 3, 400, "Ann")})), (std::vector<std::string>{"0 rank 1"}));
  // An equal score does not take the row: the earlier submission keeps it, here the one at 1000.
  EXPECT_EQ(add(MakeRun("equal later", 3000, {Game(0, 3, 500, "Ann")})), (std::vector<std::string>{"0 rank 1"}));
  EXPECT_EQ(bests(3), ExpectedBoard(stored, 3));
  ASSERT_EQ(Board(*store, 3).size(), 1u);
  EXPECT_EQ(Board(*store, 3)[0].sha256, stored[0].sha256);
  // The live mark is that of the run behind the row. It is true for the first run and turns false
  // below, when a better game from a run not marked live takes the row.
  EXPECT_TRUE(Board(*store, 3)[0].live);

  EXPECT_EQ(add(MakeRun("better", 4000, {Game(0, 3, 600, "Ann")})), (std::vector<std::string>{"0 rank 1 best"}));
  EXPECT_EQ(Board(*store, 3)[0].sha256, stored[3].sha256);
  EXPECT_FALSE(Board(*store, 3)[0].live);
  // Two of the name's games in one run: the better of them.
  EXPECT_EQ(add(MakeRun("two", 5000, {Game(0, 3, 700, "Ann"), Game(1, 3, 800, "Ann"), Game(2, 3, 750, "Ann")})),
            (std::vector<std::string>{"0 rank 1", "1 rank 1 best", "2 rank 1"}));
  // Another difficulty is another board.
  EXPECT_EQ(add(MakeRun("elsewhere", 6000, {Game(0, 5, 100, "Ann")})), (std::vector<std::string>{"0 rank 1 best"}));
  EXPECT_EQ(bests(3), ExpectedBoard(stored, 3));
  EXPECT_EQ(bests(5), ExpectedBoard(stored, 5));
  EXPECT_EQ(Board(*store, 3)[0].score, 800);
}

TEST_P(BoardStoreTest, TheWeekCountsOnlyGamesSubmittedSinceItsStart) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::int64_t since = 1'000'000;
  // Ann's 900 and Dee's 800 come before the start, the second by one millisecond. Dee is therefore
  // missing from the week, and Ann stands in it with her 300, though the board of all time shows
  // her 900.
  const std::vector<NewRun> stored = {
      MakeRun("old best", since - 500'000, {Game(0, 3, 900, "Ann")}),
      MakeRun("the day before", since - 1, {Game(0, 3, 800, "Dee")}),
      MakeRun("at the start", since, {Game(0, 3, 100, "Cid")}),
      MakeRun("recent", since + 10, {Game(0, 3, 300, "Ann"), Game(1, 4, 50, "Ann")}),
      MakeRun("recent best", since + 20, {Game(0, 3, 500, "Bob")}),
      MakeRun("recent worse", since + 30, {Game(0, 3, 200, "Bob")}),
  };
  for (const NewRun& run : stored) Add(*store, run);
  EXPECT_EQ(Show(Board(*store, 3, since)), ExpectedBoard(stored, 3, since));
  EXPECT_EQ(Board(*store, 3, since).size(), 3u);  // Bob, Ann's recent game, Cid
  EXPECT_EQ(Show(Board(*store, 3)), ExpectedBoard(stored, 3));
  EXPECT_EQ(Show(Board(*store, 3, since, 1)), ExpectedBoard(stored, 3, since, 1));
  EXPECT_EQ(Show(Board(*store, 4, since)), ExpectedBoard(stored, 4, since));
  // One millisecond after the last run there is nothing left to show.
  EXPECT_TRUE(Board(*store, 3, since + 31).empty());

  // The runs with a ranked game for a name since a time.
  std::int64_t count = -1;
  // The run has two ranked games for Ann and still counts once; from time 0 the old best makes it
  // two runs.
  ASSERT_EQ(store->RunsByName("Ann", since, count), StoreStatus::Ok);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(store->RunsByName("Ann", 0, count), StoreStatus::Ok);
  EXPECT_EQ(count, 2);
  // The start is included here as on the board: Bob's runs at 20 and at 30 after the start both
  // count.
  ASSERT_EQ(store->RunsByName("Bob", since + 20, count), StoreStatus::Ok);
  EXPECT_EQ(count, 2);
}

TEST_P(BoardStoreTest, RunsByNameCountsOnlyRankedGames) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  for (int difficulty = 1; difficulty <= 5; ++difficulty) {
    // The same name at all five difficulties, a run each; the games at 1 and 2 are stored but add
    // nothing to the count.
    Add(*store, MakeRun("named " + std::to_string(difficulty), 100, {Game(0, difficulty, 10, "Ann")}));
  }
  Add(*store, MakeRun("two games", 100, {Game(0, 3, 10, "Ann"), Game(1, 4, 10, "Ann")}));
  std::int64_t count = -1;
  ASSERT_EQ(store->RunsByName("Ann", 0, count), StoreStatus::Ok);
  EXPECT_EQ(count, 4);  // difficulties 3, 4, 5 and the run of two games
  // Names are compared as they are written, so a small letter makes another name.
  ASSERT_EQ(store->RunsByName("ann", 0, count), StoreStatus::Ok);
  EXPECT_EQ(count, 0);
}

TEST_P(BoardStoreTest, StringsAreStoredAndReadBackAsGiven) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  // Quotes, comment marks, placeholders and text outside ASCII: each would break or change a
  // statement that had the name pasted into it instead of passed as a value.
  const std::vector<std::string> names = {
      "O'Brien", "\"quoted\"", "'; DROP TABLE games; --", "Robert'); DROP TABLE best;--", "back\\slash",
      "Zoë ☃ 名前 🎮", "$1 ?1 :name @x", "%s %n"};
  // Every byte but NUL in the recording too, which is stored as bytes.
  std::string bytes = "line one\n'; DROP TABLE recordings; --\r\n\\x00 \"\n";
  for (int byte = 1; byte < 256; ++byte) bytes += static_cast<char>(byte);
  // The length is given because a plain literal would end at the NUL: 10 characters, the NUL and 7
  // more are 18.
  bytes += std::string("with a NUL\0 inside", 18);
  std::vector<ProvenGame> games;
  // The scores rise with the index, 100, 101 and so on, so that the board must list the names
  // exactly backwards.
  for (std::size_t i = 0; i < names.size(); ++i) games.push_back(Game(static_cast<int>(i), 3, 100.0 + i, names[i]));
  NewRun run = MakeRun(bytes, 1000, games);
  run.source = "'; DROP TABLE submissions; --";
  run.build = "build 'quoted' \"twice\"";
  Add(*store, run);

  std::vector<std::string> onBoard;
  for (const BoardRow& row : Board(*store, 3)) onBoard.push_back(row.name);
  std::vector<std::string> expected(names.rbegin(), names.rend());  // best first
  EXPECT_EQ(onBoard, expected);
  std::optional<std::string> recording;
  ASSERT_EQ(store->Recording(run.sha256, recording), StoreStatus::Ok);
  ASSERT_TRUE(recording.has_value());
  EXPECT_EQ(*recording, bytes);
  const std::vector<StoredRun> runs = AllRuns(*store);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].recording, bytes);
  EXPECT_EQ(runs[0].build, run.build);
  EXPECT_EQ(Show(runs[0].games), Show(games));
  for (const std::string& name : names) {
    std::int64_t count = -1;
    ASSERT_EQ(store->RunsByName(name, 0, count), StoreStatus::Ok);
    EXPECT_EQ(count, 1) << name;
  }
  // Every table still there.
  Add(*store, MakeRun("after", 2000, {Game(0, 3, 1, "x")}));
  EXPECT_EQ(Board(*store, 3).size(), names.size() + 1);
  // A hash that was never stored is no error: the status is Ok and the recording has no value.
  ASSERT_EQ(store->Recording(Sha256Hex("none such"), recording), StoreStatus::Ok);
  EXPECT_FALSE(recording.has_value());
}

// Two instances on one database (two SQLite connections to the file, two
// PostgreSQL pools), each with threads storing the same run and runs of
// their own for the same names at once.
TEST_P(BoardStoreTest, TwoInstancesStoringAtOnceKeepOneRowEachAndTheRightBest) {
  std::unique_ptr<BoardStore> stores[2] = {Open(), Open()};
  ASSERT_NE(stores[0], nullptr);
  ASSERT_NE(stores[1], nullptr);
  constexpr int kThreads = 8, kRuns = 25;
  // All the threads send this one run. Its names are also used by their own runs, so it competes
  // for the same rows.
  const NewRun shared = MakeRun("everyone's", 5000, {Game(0, 3, 640, "P0"), Game(1, 4, 640, "P1")});
  std::vector<std::vector<NewRun>> own(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRuns; ++i) {
      // Few names and scores, so that ties and replacements abound.
      const std::string name = "P" + std::to_string((t + i) % 5);
      // Five names, thirteen times and nine scores are shared by 200 runs. Thread 2 at run 3, for
      // example, has the name P0, time 1000 + 17 % 13 = 1004, difficulty 3 and score 100 * (21 %
      // 9) = 300. The text with both numbers keeps the bytes, and so the hashes, different.
      own[t].push_back(MakeRun("thread " + std::to_string(t) + " run " + std::to_string(i), 1000 + (t * 7 + i) % 13,
                           {Game(0, 3 + i % 3, 100.0 * ((t * 3 + i * 5) % 9), name), Game(1, 3, 50, name)}));
    }
  }
  std::atomic<int> sharedAdded{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads use the first instance and odd ones the second, so there is contention within
      // each instance and between the two.
      BoardStore& store = *stores[t % 2];
      for (int i = 0; i < kRuns; ++i) {
        bool added = false;
        std::vector<ProvenGame> games;
        std::vector<Standing> standings;
        // Halfway, at run 12, each of the eight threads sends the shared run. One of them is to be
        // told that it was added; the others must get the same games back without an error.
        if (i == kRuns / 2) {
          if (store.AddRun(shared, added, games, standings) != StoreStatus::Ok) ++failures;
          if (added) ++sharedAdded;
          if (Show(games) != Show(shared.games)) ++failures;
        }
        // The bytes are this thread's alone, so a run not added is as much a failure as a bad
        // status.
        if (store.AddRun(own[t][i], added, games, standings) != StoreStatus::Ok || !added) ++failures;
      }
    });
  }
  // The counters and the boards are looked at after the join, when no thread is storing any more.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(sharedAdded, 1);

  // In the order they were stored, which only the store knows.
  std::map<std::string, NewRun> bySha = {{shared.sha256, shared}};
  for (const auto& runs : own) {
    for (const NewRun& run : runs) bySha[run.sha256] = run;
  }
  std::vector<NewRun> stored;
  // at() throws for a hash nobody sent, so a run that came out changed does not pass unnoticed.
  for (const StoredRun& run : AllRuns(*stores[0])) stored.push_back(bySha.at(run.sha256));
  for (int difficulty = 3; difficulty <= 5; ++difficulty) {
    EXPECT_EQ(Show(Board(*stores[0], difficulty)), ExpectedBoard(stored, difficulty)) << difficulty;
    EXPECT_EQ(Show(Board(*stores[1], difficulty)), ExpectedBoard(stored, difficulty)) << difficulty;
    EXPECT_EQ(Show(Board(*stores[1], difficulty, 1005)), ExpectedBoard(stored, difficulty, 1005)) << difficulty;
  }
  // 8 times 25 runs and the shared one are 201: none is lost and none is there twice.
  EXPECT_EQ(stored.size(), bySha.size());
}

TEST_P(BoardStoreTest, ManyRunsInBulkKeepTheBoardRight) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  std::vector<NewRun> stored;
  // Gives N7 a row before the bulk, so the bulk must weigh its games against what is already on
  // the board and not only against each other.
  const NewRun before = MakeRun("stored before", 10, {Game(0, 3, 450, "N7")});
  Add(*store, before);
  stored.push_back(before);
  std::vector<NewRun> bulk;
  for (int i = 0; i < 3000; ++i) {
    // Covers all five difficulties, 40 names and, every eleventh time, no name. Run 7 is
    // difficulty 3 for N7 with 10 * (259 % 61) = 150, which does not beat the 450 stored before.
    bulk.push_back(MakeRun("bulk " + std::to_string(i), 1000 + i % 400,
                       {Game(0, 1 + i % 5, 10.0 * ((i * 37) % 61), i % 11 == 0 ? "" : "N" + std::to_string(i % 40),
                             1 + i % 9, 1000 + i)},
                       i % 3 == 0));
  }
  // The same bytes again, already stored and twice in the bulk: once each.
  NewRun repeated = before;
  // The score is raised while the hash stays the same. Were the repeat taken, N7 would lead the
  // board with 999999.
  repeated.games[0].score = 999999;
  bulk.push_back(repeated);
  // Run 5 is of difficulty 1 and so on no board; if this repeat were stored, the count of runs
  // below would tell.
  bulk.push_back(bulk[5]);
  bulk.back().games[0].score = 999999;
  ASSERT_EQ(store->AddRunsInBulk(bulk), StoreStatus::Ok);
  // The two repeats at the end are left out of what is expected.
  stored.insert(stored.end(), bulk.begin(), bulk.end() - 2);
  for (int difficulty = 3; difficulty <= 5; ++difficulty) {
    EXPECT_EQ(Show(Board(*store, difficulty)), ExpectedBoard(stored, difficulty)) << difficulty;
    EXPECT_EQ(Show(Board(*store, difficulty, 1200)), ExpectedBoard(stored, difficulty, 1200)) << difficulty;
  }
  EXPECT_EQ(AllRuns(*store).size(), stored.size());
  std::optional<std::string> recording;
  ASSERT_EQ(store->Recording(bulk[2999].sha256, recording), StoreStatus::Ok);
  EXPECT_EQ(recording, bulk[2999].recording);
  // AddRun goes on from the bulk's best rows.
  const NewRun after = MakeRun("after the bulk", 5000, {Game(0, 3, 1000, "N1"), Game(1, 3, 10, "N2")});
  EXPECT_EQ(Show(Add(*store, after))[0], "0 rank 1 best");
  stored.push_back(after);
  EXPECT_EQ(Show(Board(*store, 3)), ExpectedBoard(stored, 3));
}

TEST_P(BoardStoreTest, TheSecretIsMadeOnceAndSharedByEveryInstance) {
  std::unique_ptr<BoardStore> stores[2] = {Open(), Open()};
  ASSERT_NE(stores[0], nullptr);
  ASSERT_NE(stores[1], nullptr);
  std::string secrets[2];
  // Both start as Unavailable, so an answer that was never written cannot pass for Ok.
  StoreStatus statuses[2] = {StoreStatus::Unavailable, StoreStatus::Unavailable};
  // Both ask first, at once.
  std::thread other([&] { statuses[1] = stores[1]->Secret(secrets[1]); });
  // Asked while the other thread may be asking too. Whichever instance makes the secret, both must
  // come away with that one.
  statuses[0] = stores[0]->Secret(secrets[0]);
  other.join();
  ASSERT_EQ(statuses[0], StoreStatus::Ok);
  ASSERT_EQ(statuses[1], StoreStatus::Ok);
  EXPECT_EQ(secrets[0], secrets[1]);
  EXPECT_EQ(secrets[0].size(), 64u);
  EXPECT_EQ(secrets[0].find_first_not_of("0123456789abcdef"), std::string::npos) << secrets[0];
  // With both instances closed, the secret read next can only come from the database.
  stores[0].reset();
  stores[1].reset();
  auto reopened = Open();
  ASSERT_NE(reopened, nullptr);
  std::string again;
  ASSERT_EQ(reopened->Secret(again), StoreStatus::Ok);
  EXPECT_EQ(again, secrets[0]);
  // Another board's secret is another one.
  std::unique_ptr<PostgresDatabase> otherDatabase;
  std::string otherWhere = (folder_.path() / "other.db").string();
  if (GetParam() == Database::Postgres) {
    std::string why;
    otherDatabase = std::make_unique<PostgresDatabase>(why);
    ASSERT_FALSE(otherDatabase->uri().empty()) << why;
    otherWhere = otherDatabase->uri();
  }
  std::string error;
  auto otherBoard = OpenBoardStore(otherWhere, error);
  ASSERT_NE(otherBoard, nullptr) << error;
  std::string otherSecret;
  ASSERT_EQ(otherBoard->Secret(otherSecret), StoreStatus::Ok);
  EXPECT_NE(otherSecret, secrets[0]);
}

TEST_P(BoardStoreTest, EverythingOutlivesReopeningInTheOrderStored) {
  std::vector<NewRun> stored;
  {
    auto store = Open();
    ASSERT_NE(store, nullptr);
    // More than one batch of ForEachRun's, stored out of the order of their hashes and times.
    for (int i = 0; i < 75; ++i) {
      // The times run backwards, 10000 down to 9926, and the hashes follow no order, so a store
      // that sorted by either would fail the comparison by index below.
      stored.push_back(MakeRun("run " + std::to_string(i), 10000 - i, {Game(0, 3, i, "R" + std::to_string(i % 7)),
                                                                    Game(1, 1 + i % 5, 2 * i, "")}));
      Add(*store, stored.back());
    }
  }
  auto store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Show(Board(*store, 3)), ExpectedBoard(stored, 3));
  // The runs are compared one by one with the list as it was filled, so both the contents and
  // their order have to have outlived the closing.
  const std::vector<StoredRun> runs = AllRuns(*store);
  ASSERT_EQ(runs.size(), stored.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].sha256, stored[i].sha256) << i;
    EXPECT_EQ(runs[i].recording, stored[i].recording) << i;
    EXPECT_EQ(runs[i].formatVersion, 2) << i;
    EXPECT_EQ(runs[i].build, stored[i].build) << i;
    EXPECT_EQ(Show(runs[i].games), Show(stored[i].games)) << i;
  }
  // The callback stops it; it may call the store meanwhile.
  int seen = 0;
  // The fortieth call returns false and there is no forty-first, out of 75; stopping early is
  // still Ok. The call to Recording inside would fail or hang if the store kept its lock or its
  // one connection busy during the callback.
  EXPECT_EQ(store->ForEachRun([&](const StoredRun& run) {
    std::optional<std::string> recording;
    EXPECT_EQ(store->Recording(run.sha256, recording), StoreStatus::Ok);
    EXPECT_EQ(recording, run.recording);
    return ++seen < 40;
  }),
            StoreStatus::Ok);
  EXPECT_EQ(seen, 40);
}

INSTANTIATE_TEST_SUITE_P(Both, BoardStoreTest, testing::Values(Database::Sqlite, Database::Postgres),
                         [](const testing::TestParamInfo<Database>& info) {
                           return info.param == Database::Sqlite ? "SQLite" : "PostgreSQL";
                         });

// ---- SQLite alone ----

// Runs `body` in a child process with a mount namespace of its own, in
// which `folder` is a tmpfs of `kilobytes`; `body` answers "" when all
// was as it should be, else what was not. A user namespace too when the
// test is not root.
std::string InOwnTmpfs(const fs::path& folder, int kilobytes, const std::function<std::string()>& body,
                       bool& unsupported) {
  // The parent learns the outcome as text through a pipe: empty for success, a line starting with
  // "unsupported: " when the system does not allow the set-up, else what failed. The mount is gone
  // once the child has ended, as nothing else is in its namespace.
  unsupported = false;
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  // Read before the child enters a user namespace, where the old ids are not mapped and would no
  // longer be reported.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe[0]);
    // The child leaves by _exit whatever happens. Returning would run the rest of the test and the
    // fixture's destructors a second time, and the scratch folder belongs to the parent.
    const auto answer = [&](const std::string& text) {
      if (write(pipe[1], text.data(), text.size()) < 0) _exit(3);
      _exit(0);
    };
    const auto writeFile = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      // The text reaches the kernel at the flush, so it is the flush that shows whether a map was
      // refused.
      return static_cast<bool>(out.flush());
    };
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) answer("unsupported: no mount namespace here");
      // The order is the kernel's: without privileges the group map can be written only after
      // setgroups has been denied. The maps make the user root inside, with a range of one id.
      if (!writeFile("/proc/self/setgroups", "deny") ||
          !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        answer("unsupported: cannot map the user");
      }
    }
    // Must come before the tmpfs. Where mounts are shared, the new one would otherwise spread to
    // the namespace the tests run in.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) answer("cannot make / private");
    const std::string size = "size=" + std::to_string(kilobytes) + "k,mode=0700";
    if (mount("qx_store_test", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      answer("unsupported: cannot mount a tmpfs");
    }
    answer(body());
  }
  // As long as the parent holds a write end itself, read never reports the end and the loop below
  // would not finish.
  close(pipe[1]);
  std::string said;
  char buffer[4096];
  // Read to the end before waiting for the child: with more text than a pipe holds, the child
  // would block in write while the parent blocked in waitpid.
  for (ssize_t n; (n = read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, n);
  }
  close(pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal or ended with another status is a failure in itself, whatever it
  // had written by then.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
  if (said.rfind("unsupported: ", 0) == 0) {
    unsupported = true;
    return said;
  }
  return said;
}

// Makes the tmpfs InOwnTmpfs mounted read-only.
bool RemountReadOnly(const fs::path& folder) {
  // Works only within the body, where the mount is to be seen. The kernel refuses it while a file
  // there is open for writing, so the store has to be closed first.
  return mount("qx_store_test", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// What SQLite says of the file's integrity, on a connection of the test's.
std::string IntegrityOf(const fs::path& file) {
  // The answer "ok" is SQLite's own for a sound file; the other texts say how far the check came.
  // Only the first row is read, enough to tell sound from damaged. Both finalize and close are
  // called on failure too: the first takes null, and a handle may need closing even after a failed
  // open.
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    answer = "cannot check";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

// A child's checks: each failed one adds a line.
class Checks {
 public:
  void operator()(bool ok, const std::string& what) {
    if (!ok) failures_ += what + "\n";
  }
  const std::string& failures() const { return failures_; }

 private:
  std::string failures_;
};

std::string PaddedRecording(int i, std::size_t size) {
  std::string bytes = "recording " + std::to_string(i) + "\n";
  // Padded with one letter to the size asked for; a size smaller than the first line would cut
  // that line short.
  bytes.resize(size, static_cast<char>('a' + i % 26));
  return bytes;
}

class BoardStoreSqliteTest : public testing::Test {
 protected:
  // `body` (see InOwnTmpfs) on a disk of `kilobytes` at disk().
  void OnOwnDisk(int kilobytes, const std::function<std::string()>& body) {
    fs::create_directory(disk());
    bool unsupported = false;
    const std::string failures = InOwnTmpfs(disk(), kilobytes, body, unsupported);
    // This leaves OnOwnDisk only, not the test that called it, so a test should have nothing after
    // the call that relies on the disk.
    if (unsupported) GTEST_SKIP() << failures;
    EXPECT_EQ(failures, "");
  }
  fs::path disk() const { return scratch_.path() / "disk"; }

  ScratchFolder scratch_{"qx_store"};
};

TEST_F(BoardStoreSqliteTest, AFullDiskRollsTheRunBackAndCorruptsNothing) {
  const fs::path folder = disk();
  OnOwnDisk(1024, [&] {
    Checks check;
    const fs::path db = folder / "board.db";
    // Room kept back, to be given again once the disk has filled.
    {
      // Takes 200 of the 1024 KiB, so 824 are left for the database until the file is removed.
      std::ofstream filler(folder / "filler", std::ios::binary);
      filler << std::string(200 * 1024, 'f');
    }
    std::string error;
    std::vector<NewRun> acknowledged;
    std::optional<NewRun> refused;
    {
      auto store = OpenBoardStore(db.string(), error);
      if (store == nullptr) return "cannot open: " + error;
      // 400 recordings of 2 KiB are 800 KiB by themselves, and 24,000 games come on top: the disk
      // fills well before the loop runs out. The loop ends at the first run that is refused.
      for (int i = 0; i < 400 && !refused; ++i) {
        // Most of a run's bytes in its games, so that the disk fills
        // half-way through one; each later run's games best on the board.
        std::vector<ProvenGame> proven;
        for (int k = 0; k < 60; ++k) {
          // Run 3 has the scores 3000 to 3059 and run 4 starts at 4000. A refused run that was
          // partly stored would therefore stand at the very top of the board, and each name of its
          // own can be asked for separately.
          proven.push_back(Game(k, 3, 1000 * i + k, "run " + std::to_string(i) + " game " + std::to_string(k)));
        }
        const NewRun run = MakeRun(PaddedRecording(i, 2 * 1024), 1000 + i, proven);
        bool added = false;
        std::vector<ProvenGame> games;
        std::vector<Standing> standings;
        if (store->AddRun(run, added, games, standings) == StoreStatus::Ok) {
          check(added, "an acknowledged run was not added");
          acknowledged.push_back(run);
        } else {
          refused = run;
        }
      }
      if (!refused) return std::string("the disk never filled");
      // With only a run or two stored, the comparison of the board would prove little.
      check(acknowledged.size() > 3, "the disk filled too soon to show anything");
      // Nothing of the refused run; all of the others.
      std::optional<std::string> recording;
      check(store->Recording(refused->sha256, recording) == StoreStatus::Ok && !recording,
            "the refused run's recording is there");
      std::vector<BoardRow> rows;
      check(store->Board(3, std::nullopt, 100, rows) == StoreStatus::Ok, "no board on a full disk");
      check(Show(rows) == ExpectedBoard(acknowledged, 3, std::nullopt, 100), "the board is not the acknowledged runs'");
      // Asked name by name, so that a single game left behind is found even where the board or the
      // recording does not give it away.
      for (const ProvenGame& game : refused->games) {
        std::int64_t count = -1;
        check(store->RunsByName(game.name, 0, count) == StoreStatus::Ok && count == 0,
              "the refused run's " + game.name + " is there");
      }
      check(IntegrityOf(db) == "ok", "integrity on the full disk: " + IntegrityOf(db));
      // With room again, the same run is taken.
      fs::remove(folder / "filler");
      bool added = false;
      std::vector<ProvenGame> games;
      std::vector<Standing> standings;
      check(store->AddRun(*refused, added, games, standings) == StoreStatus::Ok && added,
            "the refused run is not taken once there is room");
      acknowledged.push_back(*refused);
    }
    // Opened afresh, the board must hold all the runs that were answered with Ok, the one first
    // refused included.
    auto store = OpenBoardStore(db.string(), error);
    if (store == nullptr) return "cannot open again: " + error;
    std::vector<BoardRow> rows;
    check(store->Board(3, std::nullopt, 100, rows) == StoreStatus::Ok &&
              Show(rows) == ExpectedBoard(acknowledged, 3, std::nullopt, 100),
          "the board reopened is not every acknowledged run's");
    check(IntegrityOf(db) == "ok", "integrity reopened: " + IntegrityOf(db));
    return check.failures();
  });
}

TEST_F(BoardStoreSqliteTest, AReadOnlyFileServesReadsAndRefusesWrites) {
  const fs::path folder = disk();
  OnOwnDisk(4096, [&] {
    Checks check;
    const std::string db = (folder / "board.db").string();
    const std::vector<NewRun> stored = {MakeRun("one", 1000, {Game(0, 3, 10, "Ann")}),
                                        MakeRun("two", 2000, {Game(0, 3, 20, "Bob")})};
    std::string error, secret;
    {
      auto store = OpenBoardStore(db, error);
      if (store == nullptr) return "cannot open: " + error;
      for (const NewRun& run : stored) {
        bool added = false;
        std::vector<ProvenGame> games;
        std::vector<Standing> standings;
        check(store->AddRun(run, added, games, standings) == StoreStatus::Ok, "cannot store");
      }
      // Made while the file can still be written; a read-only store can give back a secret but has
      // no way to keep a new one.
      check(store->Secret(secret) == StoreStatus::Ok, "no secret");
    }
    if (!RemountReadOnly(folder)) return std::string("cannot remount read-only");
    auto store = OpenBoardStore(db, error);
    if (store == nullptr) return "cannot open read-only: " + error;
    std::vector<BoardRow> rows;
    check(store->Board(3, std::nullopt, 10, rows) == StoreStatus::Ok && Show(rows) == ExpectedBoard(stored, 3),
          "no board");
    // A start of 1500 lies between the two runs, so only Bob's is left.
    check(store->Board(3, 1500, 10, rows) == StoreStatus::Ok && Show(rows) == ExpectedBoard(stored, 3, 1500),
          "no week's board");
    std::optional<std::string> recording;
    check(store->Recording(stored[1].sha256, recording) == StoreStatus::Ok && recording == "two", "no recording");
    std::string again;
    check(store->Secret(again) == StoreStatus::Ok && again == secret, "not the secret");
    std::int64_t count = 0;
    check(store->RunsByName("Ann", 0, count) == StoreStatus::Ok && count == 1, "no runs by name");
    int runs = 0;
    // The callback always returns true and counts as it goes, so 2 means that both runs were
    // handed over.
    check(store->ForEachRun([&](const StoredRun&) { return ++runs > 0; }) == StoreStatus::Ok && runs == 2,
          "not every run");
    bool added = true;
    std::vector<ProvenGame> games;
    std::vector<Standing> standings;
    check(store->AddRun(MakeRun("three", 3000, {Game(0, 3, 30, "Cid")}), added, games, standings) ==
              StoreStatus::Unavailable,
          "a write to a read-only file is not Unavailable");
    check(store->AddRunsInBulk({MakeRun("four", 4000, {Game(0, 3, 40, "Dee")})}) == StoreStatus::Unavailable,
          "a bulk write to a read-only file is not Unavailable");
    // Neither refused write may have left a row: Cid's 30 or Dee's 40 would have made it three.
    check(store->Board(3, std::nullopt, 10, rows) == StoreStatus::Ok && rows.size() == 2, "the board changed");
    return check.failures();
  });
}

TEST_F(BoardStoreSqliteTest, RefusesWhatItCannotOpenInOneLine) {
  const fs::path folder = scratch_.path();
  {
    std::ofstream text(folder / "notes.txt");
    text << std::string(4096, 'x');
  }
  // The link's target does not exist. Opening through the link would create elsewhere.db, which is
  // looked for at the end.
  fs::create_symlink(folder / "elsewhere.db", folder / "link.db");
  {
    // Tables of a version to come.
    std::string error;
    // The store makes the tables and is closed again at the end of this statement, before a second
    // connection changes the version number.
    ASSERT_NE(OpenBoardStore((folder / "later.db").string(), error), nullptr) << error;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "later.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const struct {
    std::string where, says;
  } cases[] = {
      {(folder / "no such folder" / "board.db").string(), "does not exist"},
      {(folder / "notes.txt").string(), "file is not a database"},
      {(folder / "link.db").string(), "cannot open"},
      {(folder / "later.db").string(), "later version (99)"},
      {"", "must be a file"},
      {":memory:", "must be a file"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(OpenBoardStore(c.where, error), nullptr) << c.where;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.where << ": " << error;
    // The message has to fit one line, whatever SQLite or the system put into it.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(folder / "elsewhere.db"));
  // A refused file is left alone: the text is still as long as it was written.
  EXPECT_EQ(fs::file_size(folder / "notes.txt"), 4096u);
}

TEST_F(BoardStoreSqliteTest, DescribesItsFileAndMakesItInWalMode) {
  const std::string file = (scratch_.path() / "board.db").string();
  std::string error;
  auto store = OpenBoardStore(file, error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(store->Describe(), "SQLite " + file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// ---- PostgreSQL alone ----

class BoardStorePostgresTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    database_ = std::make_unique<PostgresDatabase>(why);
    if (database_->uri().empty()) {
      if (PostgresRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }
  std::unique_ptr<BoardStore> Open(const std::string& uri) {
    std::string error;
    std::unique_ptr<BoardStore> store = OpenBoardStore(uri, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  // Ends every connection to the test's database but the admin's.
  std::string EndConnections(Admin& admin) {
    // The caller's own connection is left out by its process id. The answer is the number of
    // connections found, as text.
    return admin.Exec(
        "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
        {database_->name()});
  }

  std::unique_ptr<PostgresDatabase> database_;
};

TEST_F(BoardStorePostgresTest, ALostConnectionIsOpenedAgainOnce) {
  auto store = Open(database_->uri());
  ASSERT_NE(store, nullptr);
  const NewRun run = MakeRun("before", 1000, {Game(0, 3, 10, "Ann")});
  bool added = false;
  std::vector<ProvenGame> games;
  std::vector<Standing> standings;
  ASSERT_EQ(store->AddRun(run, added, games, standings), StoreStatus::Ok);
  Admin admin(database_->cluster(), "postgres");
  ASSERT_TRUE(admin.ok()) << admin.error();
  // Anything but "0" shows that the store did hold a connection, so the read that follows really
  // has to open another.
  EXPECT_NE(EndConnections(admin), "0");
  std::vector<BoardRow> rows;
  EXPECT_EQ(store->Board(3, std::nullopt, 10, rows), StoreStatus::Ok);
  EXPECT_EQ(rows.size(), 1u);
  // Cut a second time so that a write, too, has to meet a lost connection.
  EndConnections(admin);
  ASSERT_EQ(store->AddRun(MakeRun("after", 2000, {Game(0, 3, 20, "Bob")}), added, games, standings), StoreStatus::Ok);
  EXPECT_TRUE(added);

  // When the database takes no connections, the one try again fails: Unavailable.
  const std::string db = admin.Identifier(database_->name());
  ASSERT_EQ(admin.Exec("ALTER DATABASE " + db + " ALLOW_CONNECTIONS false"), "");
  // The ALTER keeps new connections out but leaves open ones alone, so those are ended after it;
  // the other way round the store could connect again in between.
  EndConnections(admin);
  EXPECT_EQ(store->Board(3, std::nullopt, 10, rows), StoreStatus::Unavailable);
  EXPECT_EQ(store->AddRun(MakeRun("refused", 3000, {Game(0, 3, 30, "Cid")}), added, games, standings),
            StoreStatus::Unavailable);
  ASSERT_EQ(admin.Exec("ALTER DATABASE " + db + " ALLOW_CONNECTIONS true"), "");
  // The same store recovers by itself once connections are allowed, and the run it refused
  // meanwhile is not on the board.
  EXPECT_EQ(store->Board(3, std::nullopt, 10, rows), StoreStatus::Ok);
  EXPECT_EQ(Show(rows), ExpectedBoard({run, MakeRun("after", 2000, {Game(0, 3, 20, "Bob")})}, 3));
}

TEST_F(BoardStorePostgresTest, AReadOnlyDatabaseServesReadsAndRefusesWrites) {
  const NewRun run = MakeRun("stored", 1000, {Game(0, 4, 10, "Ann")});
  std::string secret;
  {
    auto store = Open(database_->uri());
    ASSERT_NE(store, nullptr);
    bool added = false;
    std::vector<ProvenGame> games;
    std::vector<Standing> standings;
    ASSERT_EQ(store->AddRun(run, added, games, standings), StoreStatus::Ok);
    ASSERT_EQ(store->Secret(secret), StoreStatus::Ok);
  }
  // As a standby serves it: every transaction read-only (25006 to a write).
  Admin admin(database_->cluster(), "postgres");
  // The setting is a default that sessions take up when they start, so it is made before the store
  // is opened again. The first store had to write the run and the secret before it.
  ASSERT_EQ(admin.Exec("ALTER DATABASE " + admin.Identifier(database_->name()) +
                       " SET default_transaction_read_only = on"),
            "");
  auto store = Open(database_->uri());
  ASSERT_NE(store, nullptr);
  std::vector<BoardRow> rows;
  ASSERT_EQ(store->Board(4, std::nullopt, 10, rows), StoreStatus::Ok);
  EXPECT_EQ(Show(rows), ExpectedBoard({run}, 4));
  std::string again;
  ASSERT_EQ(store->Secret(again), StoreStatus::Ok);
  EXPECT_EQ(again, secret);
  bool added = true;
  std::vector<ProvenGame> games;
  std::vector<Standing> standings;
  // The two kinds of write must both report Unavailable, as on a read-only file; the board
  // afterwards still has its one row.
  EXPECT_EQ(store->AddRun(MakeRun("refused", 2000, {Game(0, 4, 20, "Bob")}), added, games, standings),
            StoreStatus::Unavailable);
  EXPECT_EQ(store->AddRunsInBulk({MakeRun("refused in bulk", 2000, {Game(0, 4, 20, "Bob")})}), StoreStatus::Unavailable);
  ASSERT_EQ(store->Board(4, std::nullopt, 10, rows), StoreStatus::Ok);
  EXPECT_EQ(rows.size(), 1u);
}

TEST_F(BoardStorePostgresTest, NeverSaysThePassword) {
  // Trust takes any password: the store works, and names host and database only.
  const auto withPassword = [](const std::string& uri) {
    return "postgresql://qx:sekrit-word@" + uri.substr(uri.find(":///") + 3);
  };
  auto store = Open(withPassword(database_->uri()));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Describe().find("sekrit"), std::string::npos) << store->Describe();
  // A search backwards from position 0 can match only there, so this asks that the description
  // starts with these words.
  EXPECT_EQ(store->Describe().rfind("PostgreSQL /tmp/qxpg.", 0), 0u) << store->Describe();
  EXPECT_NE(store->Describe().find("/" + database_->name()), std::string::npos) << store->Describe();

  const struct {
    std::string uri, says;
  } cases[] = {
      {"postgresql://qx:sekrit-word@/board?host=/nonexistent/socket/folder", "cannot connect"},
      {withPassword(WithDatabase(database_->cluster(), "no_such_database")), "no_such_database"},
      {"postgresql://qx:sekrit-word@/board?nonsense=1", "malformed"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(OpenBoardStore(c.uri, error), nullptr) << c.uri;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("sekrit"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
