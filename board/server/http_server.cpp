/*
 * Serves HTTP through libmicrohttpd's callbacks. The library's threads enter at
 * HttpCallbacks::Access: the first call for a request sets up its Request, later ones go to Body
 * for a submission and to Route for the rest. Once a submission's body is in, it goes to the
 * verifier pool and its connection is suspended; Done stores the answer and resumes it, and the
 * library calls in again to have it queued. A watchdog thread shuts the sockets of connections
 * past their deadline. Where both locks are needed, pendingMutex_ is taken before a request's own
 * mutex.
 */
#include "board/server/http_server.h"

#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "board/server/gzip.h"
#include "board/server/site.h"

namespace {

// Room for a request's line and headers (and the body as it arrives, which
// is copied out at once); a request that needs more is refused by the
// library (431).
constexpr std::size_t kConnectionMemory = 64 * 1024;
constexpr int kWatchEveryMs = 100;
constexpr const char* kSubmissions = "/api/v1/submissions";


// Read from the steady clock, so that setting the system's time neither cuts connections early nor
// keeps them longer.
std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

struct QueryLookup {
  const char* key;
  std::optional<std::string> value;
};

// Called by the library for one argument after another until it returns MHD_NO. A name given
// without a value yields an empty string, which QueryOf's caller can tell from an absent one.
MHD_Result FindArgument(void* cls, MHD_ValueKind, const char* key, std::size_t, const char* value, std::size_t size) {
  auto* lookup = static_cast<QueryLookup*>(cls);
  if (key == nullptr || std::strcmp(key, lookup->key) != 0) return MHD_YES;
  lookup->value = value == nullptr ? std::string() : std::string(value, size);
  return MHD_NO;  // the first of that name
}

// The returned function holds just the connection pointer and looks the argument up when called,
// so it must not be used after the request has ended.
Query QueryOf(MHD_Connection* connection) {
  return [connection](const char* key) {
    QueryLookup lookup{key, std::nullopt};
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &FindArgument, &lookup);
    return lookup.value;
  };
}

// Null when the client did not send the header; the text belongs to the library and goes with the
// request.
const char* Header(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

}  // namespace

// What the watchdog knows of a connection: its socket and by when the
// request it is reading must be in.
struct HttpServer::Connection {
  int fd = -1;
  // Atomic because the library's threads set it while the watchdog reads it, with no lock in
  // common.
  std::atomic<std::int64_t> deadlineMs{0};  // monotonic; 0: none (working on an answer)
  std::atomic<bool> inBody{false};
  // Keeps a connection from being shut and counted again on later rounds, while the library has
  // yet to let it go.
  bool cut = false;  // under connectionsMutex_
};

// One HTTP request, made by Access on its first call and deleted by Completed. While it is in
// pending_, a verifier's callback holds a pointer to it as well.
struct HttpServer::Request {
  MHD_Connection* connection = nullptr;
  Connection* times = nullptr;
  // Set only once Receive has accepted the headers; from then on Access sends the request to Body.
  bool submission = false;
  bool gzip = false;
  bool tooLarge = false;
  std::int64_t discarded = 0;
  std::string body;
  std::string address;

  std::mutex mutex;  // between the polling thread and the verifier's `done`
  // Set when the pool has taken the recording, so that Body does not submit it a second time if it
  // is called before `ready`.
  bool handedOver = false;
  bool ready = false;
  Answer answer;
};

struct HttpCallbacks {
  // The library calls this once when the headers are in, again for pieces of the body, and then
  // with a size of 0 at the end. A null `*state` marks the first call. Taking a piece means
  // setting `*uploadSize` to 0; returning MHD_NO closes the connection.
  static MHD_Result Access(void* self, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char* upload, std::size_t* uploadSize, void** state) {
    auto* server = static_cast<HttpServer*>(self);
    auto* request = static_cast<HttpServer::Request*>(*state);
    if (request == nullptr) {
      request = new HttpServer::Request;
      // Counted until Completed, so that Stop can give requests under way a moment to finish.
      server->liveRequests_.fetch_add(1);
      request->connection = connection;
      *state = request;
      return server->First(connection, *request, url, method) ? MHD_YES : MHD_NO;
    }
    if (request->submission) return server->Body(connection, *request, upload, uploadSize) ? MHD_YES : MHD_NO;
    if (*uploadSize > 0) {
      // A body nobody asked for: read and dropped, within the same bound.
      request->discarded += static_cast<std::int64_t>(*uploadSize);
      *uploadSize = 0;
      return request->discarded <= server->context_.options.maxBodyBytes ? MHD_YES : MHD_NO;
    }
    // Answered once the whole request is in (the library keeps the
    // connection alive only then).
    return server->Route(connection, url != nullptr ? url : "", method != nullptr ? method : "") ? MHD_YES
                                                                                                         : MHD_NO;
  }

  // Runs when a request ends, answered or not, and so is the one place that frees it. The
  // connection may live on, which is why its deadline is set anew here.
  static void Completed(void* self, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    auto* server = static_cast<HttpServer*>(self);
    auto* request = static_cast<HttpServer::Request*>(*state);
    if (request != nullptr) {
      // The verifier's `done` may still be leaving the lock it resumed under.
      { std::lock_guard<std::mutex> lock(request->mutex); }
      delete request;
      *state = nullptr;
      server->liveRequests_.fetch_sub(1);
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
      auto* times = static_cast<HttpServer::Connection*>(info->socket_context);
      // A kept-alive connection may wait for its next request as long as
      // the idle time-out, then has the header time-out to send it.
      times->inBody = false;
      // With the defaults this is 30000 + 10000 ms, so the watchdog allows 40 s for the next
      // request's headers to be in.
      times->deadlineMs = MonotonicMs() + server->context_.options.idleTimeoutMs + server->context_.options.headerTimeoutMs;
    }
  }

  // Ties a Connection to the library's socket context when a connection opens and frees it when it
  // closes; Completed and First find it there.
  static void Notified(void* self, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode what) {
    auto* server = static_cast<HttpServer*>(self);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* times = new HttpServer::Connection;
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      times->fd = info != nullptr ? info->connect_fd : -1;
      times->deadlineMs = MonotonicMs() + server->context_.options.headerTimeoutMs;
      *socketContext = times;
      server->context_.metrics.connections.fetch_add(1);
      // Listed only after its socket and deadline are set, so the watchdog never meets a
      // half-filled entry.
      std::lock_guard<std::mutex> lock(server->connectionsMutex_);
      server->connections_.insert(times);
      return;
    }
    auto* times = static_cast<HttpServer::Connection*>(*socketContext);
    if (times == nullptr) return;
    {
      // Gone from the watchdog's list before the library closes the socket,
      // so that it never cuts a number another connection took.
      std::lock_guard<std::mutex> lock(server->connectionsMutex_);
      server->connections_.erase(times);
    }
    server->context_.metrics.connections.fetch_sub(1);
    // Deleted only after the erase: the watchdog uses entries under connectionsMutex_ and so
    // cannot still hold this one.
    delete times;
    *socketContext = nullptr;
  }

  // Messages past 511 characters are cut short. Trailing newlines go, since the print below adds
  // its own.
  static void Log(void*, const char* format, va_list list) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, list);
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "quandelmorix-board: %s\n", text.c_str());
  }
};

HttpServer::HttpServer(BoardContext& context) : context_(context) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const ListenAddress& address, int& port, std::string& error) {
  const BoardOptions& o = context_.options;
  // hardware_concurrency may return 0 when the count is unknown; the max keeps at least one
  // thread.
  unsigned threads = o.threads > 0 ? static_cast<unsigned>(o.threads) : std::max(1u, std::thread::hardware_concurrency());
  // MHD_ALLOW_SUSPEND_RESUME is required by Submit, which suspends connections, and by Done and
  // ResumeLeftovers, which resume them.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  // MHD_OPTION_LISTENING_ADDRESS_REUSE is left unset: set to 0 it also
  // drops SO_REUSEADDR, and a board restarted at once could not listen
  // beside its old connections in TIME_WAIT; unset, the port is still
  // never shared (no SO_REUSEPORT).
  MHD_OptionItem options[] = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&HttpCallbacks::Log), this},
      {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr_storage*>(&address.address)},
      {MHD_OPTION_CONNECTION_LIMIT, o.maxConnections, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, o.connectionsPerAddress, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, (o.idleTimeoutMs + 999) / 1000, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpCallbacks::Completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&HttpCallbacks::Notified), this},
      {threads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, static_cast<intptr_t>(threads), nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  // The port argument of 0 is not used, since MHD_OPTION_SOCK_ADDR gives the address. The idle
  // time-out is rounded up to whole seconds: 1500 ms becomes (1500 + 999) / 1000 = 2. With one
  // thread the pool entry turns into an early end of the list.
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &HttpCallbacks::Access, this, MHD_OPTION_ARRAY, options,
                             MHD_OPTION_END);
  if (daemon_ == nullptr) {
    error = "cannot listen on " + address.text + " (in use, or not an address of this machine)";
    return false;
  }
  // When port 0 was asked for, this is how the caller learns which one the system chose.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port = info != nullptr ? info->port : 0;
  // Started last, so a failed listen leaves no thread to join.
  watchdog_ = std::thread([this] { Watch(); });
  return true;
}

// Scans the connections about every 100 ms until Stop sets watchStop_. A deadline can thus be
// overrun by about one interval: headers due at 10000 ms may be cut near 10100. A spurious wake-up
// only brings a scan forward.
void HttpServer::Watch() {
  std::unique_lock<std::mutex> wait(watchMutex_);
  while (!watchStop_) {
    watchWake_.wait_for(wait, std::chrono::milliseconds(kWatchEveryMs));
    const std::int64_t now = MonotonicMs();
    // Held over the whole scan, so that Notified cannot remove an entry, and the library not yet
    // close its socket, while it is being shut.
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (Connection* times : connections_) {
      const std::int64_t deadline = times->deadlineMs.load();
      // A deadline of 0 belongs to a submission being verified, which may take longer than a
      // client is given to send.
      if (times->cut || deadline == 0 || now <= deadline || times->fd < 0) continue;
      // The library then finds the socket closed and lets the connection go.
      shutdown(times->fd, SHUT_RDWR);
      times->cut = true;
      context_.metrics.Refused(times->inBody ? Refusal::BodyTimeout : Refusal::HeaderTimeout);
    }
  }
}

// Turns an Answer into the library's response and takes over its file descriptor, if it has one.
// Returns 1 when queued; 0 makes Access return MHD_NO, which closes the connection.
int HttpServer::Queue(MHD_Connection* connection, Answer answer) {
  MHD_Response* response = nullptr;
  if (answer.fd >= 0) {
    response = MHD_create_response_from_fd(static_cast<std::uint64_t>(answer.size), answer.fd);
    // The library closes the descriptor along with the response; without a response it is still
    // ours and would leak.
    if (response == nullptr) close(answer.fd);
  } else {
    // Copied, because `answer` is gone when this returns while the library may still be sending.
    response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (response == nullptr) return 0;
  if (!answer.contentType.empty()) MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  // Answers are not cached unless they bring their own Cache-Control, as the site's files do. The
  // name is compared exactly, so a header in other capitals would be sent beside the default.
  bool cacheSet = false;
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
    cacheSet = cacheSet || name == "Cache-Control";
  }
  if (!cacheSet) MHD_add_response_header(response, "Cache-Control", "no-store");
  context_.metrics.Answered(answer.status);
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  // Gives up our reference only; a queued response keeps one of its own until it is sent.
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

// Runs when the headers are in and moves the connection from the header deadline to the body
// deadline. Returning 1 with nothing queued tells the library to go on reading.
int HttpServer::First(MHD_Connection* connection, Request& request, const char* url, const char* method) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  request.times = info != nullptr ? static_cast<Connection*>(info->socket_context) : nullptr;
  if (request.times != nullptr) {
    request.times->inBody = true;
    request.times->deadlineMs = MonotonicMs() + context_.options.bodyTimeoutMs;
  }
  if (url != nullptr && method != nullptr && std::strcmp(url, kSubmissions) == 0 && std::strcmp(method, "POST") == 0) {
    return Receive(connection, request);
  }
  return 1;
}

// Answers everything but an accepted submission. The order matters: exact and prefixed API paths
// come first, then a 404 for the rest of /api/, so that the site's files never answer for an API
// path.
int HttpServer::Route(MHD_Connection* connection, const std::string& url, const std::string& method) {
  // HEAD goes the way of GET; the library leaves the body out when it sends.
  const bool get = method == "GET" || method == "HEAD";
  const bool post = method == "POST";
  auto notAllowed = [&](const char* allow) {
    Answer answer = ErrorAnswer(405, method + " is not a method " + url + " answers; it takes " + allow);
    answer.headers.emplace_back("Allow", allow);
    return Queue(connection, std::move(answer));
  };
  const Query query = QueryOf(connection);

  if (url == kSubmissions) return notAllowed("POST");  // a POST is received, not routed
  if (url == "/api/v1/start-tokens") {
    if (!post) return notAllowed("POST");
    return Queue(connection, StartTokenAnswer(context_));
  }
  if (StartsWith(url, "/api/v1/boards/")) {
    if (!get) return notAllowed("GET, HEAD");
    // 15 is the length of "/api/v1/boards/": "/api/v1/boards/4" passes on "4". The 19 for
    // recordings below is counted the same way.
    return Queue(connection, BoardAnswer(context_, std::string_view(url).substr(15), query));
  }
  if (StartsWith(url, "/api/v1/recordings/")) {
    if (!get) return notAllowed("GET, HEAD");
    return Queue(connection,
                 RecordingAnswer(context_, std::string_view(url).substr(19), Header(connection, "If-None-Match")));
  }
  if (url == "/healthz" || url == "/metrics" || url == "/board") {
    if (!get) return notAllowed("GET, HEAD");
    if (url == "/healthz") return Queue(connection, HealthAnswer(context_));
    if (url == "/metrics") return Queue(connection, MetricsAnswer(context_));
    return Queue(connection, BoardPageAnswer(context_, query));
  }
  if (StartsWith(url, "/api/")) return Queue(connection, ErrorAnswer(404, "the API has no " + AnswerLine(url)));
  // Without a site the root leads to the board's page, and other paths are a 404 whatever the
  // method.
  if (context_.siteFd < 0) {
    if (url == "/" && get) {
      Answer answer = ErrorAnswer(302, "the board is at /board");
      answer.headers.emplace_back("Location", "/board");
      return Queue(connection, std::move(answer));
    }
    return Queue(connection, ErrorAnswer(404, "nothing here"));
  }
  if (!get) return notAllowed("GET, HEAD");
  SiteFile file;
  switch (OpenSiteFile(context_.siteFd, url, file)) {
    case SiteStatus::Ok: {
      Answer answer;
      answer.contentType = file.contentType;
      // The open file passes to Queue with the answer, so it must not be closed here.
      answer.fd = file.fd;
      answer.size = file.size;
      // The page's service worker keeps its own copies, stamped by build.
      answer.headers.emplace_back("Cache-Control", "no-cache");
      return Queue(connection, std::move(answer));
    }
    case SiteStatus::Redirect: {
      Answer answer = ErrorAnswer(301, "a folder: " + file.location);
      answer.headers.emplace_back("Location", file.location);
      return Queue(connection, std::move(answer));
    }
    case SiteStatus::TooLarge: return Queue(connection, ErrorAnswer(404, "nothing here"));
    case SiteStatus::NotFound: break;
  }
  return Queue(connection, ErrorAnswer(404, "nothing here"));
}

// A submission's headers: what can be refused before its body is read is
// refused at once (and the connection closed after the answer).
int HttpServer::Receive(MHD_Connection* connection, Request& request) {
  // A missing Content-Type is let through; only a different one is refused.
  const char* type = Header(connection, "Content-Type");
  if (type != nullptr) {
    // Parameters and capitals do not count: "Text/Plain; charset=utf-8" is compared as
    // "text/plain".
    const std::string media = Lower(Trimmed(std::string_view(type).substr(0, std::string_view(type).find(';'))));
    if (media != "text/plain") {
      context_.metrics.Refused(Refusal::ContentType);
      return Queue(connection, ErrorAnswer(415, "a recording is sent as text/plain, not " + AnswerLine(type)));
    }
  }
  if (const char* encoding = Header(connection, "Content-Encoding")) {
    const std::string coding = Lower(Trimmed(encoding));
    if (coding == "gzip" || coding == "x-gzip") {
      request.gzip = true;
    } else if (coding != "identity" && !coding.empty()) {
      context_.metrics.Refused(Refusal::ContentEncoding);
      return Queue(connection,
                   ErrorAnswer(415, "a recording is sent as it is or gzip'd, not in " + AnswerLine(encoding)));
    }
  }
  const std::int64_t most = context_.options.maxBodyBytes;
  // An early refusal only: a chunked body has no Content-Length, so Body counts the bytes as they
  // arrive as well.
  if (const char* length = Header(connection, "Content-Length")) {
    std::int64_t bytes = 0;
    const std::string_view text(length);
    const auto [at, bad] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    // A number too big for 64 bits is too large as well. With the default of 1048576 bytes,
    // 1048576 passes and 1048577 is refused as over 1024 kB.
    if (bad == std::errc::result_out_of_range || (bad == std::errc() && bytes > most)) {
      context_.metrics.Refused(Refusal::BodyTooLarge);
      return Queue(connection, ErrorAnswer(413, "the recording is larger than " + std::to_string(most / 1024) + " kB"));
    }
    // Only a length that is a number to its last character reserves memory, and the test above has
    // already bounded it.
    if (bad == std::errc() && at == text.data() + text.size() && bytes > 0) {
      request.body.reserve(static_cast<std::size_t>(bytes));
    }
  }
  const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  request.address = ClientAddress(client != nullptr ? client->client_addr : nullptr,
                                  context_.hasTrustedProxy ? &context_.trustedProxy : nullptr,
                                  Header(connection, "X-Forwarded-For"));
  // Set last, so that a request refused above is never treated as a submission by Access.
  request.submission = true;
  return 1;
}

// Called for three things: a piece of the body, the end of the body, and again once the connection
// has been resumed. The last two both come with a size of 0 and are told apart by `ready` and
// `handedOver`.
int HttpServer::Body(MHD_Connection* connection, Request& request, const char* upload, std::size_t* uploadSize) {
  if (*uploadSize > 0) {
    const std::int64_t most = context_.options.maxBodyBytes;
    // Checked before the append, so the stored body never passes the limit. What had been gathered
    // is dropped, as it can no longer be used.
    if (!request.tooLarge && static_cast<std::int64_t>(request.body.size() + *uploadSize) > most) {
      request.tooLarge = true;
      request.body.clear();
      request.body.shrink_to_fit();
    }
    if (request.tooLarge) {
      // Read on a little to answer 413; past that, the connection goes.
      request.discarded += static_cast<std::int64_t>(*uploadSize);
      *uploadSize = 0;
      // Counting starts with the piece that crossed the limit: by default up to 1 MB more is read
      // and thrown away before the connection is closed.
      return request.discarded <= most;
    }
    request.body.append(upload, *uploadSize);
    *uploadSize = 0;
    return 1;
  }
  {
    // Done and ResumeLeftovers write the answer under this lock from other threads.
    std::lock_guard<std::mutex> lock(request.mutex);
    if (request.ready) return Queue(connection, std::move(request.answer));
    if (request.handedOver) return 1;  // resumed before its answer: not by us
  }
  if (request.times != nullptr) request.times->deadlineMs = 0;  // all in: no more time-outs
  return Submit(connection, request);
}

// Checks the complete body, then hands it to the verifiers. Returns with an answer queued, or with
// the connection suspended and the request in pending_ until Done or ResumeLeftovers takes it out.
int HttpServer::Submit(MHD_Connection* connection, Request& request) {
  const std::int64_t most = context_.options.maxBodyBytes;
  if (request.tooLarge) {
    context_.metrics.Refused(Refusal::BodyTooLarge);
    return Queue(connection, ErrorAnswer(413, "the recording is larger than " + std::to_string(most / 1024) + " kB"));
  }
  Submission submission;
  if (request.gzip) {
    std::string error;
    switch (Gunzip(request.body, context_.options.maxUnpackedBytes, submission.recording, error)) {
      case GunzipStatus::Ok: break;
      case GunzipStatus::TooLarge:
        context_.metrics.Refused(Refusal::UnpackedTooLarge);
        return Queue(connection, ErrorAnswer(413, "the recording unpacks to more than " +
                                                      std::to_string(context_.options.maxUnpackedBytes / 1024) + " kB"));
      case GunzipStatus::Broken:
        context_.metrics.Refused(Refusal::GzipBroken);
        return Queue(connection, ErrorAnswer(400, error));
    }
    // The packed bytes are no longer needed, and the request may wait a good while for its
    // verification.
    request.body.clear();
    request.body.shrink_to_fit();
  } else {
    // A plain body meets the unpacked limit too. With the defaults, 1 MB sent against 4 MB
    // unpacked, this cannot happen; it matters when the unpacked limit is set below the other.
    if (static_cast<std::int64_t>(request.body.size()) > context_.options.maxUnpackedBytes) {
      context_.metrics.Refused(Refusal::UnpackedTooLarge);
      return Queue(connection, ErrorAnswer(413, "the recording is larger than " +
                                                    std::to_string(context_.options.maxUnpackedBytes / 1024) + " kB"));
    }
    submission.recording = std::move(request.body);
  }
  // Also reached by a valid gzip stream that unpacks to nothing.
  if (submission.recording.empty()) {
    context_.metrics.Refused(Refusal::Malformed);
    return Queue(connection, ErrorAnswer(400, "the submission has no recording: its body is empty"));
  }
  if (std::optional<Answer> refusal = AcceptSubmission(context_, QueryOf(connection), request.address, submission)) {
    return Queue(connection, std::move(*refusal));
  }

  // Held to the end of the function, so that whoever takes this lock exclusively knows that a
  // hand-over has either finished, suspension included, or will see closing_.
  std::shared_lock<std::shared_mutex> verifiers(verifiersGuard_);
  if (closing_) {
    return Queue(connection, ErrorAnswer(503, "the board is shutting down; try again shortly", 5));
  }
  {
    // Entered before the pool has the job: a quick verifier that did not find the request here
    // would drop its answer, and the connection would stay suspended.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.insert(&request);
  }
  // Taken before the hand-over, so that Done waits until the connection is suspended. The pool
  // must therefore not run the callback inside its Submit, or this thread would block on its own
  // lock.
  std::unique_lock<std::mutex> lock(request.mutex);
  // Copied beforehand because the callback's capture moves `submission`, and the order in which
  // the arguments are evaluated is not fixed.
  std::string recording = submission.recording;
  Request* handle = &request;
  const bool taken = context_.pool->Submit(std::move(recording), "the submitted recording",
                                           [this, handle, submission = std::move(submission)](Verification outcome) {
                                             // FinishSubmission runs before Done looks in
                                             // pending_, hence also for a request that
                                             // ResumeLeftovers has already answered.
                                             Done(handle, FinishSubmission(context_, submission, outcome));
                                           });
  if (!taken) {
    // Let go first: Done and ResumeLeftovers take pendingMutex_ before a request's mutex, and the
    // opposite order here could deadlock.
    lock.unlock();
    {
      std::lock_guard<std::mutex> pendingLock(pendingMutex_);
      pending_.erase(&request);
    }
    context_.metrics.Refused(Refusal::QueueFull);
    return Queue(connection, ErrorAnswer(503, "the verifiers are all busy; try again shortly", 5));
  }
  // Held until suspended: `done` resumes only a suspended connection.
  request.handedOver = true;
  MHD_suspend_connection(connection);
  return 1;
}

// The verifier's callback ends here. It uses this server's members, so the server must outlive the
// callbacks still to come. The erase decides who answers: if ResumeLeftovers was first, the
// pointer may be dangling and is not touched.
void HttpServer::Done(Request* request, Answer answer) {
  std::lock_guard<std::mutex> pendingLock(pendingMutex_);
  // Not there: answered already, as the board shut down, and maybe gone.
  if (pending_.erase(request) == 0) return;
  {
    // Waits until Submit has suspended the connection. Completed takes the same lock before it
    // deletes the request, so the request outlasts the resume.
    std::lock_guard<std::mutex> lock(request->mutex);
    request->answer = std::move(answer);
    request->ready = true;
    MHD_resume_connection(request->connection);
  }
  pendingDone_.notify_all();
}

// First step of the end. Connections already open are still served, but a submission not yet
// handed over gets a 503 from here on.
void HttpServer::StopTaking() {
  if (daemon_ == nullptr) return;
  // Ours to close, after MHD_stop_daemon, as the library asks; shut down
  // now, so that a client is refused at once rather than left waiting in
  // the backlog until the end.
  context_.stopping = true;
  // Quiescing makes the library stop accepting and give the listening socket back; listener_ keeps
  // a second call from asking again.
  if (listener_ < 0) listener_ = MHD_quiesce_daemon(daemon_);
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  std::unique_lock<std::shared_mutex> verifiers(verifiersGuard_);
  closing_ = true;
}

// True once pending_ is empty, at once if it already is; false when the time runs out. An empty
// set means the answers were handed back for sending, not that clients have them.
bool HttpServer::WaitForSubmissions(int milliseconds) {
  std::unique_lock<std::mutex> lock(pendingMutex_);
  return pendingDone_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return pending_.empty(); });
}

// Returns only after hand-overs in progress are done. It sets the same flag as StopTaking, so
// calling it after that, or twice, does no harm.
void HttpServer::LockOutVerifiers() {
  std::unique_lock<std::shared_mutex> verifiers(verifiersGuard_);
  closing_ = true;
}

// Needs closing_ set beforehand: then no request can join pending_, and those in it are already
// suspended, as a resume requires.
void HttpServer::ResumeLeftovers() {
  std::lock_guard<std::mutex> pendingLock(pendingMutex_);
  for (Request* request : pending_) {
    std::lock_guard<std::mutex> lock(request->mutex);
    request->answer = ErrorAnswer(503, kStoppedLine, 5);
    request->ready = true;
    MHD_resume_connection(request->connection);
  }
  pending_.clear();
}

// Works without the earlier steps and does nothing when called again or when Start failed, as
// daemon_ is then null.
void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  LockOutVerifiers();
  // The library may not stop with a connection suspended.
  ResumeLeftovers();
  // At most 40 times 50 ms, so 2 s, for resumed requests to send their answers; what is left after
  // that is ended by MHD_stop_daemon.
  for (int i = 0; i < 40 && liveRequests_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    // Set under the lock the watchdog holds outside its wait, so the change cannot slip in between
    // its test and its wait.
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  // Ends the remaining connections through Completed and Notified, which still use this object's
  // locks and sets.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  // Only a socket taken back by StopTaking is ours to close; otherwise the library has closed its
  // own.
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}
