/*
 * Carries out each board operation as a piece of work passed to Write or Read, which supply the
 * Session and, for writes, the transaction around it. A submitted run goes through StoreRun, which
 * puts down the recording, its games, the submission and the best rows in that order; ReadGames
 * and ReadStandings then build the answer in the same transaction. Work may be started over, so
 * results are cleared or set inside it rather than added to. Migrate has to succeed before the
 * other calls, since they need the tables it makes.
 */
#include "board/store/sql_board_store.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "board/store/store_queries.h"
#include "frontends/common/recording/sha256.h"

namespace board_store {
namespace {

// A board is held in memory whole, so Board cuts a larger limit down to this: 5000 becomes 1000.
constexpr int kMaxBoardRows = 1000;
// Runs read for ForEachRun at a time; the callback runs with no
// connection held, so it may itself call the store.
constexpr int kRunsABatch = 32;

using P = Param;

// A game stored without a name has NULL there, which Row::Text gives back as "", so IsRanked
// judges it the same as when it was submitted.
bool ReadGames(Session& session, std::int64_t recording, std::vector<ProvenGame>& games) {
  games.clear();
  return session.Run(kGamesOf, {P::Int(recording)}, [&](const Row& row) {
    ProvenGame game;
    game.gameIndex = static_cast<int>(row.Int(0));
    game.difficulty = static_cast<int>(row.Int(1));
    game.score = row.Real(2);
    game.level = row.Real(3);
    game.playTicks = row.Int(4);
    game.name = row.Text(5);
    games.push_back(std::move(game));
  });
}

// Where each ranked game's name stands at its difficulty: the rank of the
// name's best there, and whether that best is this game.
bool ReadStandings(Session& session, std::int64_t recording, const std::vector<ProvenGame>& games,
                   std::vector<Standing>& standings) {
  standings.clear();
  struct Best {
    bool found = false;
    std::int64_t recording = 0;
    int gameIndex = 0;
    int rank = 0;
  };
  // Remembers what was found for each difficulty and name, so that several games of one name in a
  // run cost one set of queries.
  std::map<std::pair<int, std::string>, Best> bests;
  for (const ProvenGame& game : games) {
    Standing standing;
    standing.gameIndex = game.gameIndex;
    // A game that is not ranked keeps the default Standing but is still added, so standings has
    // one entry for each game, in the same order.
    if (IsRanked(game)) {
      auto [it, isNew] = bests.try_emplace({game.difficulty, game.name});
      Best& best = it->second;
      if (isNew) {
        double score = 0;
        std::int64_t submittedMs = 0;
        if (!session.Run(kBestOf, {P::Int(game.difficulty), P::Text(game.name)}, [&](const Row& row) {
              best.found = true;
              best.recording = row.Int(0);
              best.gameIndex = static_cast<int>(row.Int(1));
              score = row.Real(2);
              submittedMs = row.Int(3);
            })) {
          return false;
        }
        std::int64_t higher = 0, equalEarlier = 0;
        const auto count = [](std::int64_t& into) { return [&into](const Row& row) { into = row.Int(0); }; };
        // Without a best row there is no score to count against: both counts are skipped and the
        // rank stays 0.
        if (best.found &&
            (!session.Run(kCountHigher, {P::Int(game.difficulty), P::Real(score)}, count(higher)) ||
             !session.Run(kCountEqualEarlier,
                          {P::Int(game.difficulty), P::Real(score), P::Int(submittedMs), P::Int(best.recording),
                           P::Int(best.gameIndex)},
                          count(equalEarlier)))) {
          return false;
        }
        // Ranks start at 1, and an equal score that came earlier stands ahead: 3 higher scores and
        // 1 equal earlier one give 1 + 3 + 1 = 5.
        best.rank = best.found ? static_cast<int>(1 + higher + equalEarlier) : 0;
      }
      standing.rank = best.rank;
      // Games of one name at one difficulty share the rank of its best, but only the game that the
      // best row points to is marked as that best.
      standing.best = best.found && best.recording == recording && best.gameIndex == game.gameIndex;
    }
    standings.push_back(standing);
  }
  return true;
}

// Gives 32 bytes from the kernel as hex, or "" when they cannot be had; Secret takes the empty
// string as failure.
std::string RandomSecret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so it is asked for
  // the remainder until the buffer is full.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  return HexOfBytes(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

// Other games are stored but get no best row and no rank. The range 3 to 5 is checked in Board as
// well, so the two must change together.
bool IsRanked(const ProvenGame& game) { return game.difficulty >= 3 && game.difficulty <= 5 && !game.name.empty(); }

bool StoreRun(Session& session, const NewRun& run, bool& added, std::int64_t& id) {
  added = false;
  // Both the insert and the lookup below use this. After the insert, a row coming back is the sign
  // that the recording was new.
  const auto readId = [&](const Row& row) {
    added = true;
    id = row.Int(0);
  };
  // The digest column must be unique, so a run without one uses its sha256; storing "" would make
  // all such runs clash with each other.
  const std::string& digest = run.runDigest.empty() ? run.sha256 : run.runDigest;
  if (!session.Run(kInsertRecording, {P::Text(run.sha256), P::Text(digest), P::Bytes(run.recording),
                                      P::Int(run.formatVersion), P::Text(run.build), P::Int(run.submittedMs)},
                   readId)) {
    return false;
  }
  if (!added) {
    // Stored before: its id, nothing written.
    const bool read = session.Run(kRecordingIdOf, {P::Text(run.sha256), P::Text(digest)}, readId);
    // readId has just set this to true for the lookup's row, though nothing was added.
    added = false;
    return read;
  }
  for (const ProvenGame& game : run.games) {
    if (!session.Run(kInsertGame, {P::Int(id), P::Int(game.gameIndex), P::Int(game.difficulty),
                                   P::Real(game.score), P::Real(game.level), P::Int(game.playTicks),
                                   P::TextOrNull(game.name), P::Int(run.submittedMs), P::Bool(run.live)})) {
      return false;
    }
  }
  if (!session.Run(kInsertSubmission, {P::Int(id), P::Text(run.source), P::Int(run.submittedMs)})) {
    return false;
  }
  // The best rows in one order everywhere, so that two instances locking
  // several of them cannot wait on each other.
  std::vector<const ProvenGame*> ranked;
  for (const ProvenGame& game : run.games) {
    if (IsRanked(game)) ranked.push_back(&game);
  }
  // Stable, so games with the same difficulty and name are offered to the best table in the order
  // the run lists them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const ProvenGame* a, const ProvenGame* b) {
    return std::tie(a->difficulty, a->name) < std::tie(b->difficulty, b->name);
  });
  // This has to follow the inserts into games, because a best row refers to its game by recording
  // and index.
  for (const ProvenGame* game : ranked) {
    if (!session.Run(kUpsertBest, {P::Int(game->difficulty), P::Text(game->name), P::Int(id),
                                   P::Int(game->gameIndex), P::Real(game->score), P::Int(run.submittedMs)})) {
      return false;
    }
  }
  return true;
}

StoreStatus SqlBoardStore::AddRun(const NewRun& run, bool& added, std::vector<ProvenGame>& games,
                                  std::vector<Standing>& standings, std::string& storedSha256) {
  return Write([&](Session& session) {
    std::int64_t id = 0;
    if (!StoreRun(session, run, added, id)) return false;
    storedSha256 = run.sha256;
    // A run stored before is answered from the database, not from the submission. Its sha256 is
    // read back too, since the match may have been on the digest, with different recording bytes.
    if (added) {
      games = run.games;
    } else if (!ReadGames(session, id, games) ||
               !session.Run(kShaOf, {P::Int(id)}, [&](const Row& row) { storedSha256 = row.Text(0); })) {
      return false;
    }
    // Read after StoreRun in the same transaction, so the ranks already count this run.
    return ReadStandings(session, id, games, standings);
  });
}

StoreStatus SqlBoardStore::Board(int difficulty, std::optional<std::int64_t> sinceMs, int limit,
                                 std::vector<BoardRow>& rows) {
  rows.clear();
  // A difficulty without a board, or a limit of zero or less, is an empty board and not an error.
  if (difficulty < 3 || difficulty > 5 || limit <= 0) return StoreStatus::Ok;
  limit = std::min(limit, kMaxBoardRows);
  return Read([&](Session& session) {
    rows.clear();
    const auto each = [&](const Row& row) {
      BoardRow board;
      // The rank is the row's place in the query's order: the first row finds rows empty and gets
      // 1. Equal scores therefore get different ranks.
      board.rank = static_cast<int>(rows.size()) + 1;
      board.name = row.Text(0);
      board.score = row.Real(1);
      board.level = row.Real(2);
      board.playTicks = row.Int(3);
      board.submittedMs = row.Int(4);
      board.sha256 = row.Text(5);
      board.live = row.Int(6) != 0;
      rows.push_back(std::move(board));
    };
    if (sinceMs) return session.Run(kBoardSince, {P::Int(difficulty), P::Int(*sinceMs), P::Int(limit)}, each);
    return session.Run(kBoardAll, {P::Int(difficulty), P::Int(limit)}, each);
  });
}

// An unknown sha256 gives Ok with `recording` empty; Unavailable means that the read itself
// failed.
StoreStatus SqlBoardStore::Recording(const std::string& sha256, std::optional<std::string>& recording) {
  return Read([&](Session& session) {
    recording.reset();
    return session.Run(kRecording, {P::Text(sha256)}, [&](const Row& row) { recording = row.Text(0); });
  });
}

StoreStatus SqlBoardStore::RunsByName(const std::string& name, std::int64_t sinceMs, std::int64_t& count) {
  return Read([&](Session& session) {
    count = 0;
    return session.Run(kRunsByName, {P::Text(name), P::Int(sinceMs)}, [&](const Row& row) { count = row.Int(0); });
  });
}

// Pages by id, each batch starting after the last id of the one before. 70 runs come as 32, 32 and
// 6, and the short batch ends the loop; 64 runs take a third, empty read. The callback ends it
// early by returning false, which still counts as Ok.
StoreStatus SqlBoardStore::ForEachRun(const std::function<bool(const StoredRun&)>& each) {
  std::int64_t after = 0;
  for (;;) {
    std::vector<StoredRun> batch;
    std::vector<std::int64_t> ids;
    std::int64_t last = after;
    const StoreStatus status = Read([&](Session& session) {
      batch.clear();
      ids.clear();
      // `after` moves on only once the batch has been handed out, so a repeated read starts from
      // the same place.
      last = after;
      if (!session.Run(kRunsAfter, {P::Int(after), P::Int(kRunsABatch)}, [&](const Row& row) {
            last = row.Int(0);
            ids.push_back(last);
            StoredRun run;
            run.sha256 = row.Text(1);
            run.recording = row.Text(2);
            run.formatVersion = static_cast<int>(row.Int(3));
            run.build = row.Text(4);
            batch.push_back(std::move(run));
          })) {
        return false;
      }
      // The games are read once the query for the runs has finished, not from within its row
      // callback; ids[i] belongs to batch[i].
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!ReadGames(session, ids[i], batch[i].games)) return false;
      }
      return true;
    });
    if (status != StoreStatus::Ok) return status;
    for (const StoredRun& run : batch) {
      if (!each(run)) return StoreStatus::Ok;
    }
    if (static_cast<int>(batch.size()) < kRunsABatch) return StoreStatus::Ok;
    after = last;
  }
}

// The lock is held through the database calls, so threads asking together wait for one answer. A
// failure leaves secret_ empty and the next call tries again.
StoreStatus SqlBoardStore::Secret(std::string& secret) {
  std::lock_guard<std::mutex> lock(secretMutex_);
  if (secret_.empty()) {
    std::string stored;
    const auto read = [&](Session& session) {
      stored.clear();
      return session.Run(kReadSecret, {}, [&](const Row& row) { stored = row.Text(0); });
    };
    StoreStatus status = Read(read);
    if (status == StoreStatus::Ok && stored.empty()) {
      // The first to ask makes it; another instance asking at the same
      // moment finds its row there and takes that one.
      const std::string made = RandomSecret();
      if (made.empty()) {
        Log("no random bytes for the board's secret");
        return StoreStatus::Unavailable;
      }
      // The value is read back in the same transaction, so what is kept is what the table holds,
      // whichever instance made it.
      status = Write([&](Session& session) { return session.Run(kInsertSecret, {P::Text(made)}) && read(session); });
    }
    if (status != StoreStatus::Ok) return status;
    if (stored.empty()) return StoreStatus::Unavailable;
    secret_ = stored;
  }
  secret = secret_;
  return StoreStatus::Ok;
}

// Stops at the first failure, leaving the caller's transaction to undo the earlier runs. A run
// already stored is passed over and is no failure.
bool StoreRuns(Session& session, const std::vector<NewRun>& runs) {
  for (const NewRun& run : runs) {
    bool added = false;
    std::int64_t id = 0;
    if (!StoreRun(session, run, added, id)) return false;
  }
  return true;
}

StoreStatus SqlBoardStore::AddRunsInBulk(const std::vector<NewRun>& runs) {
  return Write([&](Session& session) { return StoreRuns(session, runs); });
}

// The version is first read without writing, so tables that are up to date open even on a
// read-only database.
bool SqlBoardStore::Migrate(const std::vector<std::vector<Query>>& steps, bool readOnly, std::string& error) {
  // Asks whether the version table exists before reading it, as selecting from a missing table
  // would fail; a new database counts as version 0.
  const auto readVersion = [](Session& session, int& version) {
    std::int64_t tables = 0;
    version = 0;
    return session.Run(kHasSchemaVersion, {}, [&](const Row& row) { tables = row.Int(0); }) &&
           (tables == 0 ||
            session.Run(kReadSchemaVersion, {}, [&](const Row& row) { version = static_cast<int>(row.Int(0)); }));
  };
  int version = 0;
  if (Read([&](Session& session) { return readVersion(session, version); }) != StoreStatus::Ok) {
    error = "cannot read the board's tables: " + LastError();
    return false;
  }
  if (version == kSchemaVersion) return true;
  if (version > kSchemaVersion) {
    error = "its tables are of a later version (" + std::to_string(version) + ") than this build's (" +
            std::to_string(kSchemaVersion) + ")";
    return false;
  }
  if (readOnly) {
    error = "it is read-only and has no board tables of this build's version yet";
    return false;
  }
  const StoreStatus status = Write([&](Session& session) {
    // The version is read again under the lock, because another instance may have made the tables
    // since the first look.
    if (!LockSchema(session) || !session.Run(kSchemaVersionTable, {}) || !readVersion(session, version)) {
      return false;
    }
    if (version > kSchemaVersion) {
      Log("another instance made tables of a later version");
      return false;
    }
    // Runs only the steps still needed: going from version 1 to 3 would run steps[1] and steps[2].
    for (int step = version; step < kSchemaVersion && step < static_cast<int>(steps.size()); ++step) {
      for (const Query& query : steps[step]) {
        if (!session.Run(query, {})) return false;
      }
    }
    // Set in the same transaction as the steps, so a failure leaves neither half-made tables nor a
    // wrong version. Nothing is written if another instance got there first.
    return version >= kSchemaVersion || session.Run(kSetSchemaVersion, {P::Int(kSchemaVersion)});
  });
  if (status != StoreStatus::Ok) {
    error = "cannot make the board's tables: " + LastError();
    return false;
  }
  return true;
}

void SqlBoardStore::Log(const std::string& why) {
  std::lock_guard<std::mutex> lock(logMutex_);
  lastError_ = why;
  if (!opening_) std::fprintf(stderr, "board store: %s: %s\n", Describe().c_str(), why.c_str());
}

std::string SqlBoardStore::LastError() {
  std::lock_guard<std::mutex> lock(logMutex_);
  return lastError_;
}

}  // namespace board_store
