/*
 * Builds HTTP/1.1 requests as plain strings, opens loopback sockets to send them on, and cuts the
 * bytes that come back into whole answers. A caller feeds each piece it receives to
 * ResponseReader::Add and calls Take, adding more for as long as it says More. Nothing is consumed
 * before an answer is complete, so Take parses from the front of buffer_ again each time. The rest
 * serves the measuring: a clock, the limit on open files and a process's memory as /proc tells it.
 */
#include "bench/board/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace board_bench {

// OpenLoop's timerfd in load.cpp runs on this clock too, so times made from it can be set there as
// absolute expiries.
std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// No Connection header is sent: HTTP/1.1 keeps a connection open unless told otherwise, and the
// load generator reuses its own.
std::string GetRequest(std::string_view path) {
  std::string request = "GET ";
  request += path;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return request;
}

std::string PostRequest(std::string_view path, std::string_view contentType, std::string_view body) {
  std::string request = "POST ";
  request += path;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: ";
  request += contentType;
  request += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

namespace {

constexpr std::size_t kMostHeaderBytes = 64 * 1024;
constexpr std::size_t kMostBodyBytes = 16 * 1024 * 1024;

// Setting bit 0x20 makes an ASCII letter lower case, C (0x43) into c (0x63). The sizes are
// compared first because std::equal reads as many characters of b as a has.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool Digits(std::string_view text, int base, std::size_t& value) {
  // Twelve hex digits are 48 bits, so value cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * base + digit;
  }
  return true;
}

}  // namespace

ResponseReader::State ResponseReader::Take(Response& response, std::string& why) {
  const std::size_t headEnd = buffer_.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    if (buffer_.size() <= kMostHeaderBytes) return State::More;
    why = "an answer's headers longer than 64 KiB";
    return State::Bad;
  }
  const std::string_view head(buffer_.data(), headEnd);
  // The shortest head that passes is 12 characters, as in HTTP/1.1 200: the space at 8, the status
  // at 9 to 11.
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') {
    why = "not an HTTP/1.x status line: " + std::string(head.substr(0, std::min<std::size_t>(head.size(), 40)));
    return State::Bad;
  }
  std::size_t status = 0;
  if (!Digits(head.substr(9, 3), 10, status)) {
    why = "a bad status code";
    return State::Bad;
  }
  bool chunked = false, close = false, sized = false;
  std::size_t length = 0;
  // at stands on the line break before a header, so the first find passes over the status line.
  // The last header finds no break after it, as head stops short of the closing one.
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
    if (SameWord(name, "content-length")) {
      if (!Digits(value, 10, length) || length > kMostBodyBytes) {
        why = "a bad Content-Length";
        return State::Bad;
      }
      sized = true;
    } else if (SameWord(name, "transfer-encoding")) {
      chunked = SameWord(value, "chunked");
    } else if (SameWord(name, "connection")) {
      close = SameWord(value, "close");
    }
  }
  std::size_t end = headEnd + 4;
  std::string body;
  if (chunked) {
    for (;;) {
      const std::size_t lineEnd = buffer_.find("\r\n", end);
      if (lineEnd == std::string::npos) return State::More;
      std::string_view sizeText(buffer_.data() + end, lineEnd - end);
      sizeText = Trim(sizeText.substr(0, sizeText.find(';')));
      std::size_t size = 0;
      if (!Digits(sizeText, 16, size) || body.size() + size > kMostBodyBytes) {
        why = "a bad chunk size";
        return State::Bad;
      }
      if (size == 0) {  // trailers up to an empty line
        const std::size_t trailersEnd = buffer_.find("\r\n", lineEnd + 2);
        if (trailersEnd == std::string::npos) return State::More;
        if (trailersEnd != lineEnd + 2) {
          const std::size_t blank = buffer_.find("\r\n\r\n", lineEnd);
          if (blank == std::string::npos) return State::More;
          end = blank + 4;
        } else {
          end = trailersEnd + 2;
        }
        break;
      }
      // A chunk is its size line, the data and a line break. For 5, CRLF, hello, CRLF from offset
      // 0, lineEnd is 1, the data starts at 3 and end becomes 10.
      if (buffer_.size() < lineEnd + 2 + size + 2) return State::More;
      body.append(buffer_, lineEnd + 2, size);
      end = lineEnd + 2 + size + 2;
    }
  } else if (sized) {
    if (buffer_.size() < end + length) return State::More;
    body.assign(buffer_, end, length);
    end += length;
  } else if (!(status == 204 || status == 304 || (status >= 100 && status < 200))) {
    // An answer that ends only when the connection closes is refused, since Take is never told of
    // the close.
    why = "an answer with neither Content-Length nor chunks";
    return State::Bad;
  }
  response.status = static_cast<int>(status);
  response.close = close;
  response.body = std::move(body);
  // What follows this answer stays in the buffer as the start of the next.
  buffer_.erase(0, end);
  return State::Complete;
}

int Connect(int port, bool blocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is a non-blocking connect under way; the caller learns how it ended from EPOLLOUT
  // and SO_ERROR.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

void AllowOpenFiles(long wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  const rlim_t target = files.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                         : std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(wanted));
  // A limit that is already high enough is left alone, never lowered.
  if (files.rlim_cur < target) {
    files.rlim_cur = target;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

bool ProcessMemory(int pid, long& rssKib, long& hwmKib) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // A process that is gone gives no lines to read, so the -1s stay and the result is false.
  rssKib = hwmKib = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rssKib = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("VmHWM:", 0) == 0) hwmKib = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return rssKib >= 0 && hwmKib >= 0;
}

}  // namespace board_bench
