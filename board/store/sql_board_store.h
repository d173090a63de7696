// What the board does with its database, written once over Session: the
// two databases give only their connections, their transactions and their
// schema.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "board/store/sql_session.h"
#include "board/store/store.h"

namespace board_store {

using Work = std::function<bool(Session&)>;

class SqlBoardStore : public BoardStore {
 public:
  using BoardStore::AddRun;
  StoreStatus AddRun(const NewRun& run, bool& added, std::vector<ProvenGame>& games,
                     std::vector<Standing>& standings, std::string& storedSha256) override;
  StoreStatus Board(int difficulty, std::optional<std::int64_t> sinceMs, int limit,
                    std::vector<BoardRow>& rows) override;
  StoreStatus Recording(const std::string& sha256, std::optional<std::string>& recording) override;
  StoreStatus RunsByName(const std::string& name, std::int64_t sinceMs, std::int64_t& count) override;
  StoreStatus ForEachRun(const std::function<bool(const StoredRun&)>& each) override;
  StoreStatus Secret(std::string& secret) override;
  StoreStatus AddRunsInBulk(const std::vector<NewRun>& runs) override;

 protected:
  // `work` in one transaction that may write; Unavailable when it or the
  // commit failed (and then it was rolled back). It may be run again from
  // the start (PostgreSQL retries a lost connection or a deadlock), so it
  // sets its results afresh each time.
  virtual StoreStatus Write(const Work& work) = 0;
  // `work` on a connection that only reads.
  virtual StoreStatus Read(const Work& work) = 0;

  // Brings the tables to kSchemaVersion, `steps[v]` taking version v to
  // v + 1. False with the line why in `error`.
  bool Migrate(const std::vector<std::vector<Query>>& steps, bool readOnly, std::string& error);
  // Takes what PostgreSQL needs so that two instances do not make the
  // tables at once; nothing for SQLite, whose BEGIN IMMEDIATE already does.
  virtual bool LockSchema(Session&) { return true; }

  // One line to the log about a call that failed (kept, not printed,
  // while the store is being opened: the opener's error says it).
  void Log(const std::string& why);
  std::string LastError();
  void Opened() { opening_ = false; }

 private:
  std::mutex logMutex_;
  std::string lastError_;
  bool opening_ = true;
  std::mutex secretMutex_;
  std::string secret_;  // once known it never changes
};

// A run's recording, games, submission and best rows, in the caller's
// transaction; `added` false when its recording was already stored (and
// then nothing was written); `id` the recording's.
bool StoreRun(Session& session, const NewRun& run, bool& added, std::int64_t& id);
// StoreRun of each.
bool StoreRuns(Session& session, const std::vector<NewRun>& runs);
bool IsRanked(const ProvenGame& game);

}  // namespace board_store
