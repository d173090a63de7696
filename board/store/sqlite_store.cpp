// The board on a SQLite file: WAL, so that readers never wait for the
// writer; synchronous=FULL, so that a commit outlives a power cut.
//
// One writer connection under a mutex: SQLite takes one writer at a time
// anyway, and queueing our own threads on a mutex keeps busy_timeout for
// another process on the same file. Writes that arrive while one commits
// are committed together, each in a savepoint of its own (group commit):
// one fsync for many submissions, none acknowledged before its commit. Reads go to a small pool of reader
// connections, each used by one thread at a time, so that the board's
// pages are served while a run is being stored.
#include <sqlite3.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "board/store/sql_board_store.h"
#include "board/store/store_backends.h"
#include "board/store/store_queries.h"

namespace board_store {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kReaders = 8;
// Writes committed at once, at most: enough to spread one fsync thin, few
// enough that none waits long behind the others.
constexpr std::size_t kMostWritesACommit = 64;
constexpr const char* kCache = "PRAGMA cache_size = -32768";         // KiB: 32 MiB
constexpr const char* kBulkCache = "PRAGMA cache_size = -262144";    // 256 MiB

// The tables of version 1. The games and the best rows name their
// recording by its id; the best table copies the score and time of its
// game so that its index gives the board in order without reading the
// games. Games are kept in the order of their key, which grows as they are
// stored.
const std::vector<std::vector<Query>> kSteps = {{
    {-1, "CREATE TABLE IF NOT EXISTS recordings (id INTEGER PRIMARY KEY, sha256 TEXT NOT NULL UNIQUE, "
         "run_digest TEXT NOT NULL UNIQUE, bytes BLOB NOT NULL, format_version INTEGER NOT NULL, build TEXT NOT NULL, stored_ms INTEGER NOT NULL)"},
    {-1, "CREATE TABLE IF NOT EXISTS games (recording INTEGER NOT NULL REFERENCES recordings (id), "
         "game_index INTEGER NOT NULL, difficulty INTEGER NOT NULL, score REAL NOT NULL, level REAL NOT NULL, "
         "play_ticks INTEGER NOT NULL, name TEXT, submitted_ms INTEGER NOT NULL, live INTEGER NOT NULL, "
         "PRIMARY KEY (recording, game_index)) WITHOUT ROWID"},
    // With the key (recording, game_index) in every entry, as WITHOUT ROWID gives.
    {-1, "CREATE INDEX IF NOT EXISTS games_by_period ON games (difficulty, submitted_ms, name, score) "
         "WHERE name IS NOT NULL"},
    {-1, "CREATE INDEX IF NOT EXISTS games_by_name ON games (name, submitted_ms) WHERE name IS NOT NULL"},
    {-1, "CREATE TABLE IF NOT EXISTS submissions (recording INTEGER NOT NULL REFERENCES recordings (id), "
         "source TEXT NOT NULL, submitted_ms INTEGER NOT NULL)"},
    {-1, "CREATE TABLE IF NOT EXISTS best (difficulty INTEGER NOT NULL, name TEXT NOT NULL, "
         "recording INTEGER NOT NULL, game_index INTEGER NOT NULL, score REAL NOT NULL, "
         "submitted_ms INTEGER NOT NULL, PRIMARY KEY (difficulty, name), "
         "FOREIGN KEY (recording, game_index) REFERENCES games (recording, game_index)) WITHOUT ROWID"},
    {-1, "CREATE INDEX IF NOT EXISTS best_by_rank ON best (difficulty, score DESC, submitted_ms, recording, "
         "game_index)"},
    {-1, "CREATE TABLE IF NOT EXISTS secret (id INTEGER PRIMARY KEY CHECK (id = 1), value TEXT NOT NULL)"},
}};

class SqliteRow final : public Row {
 public:
  explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}
  bool IsNull(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::int64_t Int(int column) const override { return sqlite3_column_int64(statement_, column); }
  double Real(int column) const override { return sqlite3_column_double(statement_, column); }
  std::string Text(int column) const override {
    const void* bytes = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), size);
  }

 private:
  sqlite3_stmt* statement_;
};

class SqliteConnection final : public Session {
 public:
  ~SqliteConnection() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
  }

  // Null with the line why in `error`.
  static std::unique_ptr<SqliteConnection> Open(const std::string& file, int flags, std::string& error) {
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (code != SQLITE_OK) {
      error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
      sqlite3_close_v2(db);
      return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
  }

  bool Execute(const Query& query, std::initializer_list<Param> params, const EachRow& each) override {
    sqlite3_stmt* statement = query.id >= 0 ? statements_[query.id] : nullptr;
    if (statement == nullptr) {
      std::string sql = query.sql;
      for (char& c : sql) c = c == '$' ? '?' : c;  // $N is ?N here
      if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                             query.id >= 0 ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr) != SQLITE_OK) {
        return Failed(nullptr);
      }
      if (query.id >= 0) statements_[query.id] = statement;
    }
    int index = 1;
    for (const Param& param : params) {
      static const char kEmpty[] = "";
      const char* bytes = param.bytes.data() != nullptr ? param.bytes.data() : kEmpty;
      int code = SQLITE_OK;
      if (param.null) {
        code = sqlite3_bind_null(statement, index);
      } else if (param.kind == Param::Kind::Int || param.kind == Param::Kind::Bool) {
        code = sqlite3_bind_int64(statement, index, param.integer);
      } else if (param.kind == Param::Kind::Real) {
        code = sqlite3_bind_double(statement, index, param.real);
      } else if (param.kind == Param::Kind::Text) {
        code = sqlite3_bind_text64(statement, index, bytes, param.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
      } else {
        code = sqlite3_bind_blob64(statement, index, bytes, param.bytes.size(), SQLITE_STATIC);
      }
      if (code != SQLITE_OK) return Failed(statement, query.id < 0);
      ++index;
    }
    const SqliteRow row(statement);
    for (;;) {
      const int code = sqlite3_step(statement);
      if (code == SQLITE_DONE) break;
      if (code != SQLITE_ROW) return Failed(statement, query.id < 0);
      if (each) each(row);
    }
    Done(statement, query.id < 0);
    return true;
  }

  bool ReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  const std::string& Error() const { return error_; }
  int Code() const { return code_; }

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db), statements_(kQueryCount, nullptr) {}

  void Done(sqlite3_stmt* statement, bool once) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (once) sqlite3_finalize(statement);
  }
  bool Failed(sqlite3_stmt* statement, bool once = false) {
    error_ = sqlite3_errmsg(db_);
    code_ = sqlite3_extended_errcode(db_);
    if (statement != nullptr) Done(statement, once);
    return false;
  }

  sqlite3* db_;
  std::vector<sqlite3_stmt*> statements_;
  std::string error_;
  int code_ = SQLITE_OK;
};

std::string ImmutableUri(const std::string& file) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : file) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

class SqliteStore final : public SqlBoardStore {
 public:
  explicit SqliteStore(std::string file) : file_(file), name_(std::move(file)) {}
  ~SqliteStore() override {
    // The writer last: the last connection to close folds the WAL back
    // into the file.
    idleReaders_.clear();
    writer_.reset();
  }

  bool Open(std::string& error) {
    writer_ = SqliteConnection::Open(name_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (writer_ == nullptr) return false;
    readOnly_ = writer_->ReadOnly();
    if (readOnly_ && !writer_->Run({-1, "SELECT COUNT(*) FROM sqlite_master"}, {}) &&
        (writer_->Code() & 0xff) == SQLITE_CANTOPEN) {
      // A WAL file on a read-only disk, without the -shm file its readers
      // share and no way to make one: read as a file that cannot change,
      // which on that disk it cannot.
      name_ = ImmutableUri(file_);
      flags_ = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      writer_ = SqliteConnection::Open(name_, flags_, error);
      if (writer_ == nullptr) return false;
    }
    std::string mode;
    const auto pragma = [&](const char* sql) {
      return writer_->Run({-1, sql}, {}, [&](const Row& row) { mode = row.Text(0); });
    };
    // The first statement reads the file: anything but a database fails here.
    if (!pragma("PRAGMA foreign_keys = ON") || !pragma("PRAGMA synchronous = FULL") ||
        (!readOnly_ && (!pragma("PRAGMA journal_mode = WAL") || mode != "wal")) ||
        !pragma(kCache)) {
      error = writer_->Error().empty() ? "cannot take WAL mode" : writer_->Error();
      return false;
    }
    if (!Migrate(kSteps, readOnly_, error)) return false;
    Opened();
    return true;
  }

  std::string Describe() const override { return "SQLite " + file_; }

  // A cache as large as a bulk load's pages for its one transaction: with
  // the usual one, SQLite would write its pages out again and again
  // before the commit.
  StoreStatus AddRunsInBulk(const std::vector<NewRun>& runs) override {
    const auto cache = [&](Session& session, const char* pragma) { return session.Run({-1, pragma}, {}); };
    const StoreStatus status = Write([&](Session& session) {
      return cache(session, kBulkCache) && StoreRuns(session, runs) && cache(session, kCache);
    });
    if (status != StoreStatus::Ok && !readOnly_) {
      std::lock_guard<std::mutex> lock(writerMutex_);
      cache(*writer_, kCache);
    }
    return status;
  }

 protected:
  StoreStatus Write(const Work& work) override {
    if (readOnly_) {
      Log("the database is read-only");
      return StoreStatus::Unavailable;
    }
    // The first writer to find none committing commits what has queued
    // up by then, its own among them; the others wait for theirs.
    PendingWrite mine{&work};
    std::unique_lock<std::mutex> lock(queueMutex_);
    queue_.push_back(&mine);
    while (!mine.done) {
      if (committing_) {
        committed_.wait(lock);
        continue;
      }
      committing_ = true;
      std::vector<PendingWrite*> batch;
      while (!queue_.empty() && batch.size() < kMostWritesACommit) {
        batch.push_back(queue_.front());
        queue_.pop_front();
      }
      lock.unlock();
      CommitTogether(batch);
      lock.lock();
      for (PendingWrite* write : batch) write->done = true;
      committing_ = false;
      committed_.notify_all();
    }
    return mine.status;
  }

  StoreStatus Read(const Work& work) override {
    std::unique_ptr<SqliteConnection> reader;
    {
      std::unique_lock<std::mutex> lock(readersMutex_);
      readerFree_.wait(lock, [&] { return !idleReaders_.empty() || readers_ < kReaders; });
      if (!idleReaders_.empty()) {
        reader = std::move(idleReaders_.back());
        idleReaders_.pop_back();
      } else {
        ++readers_;
      }
    }
    std::string error;
    if (reader == nullptr) reader = OpenReader(error);
    const bool ok = reader != nullptr && work(*reader);
    if (!ok) Log(reader != nullptr ? reader->Error() : error);
    {
      std::lock_guard<std::mutex> lock(readersMutex_);
      if (reader != nullptr) {
        idleReaders_.push_back(std::move(reader));
      } else {
        --readers_;
      }
    }
    readerFree_.notify_one();
    return ok ? StoreStatus::Ok : StoreStatus::Unavailable;
  }

 private:
  struct PendingWrite {
    const Work* work = nullptr;
    StoreStatus status = StoreStatus::Unavailable;
    bool done = false;
  };

  // One transaction for the batch, a savepoint for each write: a write
  // that fails is undone alone. An error after which SQLite rolled the
  // whole transaction back (a full disk, an I/O error) undoes them all,
  // and the rest are not run outside a transaction.
  void CommitTogether(const std::vector<PendingWrite*>& batch) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    SqliteConnection& writer = *writer_;
    if (!writer.Run(kBeginWrite, {})) {
      Log(writer.Error());
      return;
    }
    for (PendingWrite* write : batch) {
      if (!writer.Run({-1, "SAVEPOINT one_write"}, {})) break;
      if ((*write->work)(writer)) {
        write->status = writer.Run({-1, "RELEASE one_write"}, {}) ? StoreStatus::Ok : StoreStatus::Unavailable;
      } else {
        Log(writer.Error());
        if (writer.InTransaction()) {
          writer.Run({-1, "ROLLBACK TO one_write"}, {});
          writer.Run({-1, "RELEASE one_write"}, {});
        }
      }
      if (!writer.InTransaction()) break;
    }
    if (writer.InTransaction() && writer.Run(kCommit, {})) return;
    Log(writer.Error());
    if (writer.InTransaction()) writer.Run(kRollback, {});
    for (PendingWrite* write : batch) write->status = StoreStatus::Unavailable;
  }

  std::unique_ptr<SqliteConnection> OpenReader(std::string& error) {
    auto reader = SqliteConnection::Open(name_, flags_, error);
    // The week's board sorts its period's games: in memory, not in a temporary file.
    if (reader != nullptr &&
        (!reader->Run({-1, "PRAGMA query_only = ON"}, {}) || !reader->Run({-1, "PRAGMA temp_store = MEMORY"}, {}))) {
      error = reader->Error();
      reader.reset();
    }
    return reader;
  }

  const std::string file_;
  std::string name_;  // what SQLite opens: the file, or a URI for it
  int flags_ = SQLITE_OPEN_READWRITE;  // of the readers
  bool readOnly_ = false;
  std::mutex writerMutex_;
  std::unique_ptr<SqliteConnection> writer_;
  std::mutex queueMutex_;
  std::condition_variable committed_;
  std::deque<PendingWrite*> queue_;
  bool committing_ = false;
  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::vector<std::unique_ptr<SqliteConnection>> idleReaders_;
  int readers_ = 0;  // open, idle or in use
};

}  // namespace

std::unique_ptr<BoardStore> OpenSqliteStore(const std::string& file, std::string& error) {
  if (file.empty() || file == ":memory:") {
    error = "the board's database must be a file";
    return nullptr;
  }
  // A name SQLite could take for a URI is a file here.
  const std::string name = file.rfind("file:", 0) == 0 ? "./" + file : file;
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    error = file + ": its folder " + folder.string() + " does not exist";
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(name);
  std::string why;
  if (!store->Open(why)) {
    error = file + ": cannot open the board's database: " + why;
    return nullptr;
  }
  return store;
}

}  // namespace board_store
