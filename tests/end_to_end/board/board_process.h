// The board as its clients meet it: the real quandelmorix-board started as
// a process on 127.0.0.1 (stopped, killed with SIGKILL, started again on
// the same database), its log in a file, a libcurl client for well-formed
// requests and a raw socket for the malformed and the slow; the databases
// it runs on (a SQLite file in a scratch folder, a PostgreSQL database made
// for the test in the tests' cluster); and what `quandelmorix --verify`
// says of a recording, which is what the board must say.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace board_test {

namespace fs = std::filesystem;

// A folder of the test's own under the temporary directory, removed at
// the end (with everything in it: it is only ever the test's).
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, std::string_view bytes);
// The lines of a text, without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);
std::string UrlEncode(std::string_view text);
std::string Gzip(std::string_view bytes);

// ---- HTTP --------------------------------------------------------------

struct HttpAnswer {
  long status = 0;    // 0: no answer at all (`error` says why)
  std::string error;  // libcurl's words
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  // The header's value; empty when it is not there.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::json Json() const;
  // The refusal's line: the "error" of a body {"error":"ONE LINE"}, or
  // empty when the body is not exactly that.
  std::string ErrorLine() const;
  std::string Describe() const;  // for failure messages
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";            // path and query
  std::vector<std::string> headers;    // "Name: value"; "Name:" removes one libcurl would send
  std::optional<std::string> body;
  std::string from;                    // the local address to send from ("127.0.0.2"); empty: any
  long timeoutMs = 60000;
};

// One libcurl handle: connections kept alive between its requests. Not
// for use from two threads at once.
class HttpClient {
 public:
  explicit HttpClient(int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpAnswer Send(const HttpRequest& request);
  HttpAnswer Get(const std::string& target);
  // A POST of `body` as text/plain (or `contentType`; empty: none at all).
  HttpAnswer Post(const std::string& target, const std::string& body, const std::string& contentType = "text/plain",
                  std::vector<std::string> headers = {});
  // POST /api/v1/submissions with the query's fields given (empty: left out).
  HttpAnswer Submit(const std::string& recording, const std::string& name = "", const std::string& token = "",
                    const std::string& source = "");
  int port() const { return port_; }

 private:
  int port_;
  void* curl_;
};

// The submission's query: name, source and start token, each when given.
std::string SubmissionTarget(const std::string& name, const std::string& token = "", const std::string& source = "");

// An HTTP answer read off a raw socket.
struct RawAnswer {
  bool complete = false;  // a status line, headers and the whole body as Content-Length or chunks say
  int status = 0;
  std::map<std::string, std::string> headers;  // lower case names
  std::string body;
  std::string bytes;  // everything read
  std::size_t extra = 0;  // bytes read after the body its length gives
};

// Parses what a connection received; complete only for a well-formed answer.
RawAnswer ParseAnswer(const std::string& bytes);

// A TCP connection made by hand: for what libcurl would not send.
class RawConnection {
 public:
  // Connects to 127.0.0.1:port (from `from` when given); Connected() says
  // whether it did.
  explicit RawConnection(int port, const std::string& from = "");
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&&) = delete;
  RawConnection(const RawConnection&) = delete;
  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // False when the peer is gone.
  bool Send(std::string_view bytes);
  // Reads until the peer closes, a whole answer has come (when
  // `untilAnswer`), or `timeoutMs` passes; `closed` says whether the peer
  // closed (or reset) the connection.
  std::string Read(int timeoutMs, bool& closed, bool untilAnswer = true);
  // Whether the peer closes the connection within `timeoutMs`, reading
  // whatever it sends on the way.
  bool ClosedWithin(int timeoutMs);
  void Close();

 private:
  int fd_ = -1;
};

// Sends `bytes` on a fresh connection and reads the answer (the
// connection is half-closed after sending when `shutDown`).
RawAnswer Exchange(int port, std::string_view bytes, int timeoutMs = 30000, bool shutDown = false);

// ---- Databases -----------------------------------------------------------

enum class Backend { SQLite, PostgreSQL };
std::string BackendName(Backend backend);

// A database of the test's own: a file in its scratch folder, or a
// database made for it in the tests' PostgreSQL cluster (dropped at the
// end). `available` is false, with `why`, when there is no cluster.
class TestDatabase {
 public:
  TestDatabase(Backend backend, const fs::path& scratch);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Backend backend() const { return backend_; }
  bool available() const { return available_; }
  const std::string& why() const { return why_; }
  const std::string& where() const { return where_; }  // for --db
  // The SQLite file (empty for PostgreSQL).
  fs::path file() const { return backend_ == Backend::SQLite ? fs::path(where_) : fs::path(); }
  // Runs one SQL statement (PostgreSQL or SQLite): the rows' first columns
  // as text; false with the error in `error`.
  bool Query(const std::string& sql, std::vector<std::vector<std::string>>& rows, std::string& error) const;

 private:
  Backend backend_;
  bool available_ = false;
  std::string why_;
  std::string where_;
  std::string adminUri_;  // the cluster's `postgres` database
  std::string name_;      // the database made for the test
};

// PostgreSQL's absence: a skip, unless QX_REQUIRE_POSTGRES=1 makes it a
// failure. Use at the start of a test or SetUp.
#define QX_NEED_DATABASE(database)                                                          \
  do {                                                                                      \
    if (!(database).available()) {                                                         \
      if (::board_test::PostgresRequired()) FAIL() << (database).why();                    \
      GTEST_SKIP() << (database).why();                                                    \
    }                                                                                       \
  } while (false)
bool PostgresRequired();

// Queries that count what a sound board has none of: games without their
// recording, recordings without their games or submission (every
// recording the tests send to it has a lost game), best rows without
// their game. In the store's schema (board/store/*_store.cpp), the one
// place the tests know it.
const std::vector<std::string>& OrphanQueries();
// The same, run on `database`: "" when each counts none, else what does.
std::string Orphans(const TestDatabase& database);

// SQLite's own check of a database file, through the library: "ok" when
// the file is sound; read-only, the file untouched.
std::string SqliteIntegrity(const fs::path& file);

// ---- The board's process ------------------------------------------------

struct BoardOptions {
  std::string db;                      // FILE or URI
  std::vector<std::string> settings;   // more options
  // Words run before the board's, which get the board's command as "$@"
  // (unshare ... sh -c 'mount ... && exec "$@"' sh).
  std::vector<std::string> wrapper;
  // The defaults of the tests: limits high enough that only a test of
  // them meets them, a scratch folder of the test's own.
  bool testDefaults = true;
};

class BoardProcess {
 public:
  // `folder`: where its log, its output and its scratch go.
  BoardProcess(fs::path folder, BoardOptions options);
  ~BoardProcess();  // kills it when it still runs
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  // Starts it and waits for its line on standard output; false with why
  // (its log) when it ends first or says nothing in time.
  bool Start(std::string& error);
  // SIGTERM, then its exit status (-1: ended by a signal; -2: it did not end in time and was killed).
  int Stop(int timeoutMs = 30000);
  // SIGKILL, and reaped.
  void Kill();
  bool Restart(std::string& error);
  // Whether it still runs (an exit is reaped and kept).
  bool Alive();
  // How it ended: waitpid's status; -1 while it runs.
  int RawStatus() const { return rawStatus_; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string Log() const;     // everything it wrote to standard error, every start
  std::string Output() const;  // standard output of the last start
  const fs::path& folder() const { return folder_; }
  std::unique_ptr<HttpClient> Client() const { return std::make_unique<HttpClient>(port_); }

 private:
  std::vector<std::string> Command() const;
  fs::path folder_;
  BoardOptions options_;
  pid_t pid_ = -1;
  int port_ = 0;
  int starts_ = 0;
  int rawStatus_ = -1;
};

// Runs the board's binary with `arguments` to its end: exit status
// (-1: a signal), standard output and error.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
CommandResult RunBoardCommand(const fs::path& folder, const std::vector<std::string>& arguments);

// ---- What --verify says ---------------------------------------------------

struct VerifiedGame {
  int difficulty = 0;
  double score = 0;
  double level = 0;
  double playSeconds = 0;
  std::string playTime;
  bool lost = false;
  bool setBest = false;
};

struct Verified {
  bool proven = false;  // status 0
  std::string refusal;  // its line otherwise, with the recording's name as "FILE"
  std::vector<VerifiedGame> games;
  bool hasBest = false;
  std::string bestName;
  double bestScore = 0;
};

// `quandelmorix --verify FILE --json` in a scratch directory holding only
// the title picture, as the board replays; remembered by the bytes.
Verified VerifyBytes(const std::string& recording);
// The same for many, on several threads at once.
std::vector<Verified> VerifyAll(const std::vector<std::string>& recordings);

// The recordings kept with the tests: the corpus and the demo's.
struct KeptRecording {
  std::string name;  // "11-best.rec"
  std::string bytes;
};
std::vector<KeptRecording> CorpusAndDemo();
std::string KeptBytes(const std::string& name);  // "demo.rec" or a corpus file's name

// A recording with its first keystroke (at the title picture, where the
// program only waits for a key) at `polls` keyboard reads: another run of
// the same game for a few reads more or less (the demo's: 1 <= polls <=
// 99999). A comment or spacing would not do: the board takes those as the
// run they spell.
std::string FirstKeyAt(const std::string& recording, std::int64_t polls);
// The same, by this many reads later.
std::string FirstKeyLater(const std::string& recording, std::int64_t reads);
std::string DemoAt(std::int64_t polls);

// ---- The board a list of submissions must give -------------------------

// A row as the board must show it.
struct ExpectedRow {
  std::string name;
  double score = 0;
  double level = 0;
  std::string playTime;
  std::string sha256;
};

// The run a recording spells (Replay::RunDigest: the same however its file
// spells it, with comments or blanks), or its SHA-256 when it does not
// parse: the board keeps one run once.
std::string RunOf(const std::string& recording);

// What the board must hold after the submissions given, in the order they
// were stored (the first of the same run is the one that stands).
class ExpectedBoard {
 public:
  // Adds a submission; false when its run was there already.
  bool Add(const std::string& recording, const Verified& verified, const std::string& name);
  // The name a game of a submission is ranked for ("" when it is not).
  static std::string RankedName(const Verified& verified, const VerifiedGame& game, const std::string& name);
  std::vector<ExpectedRow> Rows(int difficulty, std::size_t limit = 100) const;

 private:
  struct Entry {
    ExpectedRow row;
    std::int64_t order = 0;
  };
  std::set<std::string> stored_;  // runs
  std::map<int, std::map<std::string, Entry>> best_;  // difficulty, name
  std::int64_t count_ = 0;
};

// Compares a board's answer (GET /api/v1/boards/N) with the rows it must
// have: an empty string when they agree, else what differs.
std::string CompareBoard(const nlohmann::json& answer, const std::vector<ExpectedRow>& rows);
// Compares a submission's games with what --verify says (difficulty,
// score, level, play time; names as ranked): empty when they agree.
std::string CompareGames(const nlohmann::json& answer, const Verified& verified, const std::string& name);

}  // namespace board_test
