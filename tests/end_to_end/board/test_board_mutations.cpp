// Ten thousand requests made from the kept recordings by a seeded random
// hand: bytes flipped, cut, doubled; lines moved; random headers, queries,
// methods and paths; broken chunks; lengths that lie; binary garbage; gzip
// of garbage. Every answer is a well-formed HTTP answer, 2xx, 4xx or 503
// (one JSON error line for a request that was well-formed HTTP); the
// server never dies; it refuses nothing --verify proves; and afterwards its
// boards are what --verify says of what it accepted.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardMutationsEndToEnd = BoardTest;

constexpr int kRequests = 10000;
constexpr std::uint64_t kSeed = 20270104;

struct Mutant {
  std::string kind;
  std::string bytes;      // the whole request
  bool wellFormed = true;  // HTTP a server must parse and answer with its own line
  bool cutShort = false;   // the body stops before its length: the connection is half-closed
  bool submission = false;
  std::optional<std::string> recording;  // the body as the board must store it, when it is one
  std::string name;        // the name given, decoded ("" none)
  bool plainQuery = true;
  bool otherVersion = false;  // a request line of another HTTP than 1.x  // no name, or one of the test's own plain names; nothing else
};

class Maker {
 public:
  Maker(std::uint64_t index, const std::vector<KeptRecording>& kept) : random_(kSeed * 1000003 + index), kept_(kept) {}

  Mutant Make() {
    Mutant m;
    switch (Below(12)) {
      case 0: Submission(m, "flips", Flipped(Base())); break;
      case 1: Submission(m, "cut", Cut(Base())); break;
      case 2: Submission(m, "doubled", Doubled(Base())); break;
      case 3: Submission(m, "lines", LinesMoved(Base())); break;
      case 4: WithHeaders(m); break;
      case 5: BrokenChunks(m); break;
      case 6: LyingLength(m); break;
      case 7: Garbage(m); break;
      case 8: Packed(m); break;
      case 9: Query(m); break;
      case 10: Elsewhere(m); break;
      default: Submission(m, "plain", Base()); break;
    }
    return m;
  }

 private:
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  char Byte() { return static_cast<char>(Below(256)); }
  std::string Bytes(std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += Byte();
    return bytes;
  }
  std::string Base() { return kept_[Below(kept_.size())].bytes; }

  std::string Flipped(std::string text) {
    for (std::size_t n = 1 + Below(4); n > 0 && !text.empty(); --n) {
      // Mostly printable, as a hand editing the text would change it.
      text[Below(text.size())] = Below(3) == 0 ? Byte() : static_cast<char>(' ' + Below(95));
    }
    return text;
  }
  std::string Cut(const std::string& text) { return text.substr(0, Below(text.size() + 1)); }
  std::string Doubled(const std::string& text) {
    const std::size_t from = Below(text.size()), length = Below(std::min<std::size_t>(text.size() - from, 200) + 1);
    std::string out = text;
    out.insert(Below(text.size() + 1), text.substr(from, length));
    return out;
  }
  std::string LinesMoved(const std::string& text) {
    std::vector<std::string> lines = SplitLines(text);
    if (lines.size() < 2) return text;
    const std::size_t a = 1 + Below(lines.size() - 1), b = 1 + Below(lines.size() - 1);
    switch (Below(3)) {
      case 0: std::swap(lines[a], lines[b]); break;
      case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(a), lines[b]); break;
      default: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(a)); break;
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }
  std::string AnyRecording() {
    switch (Below(5)) {
      case 0: return Flipped(Base());
      case 1: return Cut(Base());
      case 2: return Doubled(Base());
      default: return Base();
    }
  }

  // A well-formed POST of `body`, with these headers more.
  static std::string Post(const std::string& target, const std::string& body, const std::string& more,
                          const std::string& type = "text/plain") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + more + "\r\n" + body;
  }
  std::string PlainName(Mutant& m) {
    if (Below(2) == 0) return "";
    m.name = "M" + std::to_string(Below(30));
    return m.name;
  }
  void Submission(Mutant& m, const char* kind, const std::string& recording) {
    m.kind = kind;
    m.submission = true;
    m.recording = recording;
    m.bytes = Post(SubmissionTarget(PlainName(m)), recording, "");
  }
  void WithHeaders(Mutant& m) {
    m.kind = "headers";
    const std::string recording = AnyRecording();
    std::string more;
    static const char* names[] = {"X-Anything", "Accept", "Cookie", "Referer", "User-Agent", "Transfer-Encoding",
                                  "Content-Type", "Expect", "Origin", "X-Forwarded-For", "Range", "If-None-Match"};
    bool valueBytesOnly = true;
    for (std::size_t n = 1 + Below(5); n > 0; --n) {
      std::string value;
      const std::size_t length = Below(3) == 0 ? Below(6000) : Below(60);
      for (std::size_t i = 0; i < length; ++i) {
        char c = Below(4) == 0 ? Byte() : static_cast<char>(' ' + Below(95));
        if (c == '\r' || c == '\n') c = ' ';
        valueBytesOnly = valueBytesOnly && static_cast<unsigned char>(c) >= ' ' && c != 0x7f;
        value += c;
      }
      const std::string name = Below(4) == 0 ? "X-" + std::to_string(Below(1000)) : names[Below(std::size(names))];
      if (name == "Transfer-Encoding" || name == "Content-Type" || name == "Expect") m.wellFormed = false;
      more += name + ": " + value + "\r\n";
    }
    // Control bytes in a value, a header of a kind that changes the body's
    // meaning: left to the server's HTTP parser.
    m.wellFormed = m.wellFormed && valueBytesOnly;
    m.submission = true;
    m.bytes = Post(SubmissionTarget(PlainName(m)), recording, more);
    if (m.wellFormed) m.recording = recording;
  }
  void BrokenChunks(Mutant& m) {
    m.kind = "chunks";
    m.wellFormed = false;
    m.submission = true;
    const std::string body = Base();
    static const char* sizes[] = {"zz", "-5", "ffffffffffffffffff", "7fffffffffffffff", "", " 10", "10;x=\x01"};
    std::string chunked;
    switch (Below(4)) {
      case 0: chunked = std::string(sizes[Below(std::size(sizes))]) + "\r\n" + body + "\r\n0\r\n\r\n"; break;
      case 1: chunked = "ffff\r\n" + body; m.cutShort = true; break;  // less than it says
      case 2: chunked = std::to_string(body.size()) + "\r\n" + body + "\r\n"; m.cutShort = true; break;  // no last chunk
      default: chunked = Bytes(Below(300)) + "\r\n0\r\n\r\n"; break;
    }
    m.bytes = "POST /api/v1/submissions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
              "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked;
  }
  void LyingLength(Mutant& m) {
    m.kind = "length";
    m.wellFormed = false;
    m.submission = true;
    static const char* lengths[] = {"99999999999", "9223372036854775807", "18446744073709551616", "-1", "abc", "1e6",
                                    "", "2000000"};
    const std::string body = Bytes(Below(100));
    m.bytes = "POST /api/v1/submissions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::string(lengths[Below(std::size(lengths))]) + "\r\nConnection: close\r\n\r\n" + body;
    m.cutShort = true;
  }
  void Garbage(Mutant& m) {
    m.kind = "garbage";
    m.wellFormed = false;
    m.bytes = Bytes(1 + Below(2000)) + "\r\n\r\n";
  }
  void Packed(Mutant& m) {
    m.kind = "gzip";
    m.submission = true;
    const std::string recording = AnyRecording();
    std::string body;
    switch (Below(4)) {
      case 0: body = Gzip(Bytes(Below(5000))); break;
      case 1: body = Bytes(Below(500)); break;
      case 2: body = Gzip(recording); body = body.substr(0, Below(body.size())); break;
      default: body = Gzip(recording); m.recording = recording; break;
    }
    m.bytes = Post(SubmissionTarget(PlainName(m)), body, "Content-Encoding: gzip\r\n");
  }
  void Query(Mutant& m) {
    m.kind = "query";
    m.submission = true;
    m.plainQuery = false;
    const std::string recording = AnyRecording();
    m.recording = recording;
    std::string target = "/api/v1/submissions?";
    switch (Below(4)) {
      case 0: {
        m.name = Bytes(Below(30));
        target += "name=" + UrlEncode(m.name);
        break;
      }
      case 1: target += "start_token=" + UrlEncode(Bytes(Below(120))); break;
      case 2: target += "source=" + UrlEncode(Bytes(Below(100))) + "&name=" + UrlEncode(m.name = "S" + std::to_string(Below(9))); break;
      default: {
        // Raw bytes in the query, no escaping: not HTTP's.
        target += "name=" + Bytes(Below(20));
        m.wellFormed = false;
        m.recording.reset();
        break;
      }
    }
    for (char c : target) m.wellFormed = m.wellFormed && static_cast<unsigned char>(c) > ' ' && c != 0x7f;
    if (!m.wellFormed) m.recording.reset();
    m.bytes = Post(target, recording, "");
  }
  void Elsewhere(Mutant& m) {
    m.kind = "elsewhere";
    static const char* methods[] = {"GET", "PUT", "DELETE", "PATCH", "OPTIONS", "POST", "TRACE", "BREW"};
    static const char* paths[] = {"/api/v1/boards/", "/api/v1/recordings/", "/api/v1/", "/board?difficulty=",
                                  "/", "/../../../etc/", "/api/v1/start-tokens", "/metrics?", "/.git/", "/healthz/"};
    std::string path = paths[Below(std::size(paths))];
    std::string tail;
    for (std::size_t n = Below(3) == 0 ? Below(5000) : Below(80); n > 0; --n) tail += static_cast<char>('!' + Below(94));
    for (char& c : tail) {
      if (c == '#' || c == '?' || c == '%') c = 'x';  // neither a fragment nor a broken escape
    }
    const std::string method = methods[Below(std::size(methods))];
    const std::string body = Below(2) == 0 ? Bytes(Below(100)) : "";
    static const char* versions[] = {"HTTP/1.1", "HTTP/1.0", "HTTP/1.2", "HTTP/2.0", "HTTP/0.9", "HTTP/3", "http/1.1"};
    const std::string version = Below(4) == 0 ? versions[Below(std::size(versions))] : "HTTP/1.1";
    // A version it does not speak is HTTP's own 505, the one 5xx besides
    // 503 an answer may be.
    m.otherVersion = version.rfind("HTTP/1.", 0) != 0;
    m.wellFormed = !m.otherVersion;
    m.bytes = method + " " + path + tail + " " + version + "\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;
  }

  std::mt19937_64 random_;
  const std::vector<KeptRecording>& kept_;
};

struct Outcome {
  Mutant mutant;
  bool answered = false;
  RawAnswer answer;
};

TEST_P(BoardMutationsEndToEnd, TenThousandMutantsAreAnsweredAndTheBoardStandsAsProven) {
  BoardProcess& board = StartBoard({"--workers", "8", "--queue", "256", "--header-timeout-ms", "3000",
                                    "--body-timeout-ms", "3000", "--max-body-kb", "256", "--max-unpacked-kb", "1024",
                                    "--connections-per-address", "512"});
  ASSERT_TRUE(started_);
  const pid_t pid = board.pid();
  const std::vector<KeptRecording> kept = CorpusAndDemo();

  std::vector<Outcome> outcomes(kRequests);
  std::atomic<int> next{0};
  std::atomic<bool> died{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < kRequests && !died;) {
        Outcome& outcome = outcomes[i];
        outcome.mutant = Maker(static_cast<std::uint64_t>(i), kept).Make();
        RawConnection connection(board.port());
        if (!connection.Connected()) {
          died = !board.Alive();
          continue;
        }
        connection.Send(outcome.mutant.bytes);
        if (outcome.mutant.cutShort) ::shutdown(connection.fd(), SHUT_WR);
        bool closed = false;
        const std::string said = connection.Read(30000, closed);
        outcome.answered = !said.empty();
        outcome.answer = ParseAnswer(said);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(died) << "the board died: " << board.Log().substr(0, 4000);
  ASSERT_TRUE(board.Alive()) << board.Log().substr(0, 4000);
  EXPECT_EQ(board.pid(), pid);

  std::map<std::string, int> byStatus;
  std::map<std::string, int> unansweredBy;
  int htmlRefusals = 0;
  std::vector<std::string> accepted;             // SHA-256s of the 201s
  std::map<std::string, std::string> firstName;  // by SHA-256: the name of its 201
  std::set<std::string> unknownName;             // whose name the test takes from the board
  std::vector<std::pair<std::string, std::string>> answeredGames;  // SHA-256, answer body
  std::vector<std::string> refusedProvable;   // 422s --verify must refuse too
  std::map<std::string, std::string> refusedLine;
  int failures = 0;
  for (const Outcome& outcome : outcomes) {
    const Mutant& m = outcome.mutant;
    if (!outcome.answered) {
      ++unansweredBy[m.kind];
      // A request in one piece, whole, is always answered.
      if (m.wellFormed && !m.cutShort && failures++ < 20) ADD_FAILURE() << m.kind << ": no answer to\n" << m.bytes.substr(0, 300);
      continue;
    }
    const RawAnswer& answer = outcome.answer;
    if (!answer.complete) {
      if (failures++ < 20) ADD_FAILURE() << m.kind << ": not an HTTP answer: " << answer.bytes.substr(0, 300);
      continue;
    }
    ++byStatus[std::to_string(answer.status)];
    // One answer a request (each asks the connection to close), its
    // headers once: nothing after the body, no status line in it.
    // libmicrohttpd 0.9.75 sends the header block of its own refusal twice
    // to a Content-Length it cannot read or take (a bare server of the
    // library does the same): the library's HTML answer, made before the
    // board sees the request, and the connection closes after it.
    const std::string statusLine = answer.bytes.substr(0, answer.bytes.find("\r\n") + 2);
    const bool libraryRepeat = (answer.status == 400 || answer.status == 413) &&
                               answer.body.rfind(statusLine, 0) == 0 &&
                               answer.bytes.find("<html><head><title>") != std::string::npos &&
                               m.bytes.find("Content-Length") != std::string::npos;
    if ((answer.extra != 0 || answer.body.rfind("HTTP/1.", 0) == 0) && !libraryRepeat && failures++ < 20) {
      ADD_FAILURE() << m.kind << ": more than one answer's bytes: " << answer.bytes.substr(0, 600) << "\nto\n"
                    << m.bytes.substr(0, 300);
    }
    const bool allowed = (answer.status >= 200 && answer.status < 300) || (answer.status >= 400 && answer.status < 500) ||
                         answer.status == 503 || (answer.status == 505 && m.otherVersion);
    if (!allowed && failures++ < 20) {
      ADD_FAILURE() << m.kind << ": " << answer.status << " " << answer.body.substr(0, 200) << "\nto\n" << m.bytes.substr(0, 300);
    }
    if (answer.status >= 400) {
      HttpAnswer asJson;
      asJson.body = answer.body;
      if (asJson.ErrorLine().empty()) {
        if (m.wellFormed) {
          if (failures++ < 20) {
            ADD_FAILURE() << m.kind << ": " << answer.status << " without a JSON line: " << answer.body.substr(0, 200)
                          << "\nto\n" << m.bytes.substr(0, 300);
          }
        } else {
          ++htmlRefusals;  // the HTTP library's own page for what it could not parse
        }
      }
    }
    if (!m.submission || (answer.status != 200 && answer.status != 201 && answer.status != 422)) continue;
    HttpAnswer asJson;
    asJson.body = answer.body;
    const std::string sha = RecordingOf(asJson);
    // What the board took, and the name given with it, as far as the test
    // knows them: the request's own body and name, or (for a request its
    // HTTP library read its own way) the stored bytes and the names the
    // board gave its games.
    const bool known = m.recording && Sha256Hex(*m.recording) == sha;
    if (answer.status == 201) {
      std::string name = m.name;
      if (!known) {
        name.clear();
        for (const auto& game : FieldOf(asJson, "games")) {
          if (game.value("ranked", false)) name = game.value("name", "");
        }
        unknownName.insert(sha);
      }
      firstName[sha] = name;
      accepted.push_back(sha);
    }
    if (answer.status == 200 || answer.status == 201) answeredGames.emplace_back(sha, answer.body);
    if (answer.status == 422 && m.recording && m.plainQuery) refusedProvable.push_back(*m.recording);
      refusedLine[*m.recording] = m.kind + ": " + answer.body.substr(0, 300);
  }
  std::string statuses;
  for (const auto& [status, count] : byStatus) statuses += status + ":" + std::to_string(count) + " ";
  std::string unanswered;
  for (const auto& [kind, count] : unansweredBy) unanswered += kind + ":" + std::to_string(count) + " ";
  std::printf("answers %s; unanswered %s; the HTTP library's own refusals %d; accepted %zu (%zu read its own way)\n",
              statuses.c_str(), unanswered.c_str(), htmlRefusals, accepted.size(), unknownName.size());
  EXPECT_GE(accepted.size(), 100u);
  EXPECT_GE(refusedProvable.size(), 100u);

  // The bytes the board stored for each accepted, as it serves them.
  std::map<std::string, std::string> stored;
  {
    auto reader = board.Client();
    for (const std::string& sha : accepted) {
      const HttpAnswer bytes = reader->Get("/api/v1/recordings/" + sha);
      EXPECT_EQ(bytes.status, 200) << sha;
      EXPECT_EQ(Sha256Hex(bytes.body), sha);
      stored[sha] = bytes.body;
    }
  }
  // What --verify says of each: the accepted proven as the board said; the
  // refused refused by --verify too.
  std::vector<std::string> all = refusedProvable;
  for (const auto& [sha, bytes] : stored) all.push_back(bytes);
  VerifyAll(all);
  for (const auto& [sha, body] : answeredGames) {
    if (stored.count(sha) == 0) {
      if (failures++ < 20) ADD_FAILURE() << "a 200 for a run no 201 stored: " << body.substr(0, 300);
      continue;
    }
    const Verified verified = VerifyBytes(stored[sha]);
    HttpAnswer asJson;
    asJson.body = body;
    const std::string differ = CompareGames(asJson.Json(), verified, firstName[sha]);
    if (!differ.empty() && failures++ < 20) ADD_FAILURE() << differ << "\nfor\n" << stored[sha].substr(0, 400);
  }
  for (const std::string& recording : refusedProvable) {
    const Verified verified = VerifyBytes(recording);
    if (verified.proven && failures++ < 20) ADD_FAILURE() << "refused what --verify proves (" << refusedLine[recording] << "):\n" << recording.substr(0, 400);
  }

  // The boards: every name's best of what was accepted, best first. Ties
  // between names went to whichever the board stored first, which threads
  // at once leave open: the scores must be the same, and each row one of
  // its name's best games.
  std::map<int, std::map<std::string, std::pair<double, std::set<std::string>>>> best;  // difficulty, name
  for (const std::string& sha : accepted) {
    const Verified verified = VerifyBytes(stored[sha]);
    for (const VerifiedGame& game : verified.games) {
      const std::string name = ExpectedBoard::RankedName(verified, game, firstName[sha]);
      if (name.empty()) continue;
      auto& entry = best[game.difficulty][name];
      if (entry.second.empty() || game.score > entry.first) entry = {game.score, {}};
      if (game.score == entry.first) entry.second.insert(sha);
    }
  }
  auto client = board.Client();
  for (int difficulty = 3; difficulty <= 5; ++difficulty) {
    SCOPED_TRACE(difficulty);
    const HttpAnswer shown = client->Get("/api/v1/boards/" + std::to_string(difficulty) + "?limit=100");
    ASSERT_EQ(shown.status, 200) << shown.Describe();
    const nlohmann::json rows = FieldOf(shown, "rows");
    std::vector<double> want;
    for (const auto& [name, entry] : best[difficulty]) want.push_back(entry.first);
    std::sort(want.rbegin(), want.rend());
    if (want.size() > 100) want.resize(100);
    ASSERT_EQ(rows.size(), want.size()) << shown.body.substr(0, 2000);
    std::set<std::string> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const nlohmann::json& row = rows[i];
      const std::string name = row.value("name", "");
      EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
      EXPECT_EQ(row.value("score", -1.0), want[i]) << row.dump();
      auto found = best[difficulty].find(name);
      if (found == best[difficulty].end()) {
        ADD_FAILURE() << "not a name of what was accepted: " << row.dump();
        continue;
      }
      std::string sha = row.value("recording", "");
      sha = sha.substr(sha.rfind('/') + 1);
      EXPECT_EQ(row.value("score", -1.0), found->second.first) << row.dump();
      EXPECT_EQ(found->second.second.count(sha), 1u) << "not one of " << name << "'s best: " << row.dump();
    }
  }
  EXPECT_EQ(client->Get("/healthz").status, 200);
  EXPECT_EQ(board.Stop(), 0) << board.Log().substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(, BoardMutationsEndToEnd, ::testing::Values(Backend::SQLite), BackendParamName);

}  // namespace
}  // namespace board_test
