// What the server's tests ask with: libcurl for whole requests, a raw
// socket for the clients that misbehave on purpose.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace http_client {

// Ask makes one blocking libcurl request on a handle of its own, and two callbacks gather the body
// and the headers into a Reply, whose status stays 0 when the transfer fails. RawClient instead
// sends exactly the bytes it is given over a loopback socket and reads under a time limit, so a
// test can send half a request or watch for the server closing.
struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The body may come in several pieces, hence the append. Returning anything but the full byte
// count would make libcurl abort the transfer.
inline std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl calls this once for each header line. "Content-Type: text/html\r\n" is kept as
// "content-type" with "text/html"; lines without a colon, such as the status line and the closing
// blank one, are skipped. A repeated header keeps its last value.
inline std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

// `method` "GET", "HEAD", "POST" (with `body`), ...
inline Reply Ask(const std::string& method, const std::string& url, const std::string& body = {},
                 const std::vector<std::string>& headers = {}) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // Seconds for the whole transfer: a server that never answers ends as status 0 and not as a hung
  // test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  if (method == "HEAD") {
    // Setting only the method word to HEAD would leave libcurl waiting for a body that never
    // comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl doesn't copy these bytes, so `body` must outlive the transfer. The explicit size
    // lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method != "GET") {
    // Changes the method word only; `body` is not sent for these methods.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  if (list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle refers to the list during the transfer, so it is freed only afterwards.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// A connection of our own to 127.0.0.1:port.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return connected_; }
  // Without MSG_NOSIGNAL, sending to a connection the server has closed would kill the test with
  // SIGPIPE. A partial send counts as failure.
  bool Send(const std::string& bytes) { return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // What arrives within `ms`, until the server closes (`closed`), `until`
  // has come, or the time is up.
  std::string Read(int ms, bool& closed, const std::string& until = {}) {
    std::string got;
    closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd wait{fd_, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      // At least 1 ms: the time left can round to 0, which would spin, or turn negative, which
      // would make poll wait without limit.
      if (poll(&wait, 1, std::max(1, left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Both an orderly close (0) and an error such as a reset (-1) count as closed.
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
      // Searches everything received so far, so an `until` split over two reads is found. Bytes
      // after it may be returned too.
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace http_client
