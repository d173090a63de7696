// The board on PostgreSQL, which several instances may share: a pool of
// connections, each call on one of its own; every parameter sent in
// binary beside a prepared statement. A connection found lost is opened
// again once for the call; a deadlock or a serialization failure between
// instances runs the call's transaction again.
#include <libpq-fe.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "board/store/sql_board_store.h"
#include "board/store/store_backends.h"
#include "board/store/store_queries.h"

namespace board_store {
namespace {

// Connections open at once, idle or in use. A call beyond the eighth waits in Acquire until one
// comes back.
constexpr int kConnections = 8;
// The first try is not counted, so a transaction that keeps losing runs six times at most.
constexpr int kRetries = 5;  // of a transaction that lost to another's lock
// One piece of a COPY stream, 1 MiB, so that its size fits the int libpq takes however large the
// whole load is.
constexpr std::size_t kCopyChunk = 1 << 20;

// The types' numbers in pg_type.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kTextOid = 25, kFloat8Oid = 701;

// A single step, its statements in the order the foreign keys need: recordings before games, games
// before best. Their id of -1 means that they are sent without being prepared. best keeps one row
// for each difficulty and name, and best_by_rank orders those by score, with the earlier
// submission first among equals.
const std::vector<std::vector<Query>> kSteps = {{
    {-1, "CREATE TABLE IF NOT EXISTS recordings (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
         "sha256 TEXT NOT NULL UNIQUE, run_digest TEXT NOT NULL UNIQUE, bytes BYTEA NOT NULL, format_version INTEGER NOT NULL, build TEXT NOT NULL, "
         "stored_ms BIGINT NOT NULL)"},
    {-1, "CREATE TABLE IF NOT EXISTS games (recording BIGINT NOT NULL REFERENCES recordings (id), "
         "game_index INTEGER NOT NULL, difficulty INTEGER NOT NULL, score DOUBLE PRECISION NOT NULL, "
         "level DOUBLE PRECISION NOT NULL, play_ticks BIGINT NOT NULL, name TEXT, submitted_ms BIGINT NOT NULL, "
         "live BOOLEAN NOT NULL, PRIMARY KEY (recording, game_index))"},
    {-1, "CREATE INDEX IF NOT EXISTS games_by_period ON games (difficulty, submitted_ms) "
         "INCLUDE (name, score, recording, game_index) WHERE name IS NOT NULL"},
    {-1, "CREATE INDEX IF NOT EXISTS games_by_name ON games (name, submitted_ms) WHERE name IS NOT NULL"},
    {-1, "CREATE TABLE IF NOT EXISTS submissions (recording BIGINT NOT NULL REFERENCES recordings (id), "
         "source TEXT NOT NULL, submitted_ms BIGINT NOT NULL)"},
    {-1, "CREATE TABLE IF NOT EXISTS best (difficulty INTEGER NOT NULL, name TEXT NOT NULL, "
         "recording BIGINT NOT NULL, game_index INTEGER NOT NULL, score DOUBLE PRECISION NOT NULL, "
         "submitted_ms BIGINT NOT NULL, PRIMARY KEY (difficulty, name), "
         "FOREIGN KEY (recording, game_index) REFERENCES games (recording, game_index))"},
    {-1, "CREATE INDEX IF NOT EXISTS best_by_rank ON best (difficulty, score DESC, submitted_ms, recording, "
         "game_index)"},
    {-1, "CREATE TABLE IF NOT EXISTS secret (id INTEGER PRIMARY KEY CHECK (id = 1), value TEXT NOT NULL)"},
}};

// Many runs at once: copied in binary into tables of the transaction's
// own, then stored from there as AddRun stores one.
const Query kBulkTables[] = {
    {-1, "CREATE TEMPORARY TABLE bulk_runs (ord BIGINT NOT NULL, sha256 TEXT NOT NULL, bytes BYTEA NOT NULL, "
         "format_version INTEGER NOT NULL, build TEXT NOT NULL, source TEXT NOT NULL, submitted_ms BIGINT NOT NULL, "
         "live BOOLEAN NOT NULL) ON COMMIT DROP"},
    {-1, "CREATE TEMPORARY TABLE bulk_games (ord BIGINT NOT NULL, game_index INTEGER NOT NULL, "
         "difficulty INTEGER NOT NULL, score DOUBLE PRECISION NOT NULL, level DOUBLE PRECISION NOT NULL, "
         "play_ticks BIGINT NOT NULL, name TEXT) ON COMMIT DROP"},
    {-1, "CREATE TEMPORARY TABLE bulk_added (sha256 TEXT PRIMARY KEY, id BIGINT NOT NULL) ON COMMIT DROP"},
};
// Binary COPY converts nothing: the fields must come in the table's column order and in its exact
// widths, 8 bytes for BIGINT and 4 for INTEGER. A change to the bulk tables needs the same change
// where AddRunsInBulk writes the rows.
constexpr Query kCopyRuns{-1, "COPY bulk_runs FROM STDIN (FORMAT binary)"};
constexpr Query kCopyGames{-1, "COPY bulk_games FROM STDIN (FORMAT binary)"};
// The order matters. The first statement notes in bulk_added only the recordings that were really
// new, so the joins below leave out the games and submissions of runs already stored. The games go
// in before best, which refers to them. DISTINCT ON offers best one game for each difficulty and
// name: of 300 and 450 under one name, only the 450.
const Query kBulkStore[] = {
    // The bulk runs are the benchmark's: each its own run, its digest its
    // SHA-256.
    {-1, "WITH stored AS (INSERT INTO recordings (sha256, run_digest, bytes, format_version, build, stored_ms) "
         "SELECT sha256, sha256, bytes, format_version, build, submitted_ms FROM bulk_runs ORDER BY ord "
         "ON CONFLICT DO NOTHING RETURNING sha256, id) INSERT INTO bulk_added SELECT sha256, id FROM stored"},
    {-1, "INSERT INTO games (recording, game_index, difficulty, score, level, play_ticks, name, submitted_ms, live) "
         "SELECT a.id, g.game_index, g.difficulty, g.score, g.level, g.play_ticks, g.name, r.submitted_ms, r.live "
         "FROM bulk_games g JOIN bulk_runs r ON r.ord = g.ord JOIN bulk_added a ON a.sha256 = r.sha256"},
    {-1, "INSERT INTO submissions (recording, source, submitted_ms) SELECT a.id, r.source, r.submitted_ms "
         "FROM bulk_runs r JOIN bulk_added a ON a.sha256 = r.sha256"},
    {-1, "INSERT INTO best (difficulty, name, recording, game_index, score, submitted_ms) "
         "SELECT DISTINCT ON (g.difficulty, g.name) g.difficulty, g.name, a.id, g.game_index, g.score, "
         "r.submitted_ms FROM bulk_games g JOIN bulk_runs r ON r.ord = g.ord JOIN bulk_added a ON a.sha256 = r.sha256 "
         "WHERE g.difficulty BETWEEN 3 AND 5 AND g.name IS NOT NULL "
         "ORDER BY g.difficulty, g.name, g.score DESC, r.submitted_ms, a.id, g.game_index "
         QX_UPSERT_BEST_WHEN_BETTER},
    // The planner's figures for what was just loaded.
    {-1, "ANALYZE recordings, games, best"},
};

// Cuts a server message down to its reason: "ERROR:  deadlock detected" with a DETAIL line after
// it becomes "deadlock detected". The prefix is eight characters, its two spaces included. Null or
// empty text gives the fixed sentence.
std::string FirstLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  line = line.substr(0, line.find('\n'));
  if (line.rfind("ERROR:  ", 0) == 0 || line.rfind("FATAL:  ", 0) == 0) line = line.substr(8);
  return line.empty() ? "the server gave no reason" : line;
}

// Writes the lowest `bytes` bytes of the value, highest first: 258 in four bytes is 00 00 01 02.
void PutBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A view of one row that does not own the result, so it must not be kept beyond the callback it is
// passed to. Values arrive as text, since Execute asks for text results. An SQL null reads as 0 or
// as empty text; only IsNull tells it apart.
class PgRow final : public Row {
 public:
  PgRow(const PGresult* result, int row) : result_(result), row_(row) {}
  bool IsNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
  std::int64_t Int(int column) const override {
    const char* text = PQgetvalue(result_, row_, column);
    // Booleans come as the letters t and f, which from_chars would not parse.
    if (PQftype(result_, column) == kBoolOid) return text[0] == 't' ? 1 : 0;
    std::int64_t value = 0;
    std::from_chars(text, text + PQgetlength(result_, row_, column), value);
    return value;
  }
  double Real(int column) const override {
    const char* text = PQgetvalue(result_, row_, column);
    double value = 0;
    // from_chars ignores the locale, so the decimal point is read the same everywhere.
    std::from_chars(text, text + PQgetlength(result_, row_, column), value);
    return value;
  }
  std::string Text(int column) const override {
    const char* text = PQgetvalue(result_, row_, column);
    const int length = PQgetlength(result_, row_, column);
    if (PQftype(result_, column) != kByteaOid) return std::string(text, length);
    // bytea comes as \x and hex digits.
    std::string bytes;
    // Setting bit 0x20 turns an uppercase letter into lowercase, so both cases of hex digit work.
    const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Starts past the two characters of the prefix: \x4f gives the single byte 0x4f.
    for (int i = 2; i + 1 < length; i += 2) bytes += static_cast<char>(digit(text[i]) << 4 | digit(text[i + 1]));
    return bytes;
  }

 private:
  const PGresult* result_;
  int row_;
};

// Owns one libpq result. A null one, which libpq returns when it is out of memory, needs no
// special care: its status reads as a fatal error and PQclear accepts it.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return result_; }
  ExecStatusType status() const { return PQresultStatus(result_); }

 private:
  PGresult* result_;
};

// One connection with its last error and the statements already prepared on it. A libpq connection
// carries one command at a time, so the pool lends it to one call at a time.
class PgConnection final : public Session {
 public:
  ~PgConnection() { PQfinish(conn_); }

  static std::unique_ptr<PgConnection> Open(const std::string& uri, std::string& error) {
    // Ours first: the URI's own settings, expanded from dbname, win.
    const char* keywords[] = {"connect_timeout", "client_encoding", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "UTF8", "quandelmorix-board", uri.c_str(), nullptr};
    // The final 1 makes libpq expand the URI given as dbname. The two arrays run in parallel and
    // end at the null keyword.
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
      error = "cannot connect: " + FirstLine(conn != nullptr ? PQerrorMessage(conn) : "out of memory");
      // Needed after a failed connect as well, which still allocates the connection object; null
      // is accepted. The message was copied before this frees it.
      PQfinish(conn);
      return nullptr;
    }
    // The server's notices ("relation already exists, skipping") are no
    // news for the log.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<PgConnection>(new PgConnection(conn));
  }

  // Sends the parameters in binary and the SQL either as a prepared statement or, for a negative
  // id, directly. `each` is called for every row before the result is freed, and may be empty. On
  // failure, Error and SqlState tell why.
  bool Execute(const Query& query, std::initializer_list<Param> params, const EachRow& each) override {
    const char* sql = query.postgresSql != nullptr ? query.postgresSql : query.sql;
    const int count = static_cast<int>(params.size());
    std::vector<Oid> types;
    // Given its full size at once: `values` keeps pointers into these strings, which a growing
    // vector would move.
    std::vector<std::string> numbers(count);
    std::vector<const char*> values;
    std::vector<int> lengths, formats(count, 1);
    int i = 0;
    for (const Param& param : params) {
      std::string& number = numbers[i++];
      std::uint64_t bits = 0;
      switch (param.kind) {
        case Param::Kind::Int:
          types.push_back(kInt8Oid);
          PutBigEndian(number, static_cast<std::uint64_t>(param.integer), 8);
          break;
        case Param::Kind::Bool:
          types.push_back(kBoolOid);
          number = param.integer != 0 ? std::string(1, '\1') : std::string(1, '\0');
          break;
        case Param::Kind::Real:
          types.push_back(kFloat8Oid);
          // The double's bits are taken as an integer, so that they can be sent highest byte
          // first.
          std::memcpy(&bits, &param.real, sizeof bits);
          PutBigEndian(number, bits, 8);
          break;
        case Param::Kind::Text:
        case Param::Kind::Bytes:
          types.push_back(param.kind == Param::Kind::Text ? kTextOid : kByteaOid);
          break;
      }
      const bool byReference = param.kind == Param::Kind::Text || param.kind == Param::Kind::Bytes;
      static const char kEmpty[] = "";
      // Text and bytes are not copied: libpq reads the caller's memory, which has to last until
      // the call returns. An empty value may have a null data pointer, which libpq would send as
      // SQL NULL, so it is pointed at an empty string.
      const char* data = byReference ? (param.bytes.data() != nullptr ? param.bytes.data() : kEmpty) : number.data();
      // A null pointer is how libpq is told of an SQL NULL; the type sent beside it still holds.
      values.push_back(param.null ? nullptr : data);
      lengths.push_back(static_cast<int>(byReference ? param.bytes.size() : number.size()));
    }
    PGresult* raw = nullptr;
    if (query.id >= 0) {
      // Appended, not "q" + ...: GCC 12 warns falsely (-Wrestrict) of the
      // concatenation at -O2.
      std::string name = "q";
      name += std::to_string(query.id);
      // Prepared at first use on each connection, since a prepared statement belongs to its
      // session. The parameter types are fixed at that moment, so a query id must come with the
      // same kinds every time. A failed prepare is not marked, and the next call tries again.
      if (!prepared_[query.id]) {
        Result prepared(PQprepare(conn_, name.c_str(), sql, count, types.data()));
        if (prepared.status() != PGRES_COMMAND_OK) return Failed(prepared.get());
        prepared_[query.id] = true;
      }
      raw = PQexecPrepared(conn_, name.c_str(), count, values.data(), lengths.data(), formats.data(), 0);
    } else {
      raw = PQexecParams(conn_, sql, count, types.data(), values.data(), lengths.data(), formats.data(), 0);
    }
    Result result(raw);
    if (result.status() != PGRES_COMMAND_OK && result.status() != PGRES_TUPLES_OK) return Failed(result.get());
    if (each) {
      for (int row = 0; row < PQntuples(result.get()); ++row) each(PgRow(result.get(), row));
    }
    return true;
  }

  // COPY ... FROM STDIN of `data`, the whole binary stream.
  bool Copy(const Query& query, const std::string& data) {
    Result started(PQexecParams(conn_, query.sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (started.status() != PGRES_COPY_IN) return Failed(started.get());
    bool sent = true;
    for (std::size_t at = 0; sent && at < data.size(); at += kCopyChunk) {
      const std::size_t size = std::min(kCopyChunk, data.size() - at);
      sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(size)) == 1;
    }
    // A message in place of null makes the server fail the COPY, so a stream cut short is not
    // taken for a complete one.
    if (PQputCopyEnd(conn_, sent ? nullptr : "the copy was cut short") != 1) return Failed(nullptr);
    bool ok = sent;
    // The results have to be read until null, even after an error: until then the connection
    // accepts no further command.
    while (PGresult* raw = PQgetResult(conn_)) {
      Result result(raw);
      if (result.status() != PGRES_COMMAND_OK) ok = Failed(result.get());
    }
    return ok;
  }

  // Reads the state libpq noted at the last call and sends nothing, so a connection dropped while
  // idle shows only once it is used.
  bool Lost() const { return PQstatus(conn_) == CONNECTION_BAD; }
  const std::string& Error() const { return error_; }
  const std::string& SqlState() const { return sqlState_; }
  std::string Where() const {
    const char* host = PQhost(conn_);
    return std::string(host != nullptr ? host : "") + "/" + PQdb(conn_);
  }

 private:
  // One flag for each query id; a reopened connection is a new object and starts with none
  // prepared.
  explicit PgConnection(PGconn* conn) : conn_(conn), prepared_(kQueryCount, false) {}

  // Always returns false, so that a caller can return it directly. When the result carries no
  // message, as after a dropped connection, the connection's own is used and the state may be
  // empty, which matches none of the codes Transact retries.
  bool Failed(const PGresult* result) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    sqlState_ = state != nullptr ? state : "";
    error_ = FirstLine(result != nullptr && *PQresultErrorMessage(result) != '\0' ? PQresultErrorMessage(result)
                                                                                    : PQerrorMessage(conn_));
    return false;
  }

  PGconn* conn_;
  std::vector<bool> prepared_;
  std::string error_, sqlState_;
};

// The binary form COPY reads: a header, then each row's fields with their
// lengths, then the end.
class CopyRows {
 public:
  CopyRows() {
    // The length is given because the signature ends in a zero byte, which a plain C string would
    // lose.
    data_.append("PGCOPY\n\377\r\n\0", 11);
    PutBigEndian(data_, 0, 4);  // flags
    PutBigEndian(data_, 0, 4);  // no header extension
  }
  // The server expects exactly this many fields to follow before the next row or the end.
  void Row(int fields) { PutBigEndian(data_, static_cast<std::uint16_t>(fields), 2); }
  void Int8(std::int64_t value) { Field(8, static_cast<std::uint64_t>(value)); }
  void Int4(int value) { Field(4, static_cast<std::uint32_t>(value)); }
  void Float8(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Field(8, bits);
  }
  void Bool(bool value) { Field(1, value ? 1 : 0); }
  void Bytes(const std::string& value) {
    // Text and bytea look the same in this format: the length, then the bytes as they are.
    PutBigEndian(data_, value.size(), 4);
    data_ += value;
  }
  void TextOrNull(const std::string& value) {
    if (value.empty()) {
      // A length of -1, here as 32 bits, stands for SQL NULL and no bytes follow. A game without a
      // name is therefore stored as NULL, which the statement that fills best leaves out.
      PutBigEndian(data_, 0xffffffffu, 4);
    } else {
      Bytes(value);
    }
  }
  const std::string& End() {
    // A field count of -1 ends the stream, so nothing may be added afterwards. The reference
    // returned is to this object's own buffer.
    PutBigEndian(data_, 0xffff, 2);
    return data_;
  }

 private:
  // A field of `length` bytes holding `value`, big-endian.
  void Field(int length, std::uint64_t value) {
    // Int4(5) writes 00 00 00 04 and then 00 00 00 05.
    PutBigEndian(data_, static_cast<std::uint64_t>(length), 4);
    PutBigEndian(data_, value, length);
  }
  std::string data_;
};

// The store over a pool of up to kConnections connections. Reads, writes and bulk loads all go
// through Transact, which borrows a connection, runs the work and decides whether a failure is
// worth another try. poolMutex_ guards idle_ and open_, and is not held while a query runs or a
// connection is being made.
class PostgresStore final : public SqlBoardStore {
 public:
  PostgresStore(std::string uri, std::string where) : uri_(std::move(uri)), where_(std::move(where)) {}

  bool Open(std::string& error) {
    auto first = PgConnection::Open(uri_, error);
    if (first == nullptr) return false;
    // From here on the name comes from the live connection and replaces the one parsed from the
    // URI.
    where_ = first->Where();
    {
      std::lock_guard<std::mutex> lock(poolMutex_);
      idle_.push_back(std::move(first));
      // The idle connection counts too, since it takes one of the kConnections places.
      open_ = 1;
    }
    if (!Migrate(kSteps, false, error)) return false;
    Opened();
    return true;
  }

  std::string Describe() const override { return "PostgreSQL " + where_; }

  // Both streams are built in memory before the transaction starts, so that a retry sends the same
  // data again. Runs already in the database are skipped by the SQL, and repeats within the list
  // are skipped here.
  StoreStatus AddRunsInBulk(const std::vector<NewRun>& runs) override {
    CopyRows runRows, gameRows;
    // The views point into `runs`, which outlives the set, so no hash is copied.
    std::unordered_set<std::string_view> seen;
    // Ties a run's games to it until the database has given the recording its id. Skipped repeats
    // use up no number.
    std::int64_t ord = 0;
    for (const NewRun& run : runs) {
      if (!seen.insert(run.sha256).second) continue;  // the first of the same bytes stands
      // Eight fields in the order of bulk_runs' columns; the seven of each game below follow
      // bulk_games.
      runRows.Row(8);
      runRows.Int8(ord);
      runRows.Bytes(run.sha256);
      runRows.Bytes(run.recording);
      runRows.Int4(run.formatVersion);
      runRows.Bytes(run.build);
      runRows.Bytes(run.source);
      runRows.Int8(run.submittedMs);
      runRows.Bool(run.live);
      for (const ProvenGame& game : run.games) {
        gameRows.Row(7);
        gameRows.Int8(ord);
        gameRows.Int4(game.gameIndex);
        gameRows.Int4(game.difficulty);
        gameRows.Float8(game.score);
        gameRows.Float8(game.level);
        gameRows.Int8(game.playTicks);
        gameRows.TextOrNull(game.name);
      }
      ++ord;
    }
    const std::string& runData = runRows.End();
    const std::string& gameData = gameRows.End();
    return Transact(
        [&](PgConnection& conn) {
          // The tables vanish at commit or rollback, so a repeated try can create them again on
          // the same connection.
          for (const Query& query : kBulkTables) {
            if (!conn.Run(query, {})) return false;
          }
          if (!conn.Copy(kCopyRuns, runData) || !conn.Copy(kCopyGames, gameData)) return false;
          for (const Query& query : kBulkStore) {
            if (!conn.Run(query, {})) return false;
          }
          return true;
        },
        true);
  }

 protected:
  StoreStatus Write(const Work& work) override { return Transact(work, true); }
  // Without a BEGIN each statement is its own transaction, so two statements in one read may see
  // different states of the tables.
  StoreStatus Read(const Work& work) override { return Transact(work, false); }
  // The lock belongs to the transaction and goes with its commit or rollback, so nothing unlocks
  // it. Outside a transaction it would be gone as soon as the statement ended.
  bool LockSchema(Session& session) override {
    // Any fixed number: instances making the tables wait for each other.
    return session.Run({-1, "SELECT pg_advisory_xact_lock(7216042700)"}, {});
  }

 private:
  // `work` may run several times, each time from the start and perhaps on another connection, so
  // whatever it fills in outside the database must bear being filled again. A lost connection is
  // retried once and a lost lock up to kRetries times; any other error is logged and ends the
  // call.
  StoreStatus Transact(const std::function<bool(PgConnection&)>& work, bool transaction) {
    bool reopened = false;
    for (int attempt = 0;; ++attempt) {
      std::string error;
      std::unique_ptr<PgConnection> conn = Acquire(error);
      if (conn == nullptr) {
        Log(error);
        return StoreStatus::Unavailable;
      }
      // Begin, work and commit stop at the first that fails, and a failed commit is handled like
      // failed work.
      if ((!transaction || conn->Run(kBeginWrite, {})) && work(*conn) && (!transaction || conn->Run(kCommit, {}))) {
        Release(std::move(conn));
        return StoreStatus::Ok;
      }
      // Copied before the rollback, which would overwrite them if it failed too, and before the
      // connection is handed back.
      const std::string why = conn->Error(), state = conn->SqlState();
      if (transaction && !conn->Lost()) conn->Run(kRollback, {});
      // Asked again after the rollback, which may be the call that finds the connection gone.
      const bool lost = conn->Lost();
      Release(std::move(conn));
      if (lost && !reopened) {
        reopened = true;
        continue;
      }
      // Another instance's transaction won a lock or a row: ours again.
      if (!lost && (state == "40001" || state == "40P01") && attempt < kRetries) continue;
      Log(why);
      return StoreStatus::Unavailable;
    }
  }

  // Hands out an idle connection, or opens a new one while there is room. Each one must come back
  // through Release, or its place in the pool stays taken.
  std::unique_ptr<PgConnection> Acquire(std::string& error) {
    {
      std::unique_lock<std::mutex> lock(poolMutex_);
      // Waits without a time limit; Release and a failed open wake it.
      poolFree_.wait(lock, [&] { return !idle_.empty() || open_ < kConnections; });
      if (!idle_.empty()) {
        std::unique_ptr<PgConnection> conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
      }
      // The place is reserved under the lock and the connection made outside it, so a slow server
      // does not hold up calls that could use an idle connection.
      ++open_;
    }
    std::unique_ptr<PgConnection> conn = PgConnection::Open(uri_, error);
    if (conn == nullptr) {
      std::lock_guard<std::mutex> lock(poolMutex_);
      // Gives the reserved place back and wakes one waiter, who may try to connect in turn.
      --open_;
      poolFree_.notify_one();
    }
    return conn;
  }

  // A lost connection is closed, and the idle ones with it: the server
  // that dropped one has most likely dropped them all.
  void Release(std::unique_ptr<PgConnection> conn) {
    // Declared outside the locked block, so the connections in it are closed only after the mutex
    // is free.
    std::vector<std::unique_ptr<PgConnection>> closing;
    {
      std::lock_guard<std::mutex> lock(poolMutex_);
      if (conn->Lost()) {
        closing.swap(idle_);
        // The lost connection was not among the idle ones, hence the 1: with three idle, open_
        // drops by four. Those lent to other calls stay counted until they are released.
        open_ -= static_cast<int>(closing.size()) + 1;
        closing.push_back(std::move(conn));
      } else {
        idle_.push_back(std::move(conn));
      }
    }
    // Wakes all the waiters, since a lost connection may have freed several places at once.
    poolFree_.notify_all();
  }

  const std::string uri_;
  std::string where_;
  std::mutex poolMutex_;
  std::condition_variable poolFree_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  int open_ = 0;  // idle or in use
};

}  // namespace

// Parses the URI only to name the database in messages; the connections are made from the URI
// itself. Returns null with `error` set when the URI is malformed or the first connection or the
// tables fail.
std::unique_ptr<BoardStore> OpenPostgresStore(const std::string& uri, std::string& error) {
  // What the log and the error lines name: the host and database, never
  // the URI, which may hold a password.
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &why);
  if (options == nullptr) {
    error = "the PostgreSQL URI is malformed: " + FirstLine(why != nullptr ? why : "out of memory");
    PQfreemem(why);
    return nullptr;
  }
  std::string host, db;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // A null value is an option the URI does not set.
    if (option->val == nullptr) continue;
    if (std::strcmp(option->keyword, "host") == 0) host = option->val;
    if (std::strcmp(option->keyword, "dbname") == 0) db = option->val;
  }
  PQconninfoFree(options);
  // "localhost" only fills the name when the URI gives no host, and has no effect on where libpq
  // connects.
  auto store = std::make_unique<PostgresStore>(uri, (host.empty() ? "localhost" : host) + "/" + db);
  std::string failed;
  if (!store->Open(failed)) {
    error = store->Describe() + ": " + failed;
    return nullptr;
  }
  return store;
}

}  // namespace board_store
