/*
 * Runs the board program as a child process and gives the tests the means to talk to it and to
 * judge its answers. BoardProcess::Start forks the program and waits for its listening line, which
 * carries the port that HttpClient and RawConnection then connect to. TestDatabase supplies the
 * database, a SQLite path or a new PostgreSQL database dropped at the end. For the expected
 * result, VerifyBytes runs the program's --verify on a recording, ExpectedBoard::Add ranks the
 * games it reports, and CompareBoard and CompareGames describe where the board's JSON differs.
 * Results of --verify are kept by SHA-256 for the whole test process, behind a mutex.
 */
#include "tests/end_to_end/board/board_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "frontends/common/recording/replay.h"
#include "frontends/common/recording/sha256.h"

namespace board_test {

namespace {

using Clock = std::chrono::steady_clock;

// The detour through unsigned char is needed because std::tolower is undefined for negative
// values, which a plain char holding a byte above 127 can have.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Line ends are cut at the back only, spaces at both ends, and tabs stay. A header value " 42\r"
// as ParseAnswer cuts it from its line becomes "42".
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

const fs::path& SourceDir() {
  static const fs::path source(QX_SOURCE_DIR);
  return source;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
};

// The local static is built once even when several threads make their first client together, so
// libcurl's global setup has finished before any handle is made.
void CurlOnce() { static CurlGlobal global; }

}  // namespace

// ---- Files -----------------------------------------------------------------

Scratch::Scratch() {
  // mkdtemp writes the chosen name over the six X's in place, so the pattern must be a writable
  // string and holds the real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "qx_board_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

// The error_code forms are used throughout so that a removal that fails does not throw out of the
// destructor.
Scratch::~Scratch() {
  std::error_code ec;
  // A read-only folder a test left is made writable to be removed.
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    // The rights are added while the iterator stands on the folder, before the increment opens it.
    // Symlinks are left out because the change would follow them to a target that may lie outside
    // the scratch folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty. Start relies on this while its child has not yet
// made the output file, and TestDatabase takes an empty URL file to mean that there is no cluster.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Earlier content is replaced, since an output stream opened this way truncates the file. The
// folder must exist already.
void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". The min turns "no newline found" into the end of the text, so a last line without
// one is kept too.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Works byte by byte, so a UTF-8 letter becomes several escapes (the bytes C3 A9 give %C3%A9), and
// a space becomes %20, not a plus sign.
std::string UrlEncode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string Gzip(std::string_view bytes) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper, not zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the worst-case size, so the one deflate call with Z_FINISH has room for the
  // whole stream. The string is cut to the bytes really written afterwards.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  // zlib's input pointer is not const by default; deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// ---- HTTP ------------------------------------------------------------------

std::string HttpAnswer::Header(std::string_view name) const {
  // CollectHeader stores the names in lower case, so only the wanted name needs lowering here. The
  // first match wins, and a missing header gives an empty string.
  const std::string wanted = Lower(std::string(name));
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

// Needed beside Header, whose empty result does not tell a missing header from one with an empty
// value.
bool HttpAnswer::HasHeader(std::string_view name) const {
  const std::string wanted = Lower(std::string(name));
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return header.first == wanted; });
}

// Exceptions are switched off: a body that is not JSON gives a discarded value, for which
// is_object() is false. Callers therefore test the kind before they look up a key.
nlohmann::json HttpAnswer::Json() const { return nlohmann::json::parse(body, nullptr, false); }

// Accepts nothing but an object whose single member "error" is a non-empty string of one line.
// Anything else gives an empty result, so a test can check the shape and the text of an error
// together.
std::string HttpAnswer::ErrorLine() const {
  const nlohmann::json json = Json();
  if (!json.is_object() || json.size() != 1 || !json.contains("error") || !json["error"].is_string()) return {};
  const std::string line = json["error"];
  if (line.empty() || line.find('\n') != std::string::npos) return {};
  return line;
}

// Send sets status 0 when the transfer itself failed, and then the reason is in error, not in the
// body.
std::string HttpAnswer::Describe() const {
  if (status == 0) return "no answer: " + error;
  return std::to_string(status) + " " + body.substr(0, 600);
}

namespace {

// libcurl may deliver a body in many pieces, so each is appended. Returning a count other than the
// one received would make it abort the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* to) {
  static_cast<std::string*>(to)->append(data, size * count);
  return size * count;
}

// Called once for each header line, status lines included. The blank line that ends the headers
// has no colon and is passed over.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* to) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(to);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // an interim answer's (100 Continue) headers are not the answer's
  } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
    headers->emplace_back(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * count;
}

}  // namespace

HttpClient::HttpClient(int port) : port_(port) {
  CurlOnce();
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpAnswer HttpClient::Send(const HttpRequest& request) {
  CURL* curl = static_cast<CURL*>(curl_);
  // Clears the options of the request before, so that a POST's body or method does not leak into
  // the next GET. Open connections survive the reset and can be used again.
  curl_easy_reset(curl);
  HttpAnswer answer;
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + request.target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this libcurl may use signals for its timeouts, which does not go together with tests
  // that send from several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // The star exempts every host from proxying, so proxy variables in the environment cannot draw
  // the loopback request away.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  // Binds the client's end of the connection to the given local address, which is then the peer
  // address the board sees.
  if (!request.from.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, request.from.c_str());
  static const std::string kNoBody;
  const std::string& body = request.body ? *request.body : kNoBody;  // lives through the perform
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and makes no copy. The explicit size below lets the body hold NUL
    // bytes, where libcurl would otherwise stop at the first one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (request.method != "GET") {
    // This changes the method's word alone; a body set on such a request is not sent.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_slist* headers = nullptr;
  // Never a 100-continue wait; the body goes with the headers.
  headers = curl_slist_append(headers, "Expect:");
  bool typed = false;
  for (const std::string& header : request.headers) {
    headers = curl_slist_append(headers, header.c_str());
    // Remembers whether the test gave a content type of its own, in any letter case, because the
    // line that removes libcurl's default must not be added then.
    typed = typed || Lower(header).rfind("content-type:", 0) == 0;
  }
  // libcurl's own form type for a POST is not the test's.
  if (!typed) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(curl);
  // The list has to live until the transfer is over, since the handle only points to it.
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    answer.error = curl_easy_strerror(code);
    answer.status = 0;
    return answer;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

HttpAnswer HttpClient::Get(const std::string& target) {
  HttpRequest request;
  request.target = target;
  return Send(request);
}

HttpAnswer HttpClient::Post(const std::string& target, const std::string& body, const std::string& contentType,
                            std::vector<std::string> headers) {
  HttpRequest request;
  request.method = "POST";
  request.target = target;
  request.body = body;
  // With an empty contentType no header is added here, so unless the caller's own headers name a
  // type, Send strips libcurl's default and the request goes out without one.
  if (!contentType.empty()) headers.push_back("Content-Type: " + contentType);
  request.headers = std::move(headers);
  return Send(request);
}

// Empty values are left out, and the joint turns from '?' to '&' after the first one added. Name
// "A B", no source and token "t" give "/api/v1/submissions?name=A%20B&start_token=t".
std::string SubmissionTarget(const std::string& name, const std::string& token, const std::string& source) {
  std::string target = "/api/v1/submissions";
  char joint = '?';
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    target += joint;
    target += key;
    target += '=';
    target += UrlEncode(value);
    joint = '&';
  };
  add("name", name);
  add("source", source);
  add("start_token", token);
  return target;
}

HttpAnswer HttpClient::Submit(const std::string& recording, const std::string& name, const std::string& token,
                              const std::string& source) {
  return Post(SubmissionTarget(name, token, source), recording);
}

// ---- Raw connections --------------------------------------------------------

namespace {

// The decoded body of a chunked answer; false when it is not whole.
bool Unchunk(const std::string& raw, std::string& body) {
  body.clear();
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = raw.find("\r\n", at);
    if (end == std::string::npos) return false;
    std::size_t size = 0;
    try {
      // The size is hexadecimal, and the conversion stops at the first other character, so a chunk
      // extension is ignored: "1a;x" gives 26.
      size = std::stoul(raw.substr(at, end - at), nullptr, 16);
    } catch (...) {
      return false;
    }
    at = end + 2;
    // The zero chunk ends the body, but the answer counts as whole only once the line end after it
    // has arrived too.
    if (size == 0) return raw.find("\r\n", at) != std::string::npos;
    // The chunk and its closing CRLF must both be there. For "5\r\nhello\r\n0\r\n\r\n" the data
    // starts at 3, so at least 10 bytes are needed, and the next size line starts at 10.
    if (raw.size() < at + size + 2) return false;
    body.append(raw, at, size);
    at += size + 2;
  }
}

}  // namespace

RawAnswer ParseAnswer(const std::string& bytes) {
  RawAnswer answer;
  answer.bytes = bytes;
  // RawConnection::Read calls this again whenever more bytes arrive, so an unfinished answer is an
  // ordinary case: until the blank line is there, nothing but the raw bytes is filled in.
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  std::istringstream head(bytes.substr(0, end));
  std::string line;
  std::getline(head, line);
  // getline leaves the '\r' on each line, hence the optional one at the end. It is missing when
  // the status line is the whole head, because the head is cut just before its last CRLF.
  static const std::regex statusLine(R"(HTTP/1\.[01] ([1-5][0-9][0-9])( [^\r\n]*)?\r?)");
  std::smatch match;
  if (!std::regex_match(line, match, statusLine)) return answer;
  answer.status = std::stoi(match[1]);
  while (std::getline(head, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return answer;
    answer.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  const std::string rest = bytes.substr(end + 4);
  // Chunked coding is looked at first because in HTTP/1.1 it overrides a Content-Length. The
  // lookup by [] leaves an empty "transfer-encoding" entry in the map when the answer had none.
  if (Lower(answer.headers["transfer-encoding"]) == "chunked") {
    answer.complete = Unchunk(rest, answer.body);
  } else if (answer.headers.count("content-length") != 0) {
    std::size_t length = 0;
    try {
      length = std::stoul(answer.headers["content-length"]);
    } catch (...) {
      return answer;
    }
    answer.complete = rest.size() >= length;
    answer.body = rest.substr(0, length);
    // Bytes past the announced length are counted, not put in the body: a length of 5 with 8 bytes
    // received gives a 5-byte body and extra 3.
    answer.extra = rest.size() > length ? rest.size() - length : 0;
  } else {
    // Without a length the body runs until the connection closes. This function cannot see the
    // close, so it calls whatever has come so far complete, and the reader must wait for the end
    // itself.
    answer.body = rest;
    answer.complete = true;  // to the close
  }
  return answer;
}

RawConnection::RawConnection(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    // The local port stays 0, so the system picks one and only the address is fixed. On failure
    // the descriptor goes back to -1, as after a failed connect.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return;
  }
  // Turns off Nagle's delay, so that small pieces a test sends one by one go out at once instead
  // of waiting to be joined.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConnection::~RawConnection() { Close(); }

// The source gives up the descriptor; otherwise its destructor would close the connection under
// the new owner.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, such as the destructor's after an explicit one, do nothing, and ends the
  // loop condition of a later Read.
  fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a connection closed by the board into a false result instead of a SIGPIPE that would end the
    // test program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string RawConnection::Read(int timeoutMs, bool& closed, bool untilAnswer) {
  closed = false;
  std::string bytes;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  while (fd_ >= 0) {
    // Worked out anew on each round, so neither interrupted calls nor an answer that trickles in
    // can stretch the wait past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd wait{fd_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 means the board closed its side; an error such as a reset counts as closed as well. A
    // timeout leaves closed false.
    if (got <= 0) {
      closed = true;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (untilAnswer) {
      RawAnswer answer = ParseAnswer(bytes);
      // The two headers are checked as well because ParseAnswer calls an answer without a length
      // complete at any moment; such an answer is read until the close or the timeout.
      if (answer.complete && (answer.headers.count("content-length") != 0 ||
                              Lower(answer.headers["transfer-encoding"]) == "chunked")) {
        break;
      }
    }
  }
  return bytes;
}

// Bytes that arrive in the meantime are read and dropped, so an answer that matters has to be read
// before this is called.
bool RawConnection::ClosedWithin(int timeoutMs) {
  bool closed = false;
  Read(timeoutMs, closed, false);
  return closed;
}

RawAnswer Exchange(int port, std::string_view bytes, int timeoutMs, bool shutDown) {
  RawConnection connection(port);
  if (!connection.Connected()) return {};
  connection.Send(bytes);
  // Ends the sending direction alone: the board sees the end of the input and can still send its
  // answer.
  if (shutDown) ::shutdown(connection.fd(), SHUT_WR);
  bool closed = false;
  return ParseAnswer(connection.Read(timeoutMs, closed));
}

// ---- Databases ----------------------------------------------------------------

std::string BackendName(Backend backend) { return backend == Backend::SQLite ? "SQLite" : "PostgreSQL"; }

bool PostgresRequired() {
  const char* required = std::getenv("QX_REQUIRE_POSTGRES");
  // Only the exact value "1" counts; an unset variable or a word such as "true" gives false.
  return required != nullptr && std::string(required) == "1";
}

namespace {

// The URI with its database replaced by `name`.
std::string WithDatabase(const std::string& uri, const std::string& name) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  const std::size_t path = uri.find('/', scheme + 3);
  const std::size_t query = uri.find('?', scheme + 3);
  const std::size_t hostEnd = std::min(path, query);
  const std::string prefix = uri.substr(0, hostEnd == std::string::npos ? uri.size() : hostEnd);
  const std::string rest = query == std::string::npos ? "" : uri.substr(query);
  return prefix + "/" + name + rest;
}

bool PostgresRun(const std::string& uri, const std::string& sql, std::vector<std::vector<std::string>>& rows,
                 std::string& error) {
  PGconn* connection = PQconnectdb(uri.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
    // libpq wants PQfinish even after a failed connect. The message belongs to the connection, so
    // it is copied first.
    PQfinish(connection);
    return false;
  }
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) error = PQresultErrorMessage(result);
  rows.clear();
  if (status == PGRES_TUPLES_OK) {
    for (int row = 0; row < PQntuples(result); ++row) {
      std::vector<std::string> values;
      // A NULL comes out as an empty string, as it does in SqliteRun, so both backends give the
      // same rows.
      for (int column = 0; column < PQnfields(result); ++column) values.emplace_back(PQgetvalue(result, row, column));
      rows.push_back(std::move(values));
    }
  }
  PQclear(result);
  PQfinish(connection);
  return ok;
}

bool SqliteRun(const fs::path& file, const std::string& sql, std::vector<std::vector<std::string>>& rows,
               std::string& error, bool readOnly) {
  sqlite3* db = nullptr;
  // Neither choice includes the flag to create, so a missing file is reported as an error and does
  // not become a new, empty database.
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    // sqlite3_open_v2 usually gives a handle even when it fails, and it must be closed too;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return false;
  }
  // Another connection, such as a running board's, may hold a lock on the file. This waits up to
  // 10 seconds for it instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  rows.clear();
  sqlite3_stmt* statement = nullptr;
  // One statement is prepared; text after it in sql would not be run, whereas PQexec runs
  // everything it is given.
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
  int step = SQLITE_DONE;
  while (ok && (step = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string> values;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      const unsigned char* text = sqlite3_column_text(statement, column);
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(values));
  }
  ok = ok && step == SQLITE_DONE;
  // Read before the statement and the connection are closed, since the text belongs to the
  // connection.
  if (!ok) error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}

std::atomic<int> gDatabases{0};

}  // namespace

TestDatabase::TestDatabase(Backend backend, const fs::path& scratch) : backend_(backend) {
  // For SQLite only the path is settled; no file is made here.
  if (backend == Backend::SQLite) {
    where_ = (scratch / "board.db").string();
    available_ = true;
    return;
  }
  const std::string file = QX_POSTGRES_URL_FILE;
  std::string uri = Trim(ReadFile(file));
  if (uri.empty()) {
    why_ = "no PostgreSQL cluster for the tests (" + file + " is empty or missing)";
    return;
  }
  // CREATE DATABASE needs a connection to a database that already exists, and DROP DATABASE cannot
  // remove the one it is connected to, so both go through "postgres".
  adminUri_ = WithDatabase(uri, "postgres");
  // The process id separates test programs running at once, the counter the databases of one
  // program, and the clock's remainder a later program that gets the same id. Lower-case letters,
  // digits and underscores need no quoting in the SQL.
  name_ = "qx_test_" + std::to_string(::getpid()) + "_" + std::to_string(gDatabases++) + "_" +
          std::to_string(Clock::now().time_since_epoch().count() % 1000000007);
  std::vector<std::vector<std::string>> rows;
  if (!PostgresRun(adminUri_, "CREATE DATABASE " + name_, rows, why_)) {
    why_ = "cannot make a database in the tests' cluster: " + why_;
    return;
  }
  where_ = WithDatabase(uri, name_);
  available_ = true;
}

TestDatabase::~TestDatabase() {
  if (backend_ != Backend::PostgreSQL || !available_) return;
  std::vector<std::vector<std::string>> rows;
  std::string error;
  // FORCE ends sessions that are still open, for instance those of a board still running, which
  // would otherwise make the drop fail.
  PostgresRun(adminUri_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", rows, error);
}

bool TestDatabase::Query(const std::string& sql, std::vector<std::vector<std::string>>& rows, std::string& error) const {
  if (backend_ == Backend::PostgreSQL) return PostgresRun(where_, sql, rows, error);
  return SqliteRun(where_, sql, rows, error, false);
}

// Each query counts rows whose partner in another table is missing, so on a consistent database
// each one gives 0.
const std::vector<std::string>& OrphanQueries() {
  static const std::vector<std::string> queries = {
      "SELECT COUNT(*) FROM games WHERE recording NOT IN (SELECT id FROM recordings)",
      "SELECT COUNT(*) FROM recordings WHERE id NOT IN (SELECT recording FROM games)",
      "SELECT COUNT(*) FROM recordings WHERE id NOT IN (SELECT recording FROM submissions)",
      "SELECT COUNT(*) FROM best b WHERE NOT EXISTS (SELECT 1 FROM games g WHERE g.recording = b.recording AND "
      "g.game_index = b.game_index)",
  };
  return queries;
}

// An empty result means that every count was 0. A query that fails or gives no row is reported as
// well, so a broken check does not pass for a good one.
std::string Orphans(const TestDatabase& database) {
  std::string said;
  for (const std::string& query : OrphanQueries()) {
    std::vector<std::vector<std::string>> rows;
    std::string error;
    if (!database.Query(query, rows, error)) {
      said += query + ": " + error + "; ";
    } else if (rows.empty() || rows[0].empty() || rows[0][0] != "0") {
      said += query + ": " + (rows.empty() || rows[0].empty() ? "nothing" : rows[0][0]) + "; ";
    }
  }
  return said;
}

// A sound file gives the single row "ok", which is therefore the text to expect, not an empty one.
// The file is opened read-only, so the check cannot change it.
std::string SqliteIntegrity(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::string error;
  if (!SqliteRun(file, "PRAGMA integrity_check", rows, error, true)) return "cannot check: " + error;
  std::string said;
  for (const auto& row : rows) said += (said.empty() ? "" : "; ") + (row.empty() ? "" : row[0]);
  return said;
}

// ---- The board's process ---------------------------------------------------

namespace {

// In a forked child: standard input from /dev/null, output and error into
// the files, nothing else of the test's open, no signal blocked; then the
// program.
[[noreturn]] void ExecWithFiles(std::vector<char*>& argv, const std::string& out, const std::string& err) {
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int nullFd = ::open("/dev/null", O_RDONLY);
  // 127 is the code shells use for a command that could not be run. _exit leaves without the exit
  // handlers and buffered output that the child inherited from the test program.
  if (outFd < 0 || errFd < 0 || nullFd < 0 || ::dup2(nullFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
    ::_exit(127);
  }
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  // A signal mask survives exec: a SIGTERM blocked in the test program would stay blocked in the
  // board, and Stop would run into its timeout.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

BoardProcess::BoardProcess(fs::path folder, BoardOptions options) : folder_(std::move(folder)), options_(std::move(options)) {
  // Makes folder_ itself too, which must exist before Start because the child opens its output
  // files there.
  fs::create_directories(folder_ / "scratch");
}

BoardProcess::~BoardProcess() {
  // rawStatus_ stays -1 until the child has been waited for, so this ends a board that is still
  // running or has ended unnoticed.
  if (pid_ > 0 && rawStatus_ == -1) Kill();
}

std::vector<std::string> BoardProcess::Command() const {
  // Words of a wrapper come first, so that the wrapper program is what runs and gets the board's
  // command as its arguments.
  std::vector<std::string> words = options_.wrapper;
  words.push_back(QX_BOARD_BINARY);
  // Port 0 lets the system choose a free port, so several boards can run side by side. Start
  // learns the number from the listening line.
  for (const char* word : {"--listen", "127.0.0.1:0", "--db"}) words.push_back(word);
  words.push_back(options_.db);
  if (options_.testDefaults) {
    const std::vector<std::string> defaults = {"--scratch", (folder_ / "scratch").string(), "--per-address-hour",
                                               "1000000", "--per-name-day", "1000000", "--workers", "4"};
    words.insert(words.end(), defaults.begin(), defaults.end());
  }
  words.insert(words.end(), options_.settings.begin(), options_.settings.end());
  return words;
}

bool BoardProcess::Start(std::string& error) {
  // Each start writes to files with its own number, so a restart does not overwrite the earlier
  // log: Log joins the error files of all starts, Output reads the newest output file.
  ++starts_;
  const std::string out = (folder_ / ("board-" + std::to_string(starts_) + ".out")).string();
  const std::string err = (folder_ / ("board-" + std::to_string(starts_) + ".err")).string();
  // The strings and the pointer array are made before the fork, because in the child of a program
  // with several threads an allocation could wait forever on a lock another thread held. The
  // pointers lead into words, which must not change afterwards.
  std::vector<std::string> words = Command();
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  rawStatus_ = -1;
  port_ = 0;
  pid_ = ::fork();
  if (pid_ < 0) {
    error = std::string("cannot fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // A group of its own, so that the test ends what it left behind.
    ::setpgid(0, 0);
    ExecWithFiles(argv, out, err);
  }
  static const std::regex line(R"(quandelmorix-board: listening on http://127\.0\.0\.1:([0-9]+)/\n)");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const std::string said = ReadFile(out);
    std::smatch match;
    // The whole output must match, newline included, so a line written only in part does not give
    // a cut-off port; the next round reads the file again.
    if (std::regex_match(said, match, line)) {
      port_ = std::stoi(match[1]);
      return true;
    }
    if (!Alive()) {
      // The number is waitpid's raw status, not the exit code: on Linux an exit with 1 shows as
      // 256 and a death by SIGKILL as 9.
      error = "the board ended (status " + std::to_string(rawStatus_) + ") before it listened: " + Log() + said;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the board said no listening line in 60 s: " + Log() + ReadFile(out);
  Kill();
  return false;
}

// Asking also collects the child once it has ended: WNOHANG returns 0 while it runs, and its id
// when it is done. The status is then kept and the id not waited for again, since the system may
// give it to another process.
bool BoardProcess::Alive() {
  if (pid_ <= 0 || rawStatus_ != -1) return false;
  int raw = 0;
  const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    rawStatus_ = raw;
    ::kill(-pid_, SIGKILL);  // whatever of its group is left
    return false;
  }
  return true;
}

// Gives the exit code, also for a board that had already ended by itself; -1 when none was started
// or a signal ended it, -2 when it outlasted the timeout and had to be killed.
int BoardProcess::Stop(int timeoutMs) {
  if (Alive()) {
    ::kill(pid_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Alive() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Alive()) {
      Kill();
      return -2;
    }
  }
  if (rawStatus_ == -1) return -1;
  return WIFEXITED(rawStatus_) ? WEXITSTATUS(rawStatus_) : -1;
}

void BoardProcess::Kill() {
  if (pid_ <= 0 || rawStatus_ != -1) return;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  // SIGKILL cannot be caught or ignored, so a wait without a time limit is enough here; it is
  // repeated only when a signal interrupts it.
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // From here on the child counts as collected, so Alive, Stop and the destructor leave its id
  // alone.
  rawStatus_ = raw;
  ::kill(-pid_, SIGKILL);
}

bool BoardProcess::Restart(std::string& error) {
  // Stop waits until the old process has ended, so two boards do not share the database. The new
  // one listens on a new port, so the port has to be asked for again and clients replaced.
  Stop();
  return Start(error);
}

std::string BoardProcess::Log() const {
  std::string log;
  for (int start = 1; start <= starts_; ++start) log += ReadFile(folder_ / ("board-" + std::to_string(start) + ".err"));
  return log;
}

std::string BoardProcess::Output() const { return ReadFile(folder_ / ("board-" + std::to_string(starts_) + ".out")); }

CommandResult RunBoardCommand(const fs::path& folder, const std::vector<std::string>& arguments) {
  // Numbers the output files, so that commands run at the same time in one folder do not write
  // over each other.
  static std::atomic<int> runs{0};
  const int run = runs++;
  const std::string out = (folder / ("command-" + std::to_string(run) + ".out")).string();
  const std::string err = (folder / ("command-" + std::to_string(run) + ".err")).string();
  std::vector<std::string> words = {QX_BOARD_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ExecWithFiles(argv, out, err);
  CommandResult result;
  int raw = 0;
  // There is no time limit: the call returns when the command ends. If the fork failed the loop is
  // skipped and the status is -1, the same as for a command ended by a signal.
  while (pid > 0 && ::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = pid > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

// ---- What --verify says ---------------------------------------------------------

namespace {

std::mutex gVerifiedMutex;
std::map<std::string, Verified> gVerified;  // by SHA-256

Verified RunVerify(const std::string& recording) {
  Scratch scratch;
  // Each run has its own working, temporary and settings folders inside one scratch folder, so
  // runs in parallel do not meet and the user's settings stay out of the result.
  const fs::path run = scratch.path() / "run";
  fs::create_directory(run);
  fs::copy_file(SourceDir() / "assets" / "Tazels.efx", run / "Tazels.efx");
  // Outside the run directory, so that it holds only the picture.
  const fs::path file = scratch.path() / "r.rec";
  WriteFile(file, recording);
  fs::create_directory(scratch.path() / "tmp");
  // The cd takes place in the shell that std::system starts. Changing the test program's own
  // directory would affect all its threads at once.
  const std::string command = "cd '" + run.string() + "' && env TMPDIR='" + (scratch.path() / "tmp").string() +
                              "' XDG_CONFIG_HOME='" + (scratch.path() / "config").string() + "' '" QX_BINARY +
                              std::string("' --verify '") + file.string() + "' --json >'" +
                              (scratch.path() / "out").string() + "' 2>'" + (scratch.path() / "err").string() + "'";
  const int raw = std::system(command.c_str());
  Verified verified;
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (status != 0) {
    std::string line = ReadFile(scratch.path() / "err");
    line = line.substr(0, line.find('\n'));
    // Named as the board names it.
    const std::string name = file.string();
    // The scratch path differs from run to run, so it is replaced to make refusals comparable: a
    // line made of the path and ": bad" becomes "FILE: bad".
    if (line.rfind(name, 0) == 0) line = "FILE" + line.substr(name.size());
    verified.refusal = line.empty() ? "status " + std::to_string(status) : line;
    return verified;
  }
  const nlohmann::json json = nlohmann::json::parse(ReadFile(scratch.path() / "out"), nullptr, false);
  if (!json.is_object()) {
    verified.refusal = "--verify said no JSON";
    return verified;
  }
  verified.proven = true;
  for (const auto& game : json["games"]) {
    VerifiedGame one;
    // Here --verify gives the difficulty as text, unlike score and level. It is turned into the
    // number that ExpectedBoard ranks by and CompareGames compares.
    one.difficulty = std::stoi(game["difficulty"].get<std::string>());
    one.score = game["score"].get<double>();
    one.level = game["level"].get<double>();
    one.playSeconds = game["playSeconds"].get<double>();
    one.playTime = game["playTime"].get<std::string>();
    one.lost = game["lost"].get<bool>();
    one.setBest = game["setBest"].get<bool>();
    verified.games.push_back(one);
  }
  // Without a best record hasBest is not set, and RankedName then has no name for a submission
  // sent without one.
  if (json["best"].is_object()) {
    verified.hasBest = true;
    verified.bestName = json["best"]["name"].get<std::string>();
    verified.bestScore = json["best"]["score"].get<double>();
  }
  return verified;
}

}  // namespace

Verified VerifyBytes(const std::string& recording) {
  const std::string sha = ::Sha256Hex(recording);
  {
    std::lock_guard<std::mutex> lock(gVerifiedMutex);
    if (auto found = gVerified.find(sha); found != gVerified.end()) return found->second;
  }
  // Runs outside the lock, so that different recordings can be verified at the same time. Two
  // threads with the same new recording may both run it; the later result then replaces the
  // earlier.
  Verified verified = RunVerify(recording);
  std::lock_guard<std::mutex> lock(gVerifiedMutex);
  gVerified[sha] = verified;
  return verified;
}

std::vector<Verified> VerifyAll(const std::vector<std::string>& recordings) {
  std::vector<Verified> all(recordings.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each thread draws the next free index, so each slot is written by a single thread, and the
      // results stand in the order of the recordings. The vector has its full size beforehand and
      // does not move while threads write.
      for (std::size_t i; (i = next++) < recordings.size();) all[i] = VerifyBytes(recordings[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return all;
}

std::vector<KeptRecording> CorpusAndDemo() {
  std::vector<KeptRecording> all;
  const fs::path recordings = SourceDir() / "tests" / "data" / "recordings";
  for (const auto& entry : fs::directory_iterator(recordings / "corpus")) {
    if (entry.path().extension() == ".rec") all.push_back({entry.path().filename().string(), ReadFile(entry.path())});
  }
  // A directory lists its entries in no fixed order; sorting by name gives the tests the same
  // sequence on each machine. The demo is added afterwards and so stands last.
  std::sort(all.begin(), all.end(), [](const KeptRecording& a, const KeptRecording& b) { return a.name < b.name; });
  all.push_back({"demo.rec", ReadFile(recordings / "demo.rec")});
  return all;
}

std::string KeptBytes(const std::string& name) {
  const fs::path recordings = SourceDir() / "tests" / "data" / "recordings";
  // Takes the names that CorpusAndDemo gives out: the demo lies beside the corpus folder, the
  // others inside it.
  return ReadFile(name == "demo.rec" ? recordings / name : recordings / "corpus" / name);
}

namespace {

// Where the first key line's count of reads is, and how long it is.
bool FirstKeyCount(const std::string& recording, std::size_t& at, std::size_t& length) {
  // The newline in the pattern ties the match to the start of a line, and 5 is the pattern's
  // length. In "x\nkey 120 A" the match is at 1, so at becomes 6, the next space is at 9 and
  // length becomes 3.
  at = recording.find("\nkey ");
  if (at == std::string::npos) return false;
  at += 5;
  length = recording.find(' ', at);
  if (length == std::string::npos) return false;
  length -= at;
  return true;
}

}  // namespace

// Replaces the count alone and leaves all other bytes as they were. A recording without a key line
// gives an empty string.
std::string FirstKeyAt(const std::string& recording, std::int64_t polls) {
  std::size_t at = 0, length = 0;
  if (!FirstKeyCount(recording, at, length)) return {};
  std::string changed = recording;
  return changed.replace(at, length, std::to_string(polls));
}

std::string FirstKeyLater(const std::string& recording, std::int64_t reads) {
  std::size_t at = 0, length = 0;
  if (!FirstKeyCount(recording, at, length)) return {};
  // The change is relative: a count of 120 with reads 30 becomes 150, and a negative reads moves
  // the key earlier.
  return FirstKeyAt(recording, std::stoll(recording.substr(at, length)) + reads);
}

std::string DemoAt(std::int64_t polls) { return FirstKeyAt(KeptBytes("demo.rec"), polls); }

// ---- The board a list of submissions must give ---------------------------------

std::string ExpectedBoard::RankedName(const Verified& verified, const VerifiedGame& game, const std::string& name) {
  // An empty name means unranked: games not lost and difficulties outside 3 to 5 are left out.
  // Otherwise the submitted name counts, and without one the best record's name, but only for a
  // game that set the record.
  if (!game.lost || game.difficulty < 3 || game.difficulty > 5) return {};
  if (!name.empty()) return name;
  return game.setBest && verified.hasBest ? verified.bestName : std::string();
}

std::string RunOf(const std::string& recording) {
  Replay replay;
  std::string error;
  // A recording that cannot be parsed is known by its bytes; the prefix marks such a key. One that
  // parses is known by its run digest, so different files with the same digest count as one run.
  if (!replay.Parse(recording, "r", error)) return "sha256 " + ::Sha256Hex(recording);
  return replay.RunDigest();
}

bool ExpectedBoard::Add(const std::string& recording, const Verified& verified, const std::string& name) {
  const std::string sha = ::Sha256Hex(recording);
  // The run is remembered before it is known to be proven, so a refused recording sent a second
  // time gives false as well.
  if (!stored_.insert(RunOf(recording)).second) return false;
  // Counts refused submissions too, so it is the place among all distinct runs; Rows settles equal
  // scores by it.
  const std::int64_t order = count_++;
  if (!verified.proven) return true;
  for (const VerifiedGame& game : verified.games) {
    const std::string ranked = RankedName(verified, game, name);
    if (ranked.empty()) continue;
    auto& byName = best_[game.difficulty];
    auto found = byName.find(ranked);
    // Strictly greater: a later game with an equal score leaves the earlier entry, its recording
    // and its order in place. Each name thus has one entry per difficulty.
    if (found == byName.end() || game.score > found->second.row.score) {
      byName[ranked] = Entry{{ranked, game.score, game.level, game.playTime, sha}, order};
    }
  }
  return true;
}

std::vector<ExpectedRow> ExpectedBoard::Rows(int difficulty, std::size_t limit) const {
  std::vector<Entry> entries;
  if (auto found = best_.find(difficulty); found != best_.end()) {
    for (const auto& [name, entry] : found->second) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Higher scores come first, and among equal ones the earlier submission. No tie is left,
    // because one submission ranks all its games under a single name and so gives at most one
    // entry per difficulty.
    return a.row.score != b.row.score ? a.row.score > b.row.score : a.order < b.order;
  });
  std::vector<ExpectedRow> rows;
  for (const Entry& entry : entries) {
    if (rows.size() == limit) break;
    rows.push_back(entry.row);
  }
  return rows;
}

// An empty result means the board is as expected. Differences are gathered, not cut off at the
// first, so one failure shows them all.
std::string CompareBoard(const nlohmann::json& answer, const std::vector<ExpectedRow>& rows) {
  if (!answer.is_object() || !answer.contains("rows") || !answer["rows"].is_array()) return "not a board: " + answer.dump();
  const nlohmann::json& shown = answer["rows"];
  std::ostringstream differ;
  auto describe = [](const ExpectedRow& row) {
    return row.name + " " + std::to_string(static_cast<long long>(row.score)) + " level " +
           std::to_string(static_cast<long long>(row.level)) + " " + row.playTime + " " + row.sha256.substr(0, 12);
  };
  if (shown.size() != rows.size()) differ << shown.size() << " rows, not " << rows.size() << "; ";
  // Goes to the end of the longer list, so that rows missing from the answer and rows too many are
  // each named.
  for (std::size_t i = 0; i < std::max(shown.size(), rows.size()); ++i) {
    if (i >= shown.size()) {
      differ << "row " << i + 1 << " missing: " << describe(rows[i]) << "; ";
      continue;
    }
    const nlohmann::json& row = shown[i];
    ExpectedRow got;
    // at() throws for a missing key and the conversions throw for a wrong type. Catching here
    // reports the bad row and goes on with the next.
    try {
      got.name = row.at("name");
      got.score = row.at("score");
      got.level = row.at("level");
      got.playTime = row.at("playTime");
      std::string recording = row.at("recording");
      // Keeps what follows the last slash of the recording's link. Without a slash rfind gives
      // npos, and adding 1 wraps it to 0, so the whole text is kept.
      got.sha256 = recording.substr(recording.rfind('/') + 1);
      if (row.at("rank") != static_cast<int>(i + 1)) differ << "row " << i + 1 << " has rank " << row["rank"] << "; ";
    } catch (const std::exception& e) {
      differ << "row " << i + 1 << " is not a row: " << row.dump() << "; ";
      continue;
    }
    if (i >= rows.size()) {
      differ << "row " << i + 1 << " should not be there: " << describe(got) << "; ";
      continue;
    }
    const ExpectedRow& want = rows[i];
    if (got.name != want.name || got.score != want.score || got.level != want.level || got.playTime != want.playTime ||
        got.sha256 != want.sha256) {
      differ << "row " << i + 1 << " is " << describe(got) << ", not " << describe(want) << "; ";
    }
  }
  return differ.str();
}

std::string CompareGames(const nlohmann::json& answer, const Verified& verified, const std::string& name) {
  if (!answer.is_object() || !answer.contains("games") || !answer["games"].is_array()) return "no games: " + answer.dump();
  // The answer is expected to hold the lost games alone, in --verify's order, whether or not they
  // are ranked. The pointers lead into verified, which outlives them.
  std::vector<const VerifiedGame*> lost;
  for (const VerifiedGame& game : verified.games) {
    if (game.lost) lost.push_back(&game);
  }
  std::ostringstream differ;
  const nlohmann::json& games = answer["games"];
  // With different counts the pairing by position below would mean nothing, so the comparison ends
  // here with the whole answer shown.
  if (games.size() != lost.size()) {
    differ << games.size() << " games, not " << lost.size() << ": " << answer.dump();
    return differ.str();
  }
  for (std::size_t i = 0; i < lost.size(); ++i) {
    const VerifiedGame& want = *lost[i];
    const nlohmann::json& got = games[i];
    const std::string ranked = ExpectedBoard::RankedName(verified, want, name);
    try {
      // The --verify result holds no tick count, so playTicks is only checked to be a whole number
      // above 0, while the other fields must be equal.
      if (got.at("difficulty") != want.difficulty || got.at("score") != want.score || got.at("level") != want.level ||
          got.at("playTime") != want.playTime || got.at("playSeconds") != want.playSeconds ||
          got.at("ranked") != !ranked.empty() || !got.at("playTicks").is_number_integer() || got["playTicks"] <= 0) {
        differ << "game " << i + 1 << " is " << got.dump() << ", --verify says difficulty " << want.difficulty << " score "
               << want.score << " level " << want.level << " " << want.playTime << (ranked.empty() ? " unranked" : " ranked")
               << "; ";
      }
      const std::string shownName = got.contains("name") && got["name"].is_string() ? got["name"].get<std::string>() : "";
      // The name is compared for ranked games only; a name shown on an unranked game is not
      // reported.
      if (!ranked.empty() && shownName != ranked) differ << "game " << i + 1 << " is named " << got.dump() << ", not " << ranked << "; ";
    } catch (const std::exception& e) {
      differ << "game " << i + 1 << " is not a game: " << got.dump() << "; ";
    }
  }
  return differ.str();
}

}  // namespace board_test
