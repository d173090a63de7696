// The board benchmark's client side of HTTP/1.1: requests as bytes, a
// reader of answers that come in pieces (Content-Length or chunked), and a
// loopback connection, blocking or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace board_bench {

// The monotonic clock in nanoseconds.
std::int64_t NowNs();

std::string GetRequest(std::string_view path);
std::string PostRequest(std::string_view path, std::string_view contentType, std::string_view body);

struct Response {
  int status = 0;
  bool close = false;  // the server said Connection: close
  std::string body;
};

class ResponseReader {
 public:
  enum class State { More, Complete, Bad };
  void Add(const char* data, std::size_t size) { buffer_.append(data, size); }
  // A whole answer taken off the front of what was added, or More until it
  // is all in; Bad for what is no HTTP/1.1 answer (with the line why).
  State Take(Response& response, std::string& why);
  bool Empty() const { return buffer_.empty(); }
  void Clear() { buffer_.clear(); }

 private:
  std::string buffer_;
};

// A TCP connection to 127.0.0.1:port with Nagle off; -1 when refused.
// Non-blocking ones may still be connecting when returned.
int Connect(int port, bool blocking);

// Raises the soft limit of open files to `wanted` (or the hard limit).
void AllowOpenFiles(long wanted);

// Reads "VmRSS" and "VmHWM" (KiB) of a process; false when it is gone.
bool ProcessMemory(int pid, long& rssKib, long& hwmKib);

}  // namespace board_bench
