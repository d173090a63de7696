// A store in memory for the server's tests: what it was given, and a switch
// that makes every call Unavailable (a full disk, a server gone).
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "board/store/store.h"

// Answers the BoardStore calls from a map of runs keyed by sha256, so a server test needs no
// database. AddRun, Board, Recording and RunsByName take the mutex first and then look at the
// `unavailable` switch, so a refused call changes no stored data. Board hands back the rows a test
// has put in `rows`, whatever runs were added. The remaining calls give fixed answers and don't
// consult the switch.
class FakeStore : public BoardStore {
 public:
  using BoardStore::AddRun;
  StoreStatus AddRun(const NewRun& run, bool& added, std::vector<ProvenGame>& games,
                     std::vector<Standing>& standings, std::string& storedSha256) override {
    // Runs before the switch is looked at, so the hook fires even for a call that ends
    // Unavailable.
    if (beforeAdd) beforeAdd();
    std::lock_guard<std::mutex> lock(mutex_);
    if (unavailable) return StoreStatus::Unavailable;
    // The first run under a sha256 stays: adding it again reports added = false and returns the
    // games stored then, not those of the new argument.
    const auto found = runs.find(run.sha256);
    added = found == runs.end();
    if (added) runs[run.sha256] = run;
    storedSha256 = run.sha256;
    games = runs[run.sha256].games;
    standings.clear();
    for (const ProvenGame& game : games) {
      Standing standing;
      standing.gameIndex = game.gameIndex;
      // No real ranking: a named game gets rank 1 and best, a game without a name rank 0 and not
      // best.
      standing.rank = game.name.empty() ? 0 : 1;
      standing.best = !game.name.empty();
      standings.push_back(standing);
    }
    return StoreStatus::Ok;
  }
  StoreStatus Board(int difficulty, std::optional<std::int64_t> sinceMs, int limit,
                    std::vector<BoardRow>& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unavailable) return StoreStatus::Unavailable;
    lastBoard = {difficulty, sinceMs, limit};
    out = rows;
    return StoreStatus::Ok;
  }
  StoreStatus Recording(const std::string& sha256, std::optional<std::string>& recording) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unavailable) return StoreStatus::Unavailable;
    const auto found = runs.find(sha256);
    // An unknown sha256 is still Ok, with an empty optional; only the switch makes the call fail.
    recording = found == runs.end() ? std::nullopt : std::optional<std::string>(found->second.recording);
    return StoreStatus::Ok;
  }
  StoreStatus RunsByName(const std::string& name, std::int64_t, std::int64_t& count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unavailable) return StoreStatus::Unavailable;
    count = 0;
    for (const auto& [sha, run] : runs) {
      for (const ProvenGame& game : run.games) {
        if (game.name == name) {
          ++count;
          // Counts runs, not games: a run with two games under the name adds 1. The time bound is
          // ignored.
          break;
        }
      }
    }
    return StoreStatus::Ok;
  }
  StoreStatus ForEachRun(const std::function<bool(const StoredRun&)>&) override { return StoreStatus::Ok; }
  StoreStatus Secret(std::string& secret) override {
    secret = std::string(64, '5');
    return StoreStatus::Ok;
  }
  StoreStatus AddRunsInBulk(const std::vector<NewRun>&) override { return StoreStatus::Ok; }
  std::string Describe() const override { return "in memory"; }

  struct BoardCall {
    int difficulty = 0;
    std::optional<std::int64_t> sinceMs;
    int limit = 0;
  };

  std::mutex mutex_;
  std::function<void()> beforeAdd;  // called first in AddRun, outside the lock: a test holds a run there
  bool unavailable = false;
  std::map<std::string, NewRun> runs;
  std::vector<BoardRow> rows;
  BoardCall lastBoard;
};
