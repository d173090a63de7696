// The board on libmicrohttpd: a pool of polling threads that never wait
// for a verification (a submission's connection is suspended while its
// recording is replayed and resumed with the answer), and a watchdog that
// cuts the connections that send their headers or body too slowly for the
// library's idle time-out to notice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "board/server/api.h"
#include "board/server/listen_address.h"

struct MHD_Daemon;
struct MHD_Connection;

class HttpServer {
 public:
  explicit HttpServer(BoardContext& context);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens; false with the one line why. `port` is the one it listens on.
  bool Start(const ListenAddress& address, int& port, std::string& error);

  // The end, in steps: no new connection nor submission, then (bounded)
  // the submissions being verified answered, then everything closed.
  void StopTaking();
  bool WaitForSubmissions(int milliseconds);
  // Before the verifiers go: after it no submission reaches them.
  void LockOutVerifiers();
  void Stop();

  struct Request;
  struct Connection;

 private:
  friend struct HttpCallbacks;
  int First(MHD_Connection* connection, Request& request, const char* url, const char* method);
  int Route(MHD_Connection* connection, const std::string& url, const std::string& method);
  int Receive(MHD_Connection* connection, Request& request);
  int Body(MHD_Connection* connection, Request& request, const char* upload, std::size_t* uploadSize);
  int Submit(MHD_Connection* connection, Request& request);
  int Queue(MHD_Connection* connection, Answer answer);
  void Done(Request* request, Answer answer);
  void ResumeLeftovers();
  void Watch();

  BoardContext& context_;
  MHD_Daemon* daemon_ = nullptr;
  int listener_ = -1;  // the listening socket, once quiesced

  std::mutex pendingMutex_;
  std::unordered_set<Request*> pending_;  // suspended, waiting for their verification
  std::condition_variable pendingDone_;
  std::atomic<int> liveRequests_{0};

  std::shared_mutex verifiersGuard_;  // held shared while handing a recording over
  bool closing_ = false;              // under verifiersGuard_

  std::mutex connectionsMutex_;
  std::unordered_set<Connection*> connections_;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
  std::thread watchdog_;
};
