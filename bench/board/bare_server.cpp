// The board benchmark's yardstick: libmicrohttpd with the board's daemon
// options (a thread pool on epoll, the same connection limits, memory a
// connection and idle time-out) answering every request with 200 and a fixed small JSON body,
// after taking whatever body it was sent. What the board costs above this
// is the board's own.
//   qx_bare_board [--listen 127.0.0.1:PORT] [--threads N] [--max-connections N]
//                 [--connections-per-address N] [--idle-timeout-ms N]
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr char kBody[] =
    "{\"difficulty\":5,\"period\":\"all\",\"rows\":[{\"rank\":1,\"name\":\"W1\",\"score\":1644,\"level\":13}]}";

// One marker for every request: the handler's first call (the headers)
// only sets it, the calls after it take the body and then answer.
char requestSeen;

MHD_Result Answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                  size_t* uploadSize, void** state) {
  if (*state == nullptr) {
    *state = &requestSeen;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    *uploadSize = 0;  // taken and dropped
    return MHD_YES;
  }
  MHD_Response* response =
      MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", "application/json");
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

bool Number(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

int Usage(const char* why) {
  std::fprintf(stderr, "qx_bare_board: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  long port = 0, threads = std::thread::hardware_concurrency(), maxConnections = 4096, perAddress = 64,
       idleMs = 30000;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage((option + " needs a value").c_str());
    const char* value = argv[++i];
    bool good = false;
    if (option == "--listen") {
      const std::string text = value;
      const auto colon = text.rfind(':');
      address = text.substr(0, colon == std::string::npos ? 0 : colon);
      good = colon != std::string::npos && Number(text.c_str() + colon + 1, 0, 65535, port);
    } else if (option == "--threads") {
      good = Number(value, 1, 1024, threads);
    } else if (option == "--max-connections") {
      good = Number(value, 1, 1000000, maxConnections);
    } else if (option == "--connections-per-address") {
      good = Number(value, 1, 1000000, perAddress);
    } else if (option == "--idle-timeout-ms") {
      good = Number(value, 1000, 86400000, idleMs);
    } else {
      return Usage(("unknown option " + option).c_str());
    }
    if (!good) return Usage(("bad value for " + option + ": " + value).c_str());
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return Usage("--listen takes IPV4:PORT");

  // SIGTERM and SIGINT are taken by sigwait below, on no other thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The board's flags and options (board/server/http_server.cpp), its
  // callbacks aside.
  const unsigned flags =
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  MHD_OptionItem options[] = {
      {MHD_OPTION_SOCK_ADDR, 0, &where},
      {MHD_OPTION_CONNECTION_LIMIT, maxConnections, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, (idleMs + 999) / 1000, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 64 * 1024, nullptr},
      {threads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, threads, nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  MHD_Daemon* daemon =
      MHD_start_daemon(flags, 0, nullptr, nullptr, &Answer, nullptr, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (daemon == nullptr) {
    std::fprintf(stderr, "qx_bare_board: cannot listen on %s:%ld\n", address.c_str(), port);
    return 1;
  }
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  std::printf("qx_bare_board: listening on http://%s:%u/\n", address.c_str(), bound ? bound->port : 0u);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  MHD_stop_daemon(daemon);
  return 0;
}
