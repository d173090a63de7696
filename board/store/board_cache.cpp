#include "board/store/board_cache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class CachedBoardStore final : public BoardStore {
 public:
  CachedBoardStore(std::unique_ptr<BoardStore> store, int freshMs) : store_(std::move(store)), freshMs_(freshMs) {}

  using BoardStore::AddRun;
  StoreStatus AddRun(const NewRun& run, bool& added, std::vector<ProvenGame>& games, std::vector<Standing>& standings,
                     std::string& storedSha256) override {
    const StoreStatus status = store_->AddRun(run, added, games, standings, storedSha256);
    if (status == StoreStatus::Ok && added) ++changes_;
    return status;
  }

  StoreStatus AddRunsInBulk(const std::vector<NewRun>& runs) override {
    const StoreStatus status = store_->AddRunsInBulk(runs);
    ++changes_;  // even a failed bulk load may have been half-seen by a read
    return status;
  }

  StoreStatus Board(int difficulty, std::optional<std::int64_t> sinceMs, int limit,
                    std::vector<BoardRow>& rows) override {
    // The week's start moves on with the clock: a week's board read a
    // moment ago stands for one read now.
    const Key key{difficulty, sinceMs.has_value(), limit};
    const std::int64_t now = SteadyMs();
    const std::uint64_t changes = changes_.load();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      Entry& entry = entries_[key];
      for (;;) {
        if (entry.read && entry.changes >= changes) {
          if (now - entry.readMs < freshMs_ || entry.reading) {
            rows = entry.rows;
            return StoreStatus::Ok;
          }
          break;  // this request reads it afresh; the others take these rows meanwhile
        }
        // Rows from before a change of this instance's are never served
        // for it: wait for the one read that sees the change, or make it.
        if (!entry.reading) break;
        read_.wait(lock);
      }
      entry.reading = true;
    }
    std::vector<BoardRow> read;
    const StoreStatus status = store_->Board(difficulty, sinceMs, limit, read);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Entry& entry = entries_[key];
      entry.reading = false;
      if (status == StoreStatus::Ok && (!entry.read || entry.changes <= changes)) {
        entry.rows = read;
        entry.readMs = now;
        entry.changes = changes;
        entry.read = true;
      }
    }
    read_.notify_all();
    if (status != StoreStatus::Ok) return status;
    rows = std::move(read);
    return StoreStatus::Ok;
  }

  StoreStatus Recording(const std::string& sha256, std::optional<std::string>& recording) override {
    return store_->Recording(sha256, recording);
  }
  StoreStatus RunsByName(const std::string& name, std::int64_t sinceMs, std::int64_t& count) override {
    return store_->RunsByName(name, sinceMs, count);
  }
  StoreStatus ForEachRun(const std::function<bool(const StoredRun&)>& each) override {
    return store_->ForEachRun(each);
  }
  StoreStatus Secret(std::string& secret) override { return store_->Secret(secret); }
  std::string Describe() const override { return store_->Describe(); }

 private:
  using Key = std::tuple<int, bool, int>;  // difficulty, the week's or all, limit
  struct Entry {
    bool read = false;  // `rows` hold a read
    std::vector<BoardRow> rows;
    std::int64_t readMs = 0;
    std::uint64_t changes = 0;  // changes_ when it was read
    bool reading = false;
  };

  std::unique_ptr<BoardStore> store_;
  const int freshMs_;
  std::atomic<std::uint64_t> changes_{0};
  std::mutex mutex_;
  std::condition_variable read_;  // a read of a board ended
  // Bounded: three boards, two periods, limits 1 to 100.
  std::map<Key, Entry> entries_;
};

}  // namespace

std::unique_ptr<BoardStore> WithBoardCache(std::unique_ptr<BoardStore> store, int freshMs) {
  if (store == nullptr || freshMs <= 0) return store;
  return std::make_unique<CachedBoardStore>(std::move(store), freshMs);
}
