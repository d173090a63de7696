// Where the board keeps what it proved: the recordings by their SHA-256,
// once each, the games each proved, and who submitted it. One face for
// two databases: a SQLite file for a board on one machine, PostgreSQL for
// a board that several instances serve. Every call is safe from any
// thread, every statement is prepared, and a call that returns Ok has
// committed (SQLite in WAL mode, synchronous=FULL; PostgreSQL with its
// own synchronous commit), so that what the server acknowledged outlives
// a kill -9.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class StoreStatus {
  Ok,
  // The database cannot take the call now (full disk, read-only file, the
  // server gone): the caller answers 503, nothing was changed.
  Unavailable,
};

// One lost game a recording proved.
struct ProvenGame {
  int gameIndex = 0;  // 0 for the recording's first game
  int difficulty = 0;  // 1 to 5; only 3 to 5 are ranked
  double score = 0;
  double level = 0;
  std::int64_t playTicks = 0;  // program time from the game's start to its loss
  std::string name;            // who it is ranked for; empty: stored, never ranked
};

// A verified recording to store, with its submission.
struct NewRun {
  std::string sha256;     // of `recording`, lowercase hex
  // The run the recording replays (Replay::RunDigest): a recording of a run
  // stored before, however it is spelled, is that run (`added` false).
  // Empty: the same as `sha256` (the benchmark's bulk runs).
  std::string runDigest;
  std::string recording;  // the bytes as they were verified (after any gzip)
  int formatVersion = 0;  // the recording's own version (1 or 2)
  std::string build;      // the build that proved it (BoardBuild())
  std::string source;     // what sent it ("page", "desktop", "api", ...)
  std::int64_t submittedMs = 0;  // Unix time, milliseconds
  bool live = false;      // a start token older than the play proves it was played in real time
  std::vector<ProvenGame> games;
};

// How a game stands on the all-time board of its difficulty.
struct Standing {
  int gameIndex = 0;
  int rank = 0;          // of the name's best game at that difficulty; 0: not ranked
  bool best = false;     // this game is the name's best there (the one the board shows)
};

struct BoardRow {
  int rank = 0;
  std::string name;
  double score = 0;
  double level = 0;
  std::int64_t playTicks = 0;
  std::int64_t submittedMs = 0;
  std::string sha256;  // the recording's, for its address
  bool live = false;
};

// A stored recording with what it proved when it was stored.
struct StoredRun {
  std::string sha256;
  std::string recording;
  int formatVersion = 0;
  std::string build;
  std::vector<ProvenGame> games;
};

class BoardStore {
 public:
  virtual ~BoardStore() = default;

  // Stores the run in one transaction: the recording (once: when its
  // SHA-256 or its run digest is already there nothing is changed, `added`
  // is false, `games` is what was stored then and `storedSha256` the
  // stored recording's), its games, and the board's best rows of the
  // names whose best they beat. `standings` has one entry per game, in
  // order, as the board stands after the call.
  virtual StoreStatus AddRun(const NewRun& run, bool& added, std::vector<ProvenGame>& games,
                             std::vector<Standing>& standings, std::string& storedSha256) = 0;
  StoreStatus AddRun(const NewRun& run, bool& added, std::vector<ProvenGame>& games,
                     std::vector<Standing>& standings) {
    std::string storedSha256;
    return AddRun(run, added, games, standings, storedSha256);
  }

  // The board of a difficulty: one row a name (its best game; a tie goes to
  // the earlier submission), best first, at most `limit` rows; with
  // `sinceMs`, only games submitted at or after it.
  virtual StoreStatus Board(int difficulty, std::optional<std::int64_t> sinceMs, int limit,
                            std::vector<BoardRow>& rows) = 0;

  // The recording stored under `sha256`; nullopt when there is none.
  virtual StoreStatus Recording(const std::string& sha256, std::optional<std::string>& recording) = 0;

  // How many runs with a game ranked for `name` were submitted at or after `sinceMs`.
  virtual StoreStatus RunsByName(const std::string& name, std::int64_t sinceMs, std::int64_t& count) = 0;

  // Every stored run, in the order stored, for --reverify; `each` returns
  // false to stop.
  virtual StoreStatus ForEachRun(const std::function<bool(const StoredRun&)>& each) = 0;

  // The board's own secret (32 random bytes as hex), made by the first
  // instance to ask and shared by every instance on the database: it
  // signs start tokens.
  virtual StoreStatus Secret(std::string& secret) = 0;

  // For the benchmark: many games at once, in one transaction, as AddRun
  // would store them (each run one game).
  virtual StoreStatus AddRunsInBulk(const std::vector<NewRun>& runs) = 0;

  // A one-line description for the log: "SQLite board.db" / "PostgreSQL host/db".
  virtual std::string Describe() const = 0;
};

// Opens (and makes or updates the tables of) the board's database:
// `where` is a file name for SQLite, or a postgresql:// (or postgres://)
// URI for PostgreSQL. Null with the one line why in `error`.
std::unique_ptr<BoardStore> OpenBoardStore(const std::string& where, std::string& error);
