// The board benchmark's load generator, on loopback, against the board or
// the bare server alike:
//   qx_board_load get --port P --rate R --seconds S [--warmup S] [--path PATH]... [--connections N]
//     open loop: request i is due at start + i/R whatever came back before
//     it, sent on an idle kept-alive connection (a new one when none is
//     idle, up to N) and timed from when it was due, so that a stall of the
//     server shows in the latencies of every request it held up, not only
//     in the one it was serving (no coordinated omission). The paths take
//     turns.
//   qx_board_load submit --port P --recording FILE --threads T --seconds S [--warmup S]
//                        [--path PATH] [--expect CODE] [--expect-body TEXT]
//     closed loop: T threads, each on a kept-alive connection, post
//     distinct runs of FILE (its first two keys at other moments where the
//     program only waits for them: the same games) as fast as the answers
//     come back; a full queue's 503 or a 429 is taken as a wait and counted.
//   qx_board_load hold --port P --pid PID --connections N [--path PATH]
//     N connections that each ask once and stay open, idle; then PID's
//     VmRSS and VmHWM, and how much they grew over what they were before.
//   qx_board_load sample --recording FILE [--index N|-1]
//     one of submit's variants on standard output, for --verify.
// Each prints one line of key=value figures; exit status 1 when it could
// not measure, 2 on a bad command line.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/board/http.h"

namespace {

using board_bench::NowNs;
using board_bench::Response;
using board_bench::ResponseReader;

// --name value pairs; a name may repeat.
class Options {
 public:
  // Takes the arguments two by two from first on. The value is stored as it stands, even when it
  // starts with a dash, so that --index -1 works. Whether a name means anything is settled later,
  // by AllUsed.
  bool Parse(int argc, char** argv, int first) {
    for (int i = first; i < argc; i += 2) {
      const std::string name = argv[i];
      if (name.rfind("--", 0) != 0 || i + 1 >= argc) {
        std::fprintf(stderr, "qx_board_load: %s: options go as --NAME VALUE\n", name.c_str());
        return false;
      }
      values_[name.substr(2)].push_back(argv[i + 1]);
    }
    return true;
  }
  // When a name was given more than once the last value wins; All is for the options where each
  // one counts. Asking also marks the name as known, whether or not it was given.
  std::string Text(const std::string& name, const std::string& otherwise) {
    used_.push_back(name);
    auto it = values_.find(name);
    return it == values_.end() ? otherwise : it->second.back();
  }
  std::vector<std::string> All(const std::string& name) {
    used_.push_back(name);
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
  }
  // The default is returned without a range check. The modes use this for options they must have:
  // port has the default 0, outside its own range of 1 to 65535, so a 0 can only mean that it was
  // not given.
  double Number(const std::string& name, double otherwise, double low, double high) {
    const std::string text = Text(name, "");
    if (text.empty()) return otherwise;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as a negated range so that nan, for which every comparison is false, is refused as
    // well.
    if (end == text.c_str() || *end != '\0' || !(value >= low && value <= high)) {
      std::fprintf(stderr, "qx_board_load: --%s takes a number from %g to %g, not %s\n", name.c_str(), low, high,
                   text.c_str());
      std::exit(2);
    }
    return value;
  }
  // False, with the line why, when an option was given that no one asked for.
  bool AllUsed() const {
    // Only names asked for so far are in used_, so a mode has to read all its options before it
    // calls this; one read later would be reported as unknown.
    for (const auto& [name, value] : values_) {
      if (std::find(used_.begin(), used_.end(), name) == used_.end()) {
        std::fprintf(stderr, "qx_board_load: unknown option --%s\n", name.c_str());
        return false;
      }
    }
    return true;
  }

 private:
  // Keyed by the name without its dashes; the values of a repeated name keep the order of the
  // command line.
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> used_;
};

// The nearest-rank percentile of sorted nanoseconds, in milliseconds.
double PercentileMs(const std::vector<std::int64_t>& sorted, double fraction) {
  // Nothing measured prints as nan rather than as a latency of 0.
  if (sorted.empty()) return NAN;
  // Of 10 values, 0.50 gives rank 5 and so sorted[4], and 0.99 gives ceil(9.9) = 10, the largest.
  // The clamp keeps the rank inside the vector for a fraction of 0 or a product that rounds up
  // past the end.
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return static_cast<double>(sorted[rank - 1]) / 1e6;
}

// Sorts the caller's vector in place, so any order in which the latencies came is lost afterwards.
std::string Figures(std::vector<std::int64_t>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  char text[200];
  std::snprintf(text, sizeof text, "p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f p999_ms=%.3f max_ms=%.3f",
                PercentileMs(latencies, 0.50), PercentileMs(latencies, 0.90), PercentileMs(latencies, 0.99),
                PercentileMs(latencies, 0.999), PercentileMs(latencies, 1.0));
  return text;
}

// Keeps a server's answer from breaking the output's one line for one message, and cuts it to 200
// bytes.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  if (text.size() > 200) text.resize(200);
  return text;
}

// ---------------------------------------------------------------- get

class OpenLoop {
 public:
  // paths_, requests_ and latencies_ run in parallel, one entry for a path. latencies_ can take
  // its size from paths_ only because paths_ is declared before it and so is initialised first.
  OpenLoop(int port, std::vector<std::string> paths, int most)
      : port_(port), paths_(std::move(paths)), most_(most), latencies_(paths_.size()) {
    for (const auto& path : paths_) requests_.push_back(board_bench::GetRequest(path));
  }

  // Everything happens on the calling thread. Nothing sets the counters and latencies back, so an
  // object is good for one run.
  int Run(double rate, double warmup, double seconds);

 private:
  // A connection's place in slots_, whose index is also its key in epoll. fd -1 marks the place as
  // free. A slot may be busy before it is connected: the request is then its own already and goes
  // out once the connect has finished.
  struct Slot {
    int fd = -1;
    bool connected = false;
    bool busy = false;
    bool writing = false;  // EPOLLOUT asked for
    // How many bytes of the request have gone out, so that a send cut short goes on from there.
    std::size_t sent = 0;
    // The number of the request it carries, from which Due gives its time and the remainder its
    // path; -1 for none.
    std::int64_t request = -1;
    ResponseReader reader;
  };
  // The timer's key in epoll, a value that no slot index reaches.
  static constexpr std::uint64_t kTimer = ~std::uint64_t{0};

  // At a rate of 1000, request 250 is due 250,000,000 ns after start_. It is worked out from the
  // request's number, not by adding up intervals, so rounding does not pile up over a long run.
  std::int64_t Due(std::int64_t request) const {
    return start_ + static_cast<std::int64_t>(static_cast<double>(request) * 1e9 / rate_);
  }
  // Requests numbered below firstMeasured_ are the warm-up: they are sent like the others, but
  // their latencies are not kept.
  bool Measured(std::int64_t request) const { return request >= firstMeasured_; }
  void Watch(std::size_t index, bool out);
  bool Open(std::size_t index);
  void Close(std::size_t index);
  void Fail(std::size_t index, const std::string& why);
  void Write(std::size_t index);
  void Readable(std::size_t index);
  void Dispatch();
  void Done(std::int64_t request, std::int64_t at);

  int port_;
  std::vector<std::string> paths_, requests_;
  std::size_t most_;
  int epoll_ = -1;
  std::vector<Slot> slots_;
  // Used as a stack, so the connection that fell idle last is taken first. Close does not remove
  // an index from it, so it may name slots that are closed, reopened or busy by now; Dispatch
  // checks each one it takes out.
  std::vector<std::size_t> idle_;
  // Counts sockets that are still connecting too, which is what holds their number to most_.
  std::size_t open_ = 0;
  std::deque<std::int64_t> waiting_;  // due, not yet sent
  double rate_ = 1;
  std::int64_t start_ = 0, firstMeasured_ = 0;
  std::vector<std::vector<std::int64_t>> latencies_;
  std::int64_t errors_ = 0, unanswered_ = 0, opened_ = 0;
  std::string firstError_;
};

// Changes what epoll reports for a socket that Open has registered. EPOLLOUT is asked for only
// while bytes wait to go out: epoll is level-triggered here, and a socket with room to write would
// wake the loop without end.
void OpenLoop::Watch(std::size_t index, bool out) {
  Slot& slot = slots_[index];
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | (out ? EPOLLOUT : 0u);
  event.data.u64 = index;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, slot.fd, &event);
  slot.writing = out;
}

// Starts a connect and does not wait for it. EPOLLOUT is watched from the beginning because a
// socket turns writable when its connect is over, which is how Run hears of it.
bool OpenLoop::Open(std::size_t index) {
  Slot& slot = slots_[index];
  slot = Slot{};
  slot.fd = board_bench::Connect(port_, false);
  if (slot.fd < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
  event.data.u64 = index;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &event);
  slot.writing = true;
  ++open_;
  ++opened_;
  return true;
}

// Leaves the slot as new, so the next connection in it cannot inherit half an answer from the
// reader. Calling it on a slot that is already free changes nothing.
void OpenLoop::Close(std::size_t index) {
  Slot& slot = slots_[index];
  if (slot.fd >= 0) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, slot.fd, nullptr);
    close(slot.fd);
    --open_;
  }
  slot = Slot{};
}

void OpenLoop::Fail(std::size_t index, const std::string& why) {
  Slot& slot = slots_[index];
  // A server may close a connection with no request on it, and that is no error. A request that
  // was under way is counted and given up: it is not sent again and leaves no latency.
  if (slot.busy && Measured(slot.request)) {
    ++errors_;
    if (firstError_.empty()) firstError_ = why;
  }
  Close(index);
}

void OpenLoop::Write(std::size_t index) {
  Slot& slot = slots_[index];
  // The slot must be busy, as its request number picks the bytes: with three paths, request 7
  // takes the one at index 1.
  const std::string& request = requests_[static_cast<std::size_t>(slot.request) % requests_.size()];
  while (slot.sent < request.size()) {
    const ssize_t n = send(slot.fd, request.data() + slot.sent, request.size() - slot.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The socket's buffer is full. Run calls Write again when epoll reports room, and
        // slot.sent remembers the place.
        if (!slot.writing) Watch(index, true);
        return;
      }
      // Fail resets the slot, so nothing may be read from it after this.
      Fail(index, std::string("send: ") + std::strerror(errno));
      return;
    }
    slot.sent += static_cast<std::size_t>(n);
  }
  // The whole request is out; from here only the answer matters.
  if (slot.writing) Watch(index, false);
}

// Reads until one whole answer is in, the socket has no more for now, or the connection fails. A
// connection carries one request at a time, so one answer is all there is to expect.
void OpenLoop::Readable(std::size_t index) {
  char buffer[16384];
  for (;;) {
    Slot& slot = slots_[index];
    const ssize_t n = recv(slot.fd, buffer, sizeof buffer, 0);
    if (n == 0) {
      Fail(index, "the server closed a connection with a request on it");
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Fail(index, std::string("recv: ") + std::strerror(errno));
      return;
    }
    slot.reader.Add(buffer, static_cast<std::size_t>(n));
    Response response;
    std::string why;
    const auto state = slot.reader.Take(response, why);
    if (state == ResponseReader::State::More) continue;
    // An answer on a slot that is not busy belongs to no request. The connection is closed, and
    // Fail counts no error since no request is lost.
    if (state == ResponseReader::State::Bad || !slot.busy) {
      Fail(index, slot.busy ? why : "an answer nobody asked for");
      return;
    }
    const std::int64_t request = slot.request;
    // An answer with another status is an error, yet its latency is still kept by Done below.
    if (response.status != 200 && Measured(request)) {
      ++errors_;
      if (firstError_.empty()) firstError_ = "status " + std::to_string(response.status) + ": " + OneLine(response.body);
    }
    // The slot is free for Dispatch from here, so the request's number was copied out first.
    slot.busy = false;
    slot.request = -1;
    Done(request, NowNs());
    if (response.close) {
      Close(index);
    } else {
      idle_.push_back(index);
    }
    return;
  }
}

// A request due at 5 ms, sent at 30 ms because no connection was free, and answered at 31 ms
// counts as 26 ms, not 1.
void OpenLoop::Done(std::int64_t request, std::int64_t at) {
  if (!Measured(request)) return;
  latencies_[static_cast<std::size_t>(request) % paths_.size()].push_back(at - Due(request));
}

// Gives the waiting requests, oldest first, to idle connections and then to new ones, until none
// wait or most_ sockets are open. Run calls it on each turn, so a connection that an answer has
// just freed is used on the next one.
void OpenLoop::Dispatch() {
  while (!waiting_.empty()) {
    // The size stands for no slot found, since no valid index equals it.
    std::size_t index = slots_.size();
    while (!idle_.empty()) {
      const std::size_t candidate = idle_.back();
      idle_.pop_back();
      const Slot& slot = slots_[candidate];
      if (slot.fd >= 0 && slot.connected && !slot.busy) {
        index = candidate;
        break;
      }
    }
    if (index == slots_.size()) {
      if (open_ >= most_) return;  // they wait; their time counts from when they were due
      // A place left by a closed connection is used before the vector grows.
      index = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.fd < 0; }) - slots_.begin();
      if (index == slots_.size()) slots_.emplace_back();
      if (!Open(index)) {
        ++errors_;
        if (firstError_.empty()) firstError_ = "cannot connect";
        waiting_.pop_front();
        continue;
      }
    }
    // This reference is taken only now because emplace_back above may have moved all the slots.
    Slot& slot = slots_[index];
    slot.busy = true;
    slot.request = waiting_.front();
    slot.sent = 0;
    waiting_.pop_front();
    // On a connect still under way the request just stays with the slot; Run writes it when the
    // connect is done.
    if (slot.connected) Write(index);
  }
}

int OpenLoop::Run(double rate, double warmup, double seconds) {
  rate_ = rate;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (epoll_ < 0 || timer < 0) {
    std::perror("qx_board_load: epoll/timerfd");
    return 1;
  }
  epoll_event timerEvent{};
  timerEvent.events = EPOLLIN;
  timerEvent.data.u64 = kTimer;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, timer, &timerEvent);

  // At a rate of 1000 with 1 s of warm-up and 5 s measured, total is 6000 and firstMeasured_ is
  // 1000, so requests 1000 to 5999 count.
  const auto total = static_cast<std::int64_t>(std::llround(rate * (warmup + seconds)));
  // A few connections made before the first request is due.
  start_ = NowNs() + 200'000'000;
  firstMeasured_ = static_cast<std::int64_t>(std::llround(rate * warmup));
  for (std::size_t i = 0; i < std::min<std::size_t>(most_, 8); ++i) {
    slots_.emplace_back();
    // This catches only a connect that is refused at once. One refused later comes back as an
    // event and goes through Fail.
    if (!Open(i)) {
      std::fprintf(stderr, "qx_board_load: cannot connect to port %d\n", port_);
      return 1;
    }
  }
  // After the last request the server has ten more seconds to answer what is outstanding; then the
  // run ends regardless.
  const std::int64_t drainUntil = Due(total) + 10'000'000'000;
  std::int64_t next = 0;
  epoll_event events[256];
  for (;;) {
    // One reading of the clock serves the whole turn: what is due by now is queued, then handed
    // out, and only then does the loop decide whether to stop or sleep.
    std::int64_t now = NowNs();
    while (next < total && Due(next) <= now) waiting_.push_back(next++);
    Dispatch();
    const bool busy = std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy; });
    if (next >= total && waiting_.empty() && !busy) break;
    if (now >= drainUntil) break;
    // Sleeps until the next request is due or, once all are queued, until the drain ends. Answers
    // wake the loop earlier through their sockets.
    const std::int64_t wake = next < total ? Due(next) : drainUntil;
    itimerspec when{};
    when.it_value.tv_sec = wake / 1'000'000'000;
    when.it_value.tv_nsec = wake % 1'000'000'000;
    // The expiry is absolute, so a time that passed since now was read fires at once instead of
    // being missed. The timer also counts finer than epoll_wait's own time-out, which is in whole
    // milliseconds.
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
    const int count = epoll_wait(epoll_, events, 256, -1);
    // A signal gives a count of -1 as well; the loop over the events then does nothing and the
    // next turn starts.
    if (count < 0 && errno != EINTR) {
      std::perror("qx_board_load: epoll_wait");
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kTimer) {
        std::uint64_t expirations = 0;
        // The read only clears the expiry. What is due is found from the clock on the next turn.
        if (read(timer, &expirations, sizeof expirations) < 0) {
        }
        continue;
      }
      const auto index = static_cast<std::size_t>(key);
      Slot& slot = slots_[index];
      // Slots are opened only between batches of events, in Dispatch, so an event cannot belong to
      // an earlier connection in the same slot.
      if (slot.fd < 0) continue;
      if (!slot.connected && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int error = 0;
        socklen_t size = sizeof error;
        // Being writable does not mean being connected: a refused connect ends in an event too,
        // and SO_ERROR tells the two apart.
        getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0 || (events[i].events & (EPOLLERR | EPOLLHUP))) {
          Fail(index, std::string("connect: ") + std::strerror(error ? error : ECONNRESET));
          continue;
        }
        slot.connected = true;
        // Dispatch may have given this slot a request while it was connecting. If not, it joins
        // the idle ones and stops asking for EPOLLOUT.
        if (slot.busy) {
          Write(index);
        } else {
          Watch(index, false);
          idle_.push_back(index);
        }
        continue;
      }
      // Reading comes before the check for a hang-up, so an answer sent just before the server
      // closed still counts. Readable has then cleared busy, and the Fail below closes the
      // connection without counting an error.
      if (events[i].events & EPOLLIN) Readable(index);
      if (slots_[index].fd < 0) continue;
      if (events[i].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        Fail(index, "the server closed a connection");
        continue;
      }
      // Goes on with a request that the socket could not take whole.
      if ((events[i].events & EPOLLOUT) && slots_[index].busy) Write(index);
    }
  }
  // What never came back counts as taking at least until now.
  const std::int64_t end = NowNs();
  for (const Slot& slot : slots_) {
    if (slot.busy && Measured(slot.request)) {
      ++unanswered_;
      Done(slot.request, end);
    }
  }
  // These were due but never got a connection, so their whole time was spent waiting.
  for (std::int64_t request : waiting_) {
    if (Measured(request)) {
      ++unanswered_;
      Done(request, end);
    }
  }
  for (std::int64_t request = next; request < total; ++request) {
    if (Measured(request)) {
      ++unanswered_;
      Done(request, end);
    }
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) Close(i);
  close(timer);
  close(epoll_);

  std::vector<std::int64_t> all;
  for (std::size_t p = 0; p < paths_.size(); ++p) {
    all.insert(all.end(), latencies_[p].begin(), latencies_[p].end());
    std::printf("path=%s requests=%zu %s\n", paths_[p].c_str(), latencies_[p].size(), Figures(latencies_[p]).c_str());
  }
  // Counts answers of any status and the unanswered requests, but not those whose connection
  // failed. With 20,000 of them, 200 errors still pass and 201 do not.
  const std::size_t measured = all.size();
  std::printf("get rate=%g seconds=%g requests=%zu errors=%lld unanswered=%lld connections=%lld %s\n", rate, seconds,
              measured, static_cast<long long>(errors_), static_cast<long long>(unanswered_),
              static_cast<long long>(opened_), Figures(all).c_str());
  if (!firstError_.empty()) std::printf("first error: %s\n", firstError_.c_str());
  // Measured only when nearly every request was answered as asked. One
  // still unanswered at the end is no failure to measure but a server that
  // fell behind: it is among the latencies with the time it waited so far.
  if (measured == 0 || static_cast<double>(errors_) > 0.01 * static_cast<double>(measured)) {
    std::fprintf(stderr, "qx_board_load: %lld requests failed, %zu answered or waiting\n",
                 static_cast<long long>(errors_), measured);
    return 1;
  }
  return 0;
}

int Get(Options& options) {
  const int port = static_cast<int>(options.Number("port", 0, 1, 65535));
  const double rate = options.Number("rate", 1000, 1, 1e6);
  const double seconds = options.Number("seconds", 5, 0.1, 86400);
  const double warmup = options.Number("warmup", 1, 0, 3600);
  const auto most = static_cast<int>(options.Number("connections", 256, 1, 60000));
  std::vector<std::string> paths = options.All("path");
  if (paths.empty()) paths.push_back("/");
  // AllUsed comes after the last option is read, and an unknown one ends the run before any
  // traffic.
  if (!options.AllUsed() || port == 0) return 2;
  // One descriptor for each connection, and some to spare for epoll, the timer and the standard
  // streams.
  board_bench::AllowOpenFiles(most + 64);
  OpenLoop loop(port, paths, most);
  return loop.Run(rate, warmup, seconds);
}

// ---------------------------------------------------------------- hold

int Hold(Options& options) {
  const int port = static_cast<int>(options.Number("port", 0, 1, 65535));
  const auto pid = static_cast<int>(options.Number("pid", 0, 1, 1 << 30));
  const auto count = static_cast<std::size_t>(options.Number("connections", 1000, 1, 60000));
  const std::string path = options.Text("path", "/");
  const double settle = options.Number("settle", 1, 0, 60);
  if (!options.AllUsed() || port == 0 || pid == 0) return 2;
  board_bench::AllowOpenFiles(static_cast<long>(count) + 64);
  // Read before the first connection is made, so that the difference from the later figures is
  // what the connections cost.
  long rssBefore = 0, hwmBefore = 0;
  if (!board_bench::ProcessMemory(pid, rssBefore, hwmBefore)) {
    std::fprintf(stderr, "qx_board_load: no process %d\n", pid);
    return 1;
  }
  const std::string request = board_bench::GetRequest(path);
  // fd -1 stands for a connection that was never made or was closed; answered tells that its one
  // answer came and was a good one.
  struct Held {
    int fd = -1;
    bool answered = false;
    ResponseReader reader;
  };
  std::vector<Held> held(count);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  std::size_t answered = 0, failed = 0;
  std::string firstError;
  // In waves, so that the listening socket's backlog is never what refuses.
  constexpr std::size_t kWave = 100;
  // One minute for all the waves together. Connections that are not made by then keep fd -1 and
  // are missing from the count at the end.
  const std::int64_t deadline = NowNs() + 60'000'000'000;
  for (std::size_t first = 0; first < count && NowNs() < deadline; first += kWave) {
    const std::size_t last = std::min(count, first + kWave);
    for (std::size_t i = first; i < last; ++i) {
      // Blocking for the connect and the send: loopback takes both at once.
      held[i].fd = board_bench::Connect(port, true);
      if (held[i].fd < 0 || send(held[i].fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                                    static_cast<ssize_t>(request.size())) {
        ++failed;
        if (firstError.empty()) firstError = "cannot connect or send";
        continue;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      epoll_ctl(epoll, EPOLL_CTL_ADD, held[i].fd, &event);
    }
    std::size_t waiting = 0;
    for (std::size_t i = first; i < last; ++i) waiting += held[i].fd >= 0 && !held[i].answered;
    while (waiting > 0 && NowNs() < deadline) {
      epoll_event events[128];
      // Wakes at least once a second, so the deadline is looked at even when the server sends
      // nothing.
      const int n = epoll_wait(epoll, events, 128, 1000);
      for (int e = 0; e < n; ++e) {
        Held& h = held[events[e].data.u64];
        char buffer[16384];
        // The socket is a blocking one; MSG_DONTWAIT keeps a single connection from stopping the
        // whole wave.
        const ssize_t got = recv(h.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          ++failed;
          if (firstError.empty()) firstError = "the server closed a connection";
          epoll_ctl(epoll, EPOLL_CTL_DEL, h.fd, nullptr);
          close(h.fd);
          h.fd = -1;
          --waiting;
          continue;
        }
        h.reader.Add(buffer, static_cast<std::size_t>(got));
        Response response;
        std::string why;
        const auto state = h.reader.Take(response, why);
        if (state == ResponseReader::State::More) continue;
        --waiting;
        // An answered connection is only held from here on. Out of epoll, it cannot wake the loop
        // again; whether it stayed open is looked at once, after the wait.
        epoll_ctl(epoll, EPOLL_CTL_DEL, h.fd, nullptr);
        // Connection: close fails even with status 200, because such a connection will not stay
        // open to be held.
        if (state == ResponseReader::State::Bad || response.status != 200 || response.close) {
          ++failed;
          if (firstError.empty()) firstError = state == ResponseReader::State::Bad ? why : "status " + std::to_string(response.status) + (response.close ? " with Connection: close" : "");
          close(h.fd);
          h.fd = -1;
          continue;
        }
        h.answered = true;
        ++answered;
      }
    }
  }
  close(epoll);
  // The connections sit idle for this long before they are counted and the memory is read.
  usleep(static_cast<useconds_t>(settle * 1e6));
  // Still open: nothing to read and no end of stream.
  std::size_t open = 0;
  for (Held& h : held) {
    if (h.fd < 0 || !h.answered) continue;
    char byte;
    // Would-block is the one result that means open and silent. A 0 is the server's close, and a
    // byte is something nobody asked for; neither adds to open. MSG_PEEK leaves the stream as it
    // was.
    const ssize_t got = recv(h.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    open += got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  long rss = 0, hwm = 0;
  // Has to come before the loop that closes the sockets, or the figures would be those of a server
  // already letting go of them.
  const bool alive = board_bench::ProcessMemory(pid, rss, hwm);
  for (Held& h : held) {
    if (h.fd >= 0) close(h.fd);
  }
  std::printf("hold connections=%zu answered=%zu open=%zu rss_before_kib=%ld hwm_before_kib=%ld rss_kib=%ld hwm_kib=%ld\n",
              count, answered, open, rssBefore, hwmBefore, rss, hwm);
  if (!firstError.empty()) std::printf("first error: %s\n", firstError.c_str());
  if (!alive || open != count) {
    std::fprintf(stderr, "qx_board_load: %zu of %zu connections held open%s\n", open, count,
                 alive ? "" : "; the server is gone");
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- submit

// Distinct runs of one recording that replay to the same games, told
// apart by the board's run digest (a copy with only a comment added would
// be the same run). In demo.rec the title picture waits for a key from its
// start and the menu waits for one too: the first key may come at any
// keyboard read up to its own, the second up to kLater reads after its own
// (short of the third key).
class Variants {
 public:
  // Looks for lines that start with "key " and takes the number behind it from the first three.
  // For the first two it also keeps where the digits stand, so that Make can put others in their
  // place; the third only limits how far the second may move.
  bool Load(std::string text, std::string& why) {
    text_ = std::move(text);
    std::size_t keys = 0, at = 0;
    std::int64_t counts[3] = {0, 0, 0};
    while (at < text_.size() && keys < 3) {
      // A last line without a line break ends at the end of the text.
      const std::size_t end = std::min(text_.find('\n', at), text_.size());
      if (text_.compare(at, 4, "key ") == 0) {
        const std::size_t digits = at + 4;
        std::size_t after = digits;
        while (after < end && text_[after] >= '0' && text_[after] <= '9') ++after;
        // At most 15 digits fit a 64-bit number with room to spare, so stoll below cannot throw.
        if (after == digits || after - digits > 15) break;
        counts[keys] = std::stoll(text_.substr(digits, after - digits));
        if (keys < 2) {
          start_[keys] = digits;
          end_[keys] = after;
        }
        ++keys;
      }
      at = end + 1;
    }
    // A first count of 0 leaves no earlier moment to choose, and Make would divide by it.
    if (keys < 2 || counts[0] < 1) {
      why = "the recording has fewer than two key lines to vary";
      return false;
    }
    first_ = counts[0];
    second_ = counts[1];
    // The second key must stay before the third: with counts of 100 and 500 room_ is 399, so it
    // reaches 499 at most. A third key at or before the second leaves no room at all.
    room_ = keys == 3 ? std::clamp<std::int64_t>(counts[2] - counts[1] - 1, 0, kLater) : kLater;
    return true;
  }
  // The first key has first_ places, 1 to first_, and the second room_ + 1. With 50 and 399 that
  // makes 20,000 variants.
  std::int64_t Count() const { return first_ * (room_ + 1); }
  // Reads index as two digits, the lower one counting the first key down and the upper one moving
  // the second key later. With first_ 50, index 0 keeps both counts, 49 puts the first key at 1,
  // and 50 sets it back to 50 with the second one later. Each index from 0 to Count() - 1 gives a
  // different pair.
  std::string Make(std::int64_t index) const {
    const std::int64_t first = first_ - index % first_, second = second_ + index / first_;
    return text_.substr(0, start_[0]) + std::to_string(first) + text_.substr(end_[0], start_[1] - end_[0]) +
           std::to_string(second) + text_.substr(end_[1]);
  }

 private:
  static constexpr std::int64_t kLater = 40000;
  std::string text_;
  std::size_t start_[2] = {0, 0}, end_[2] = {0, 0};  // where the two counts are
  std::int64_t first_ = 0, second_ = 0, room_ = 0;
};

// False only when the file cannot be opened. An empty one comes back as an empty text, which Load
// then refuses.
bool ReadWhole(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  contents = all.str();
  return true;
}

// The sum over all threads. Each worker counts in variables of its own and adds them here once, at
// its end, so the lock is not taken while requests are being timed.
struct SubmitTally {
  std::mutex lock;
  std::int64_t accepted = 0, busy = 0, duplicate = 0, other = 0, broken = 0;
  std::vector<std::int64_t> latencies;
  std::string firstOther;
};

// A blocking, kept-alive connection: one request, its answer.
class Client {
 public:
  explicit Client(int port) : port_(port) {}
  ~Client() { Drop(); }
  // A failure on a connection that has served before may only mean that the server closed it while
  // it was idle, so the request goes out again on a new one. On a new connection a failure is
  // final. Drop clears used_, so the second attempt is always on a new one.
  bool Ask(const std::string& request, Response& response, std::string& why) {
    for (int attempt = 0; attempt < 2; ++attempt) {  // once more on a connection the server closed
      if (fd_ < 0 && (fd_ = board_bench::Connect(port_, true)) < 0) {
        why = "cannot connect";
        return false;
      }
      const bool fresh = !used_;
      used_ = true;
      if (SendAll(request) && Receive(response, why)) {
        // Dropped now, so the next Ask connects afresh instead of running into the close.
        if (response.close) Drop();
        return true;
      }
      Drop();
      if (fresh) return false;
    }
    return false;
  }

 private:
  bool SendAll(const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Asks the reader first and receives only when it needs more, so bytes that came along with an
  // earlier answer are used before the thread blocks in recv.
  bool Receive(Response& response, std::string& why) {
    char buffer[16384];
    for (;;) {
      std::string bad;
      const auto state = reader_.Take(response, bad);
      if (state == ResponseReader::State::Complete) return true;
      if (state == ResponseReader::State::Bad) {
        why = bad;
        return false;
      }
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        why = "the server closed the connection";
        return false;
      }
      reader_.Add(buffer, static_cast<std::size_t>(n));
    }
  }
  // The reader is cleared with the socket: the rest of a broken answer would otherwise stand in
  // front of the next connection's first one.
  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    used_ = false;
    reader_.Clear();
  }
  int port_;
  int fd_ = -1;
  bool used_ = false;
  ResponseReader reader_;
};

int Submit(Options& options) {
  const int port = static_cast<int>(options.Number("port", 0, 1, 65535));
  const std::string file = options.Text("recording", "");
  const auto threads = static_cast<std::size_t>(options.Number("threads", 8, 1, 1024));
  const double seconds = options.Number("seconds", 5, 0.1, 86400);
  const double warmup = options.Number("warmup", 1, 0, 3600);
  const std::string path = options.Text("path", "/api/v1/submissions?source=bench");
  const int expect = static_cast<int>(options.Number("expect", 201, 100, 599));
  const std::string expectBody = options.Text("expect-body", "");
  if (!options.AllUsed() || port == 0 || file.empty()) return 2;
  std::string recording, why;
  Variants variants;
  if (!ReadWhole(file, recording) || !variants.Load(recording, why)) {
    std::fprintf(stderr, "qx_board_load: %s: %s\n", file.c_str(), why.empty() ? "cannot read it" : why.c_str());
    return 1;
  }
  // Shared by all threads, so no two of them post the same variant.
  std::atomic<std::int64_t> nextVariant{0};
  SubmitTally tally;
  const std::int64_t from = NowNs() + static_cast<std::int64_t>(warmup * 1e9);
  const std::int64_t until = from + static_cast<std::int64_t>(seconds * 1e9);
  auto work = [&]() {
    Client client(port);
    std::vector<std::int64_t> latencies;
    std::int64_t accepted = 0, busy = 0, duplicate = 0, other = 0, broken = 0;
    std::string firstOther;
    for (;;) {
      const std::int64_t sent = NowNs();
      if (sent >= until) break;
      const std::int64_t index = nextVariant++;
      // Starting over would post runs the board already has, so the thread stops instead and
      // reports it as broken.
      if (index >= variants.Count()) {
        if (firstOther.empty()) firstOther = "ran out of distinct runs";
        ++broken;
        break;
      }
      const std::string request = board_bench::PostRequest(path, "text/plain", variants.Make(index));
      Response response;
      std::string why;
      const bool asked = client.Ask(request, response, why);
      const std::int64_t done = NowNs();
      // The time of the answer decides: a request sent in the warm-up and answered after it
      // counts, and one answered after the end does not.
      const bool counts = done >= from && done <= until;
      if (!asked) {
        // Adds 1 inside the measured time and 0 outside it, as do the other counters below.
        broken += counts;
        if (firstOther.empty()) firstOther = why;
        // Keeps a thread from spinning on a port that refuses it.
        usleep(10000);
      } else if (response.status == expect &&
                 (expectBody.empty() || response.body.find(expectBody) != std::string::npos)) {
        if (counts) {
          ++accepted;
          latencies.push_back(done - sent);
        }
      } else if (response.status == 503 || response.status == 429) {
        // The refused variant is not posted again; the next turn takes a new index. So busy
        // answers use up variants as well.
        busy += counts;
        usleep(2000);  // the queue is full: the workers are what is measured
      } else {
        // A 200 where a 201 was expected is set apart from the other unexpected answers.
        if (response.status == 200 && expect == 201) {
          duplicate += counts;
        } else {
          other += counts;
        }
        if (firstOther.empty()) firstOther = "status " + std::to_string(response.status) + ": " + OneLine(response.body);
      }
    }
    std::lock_guard<std::mutex> hold(tally.lock);
    tally.accepted += accepted;
    tally.busy += busy;
    tally.duplicate += duplicate;
    tally.other += other;
    tally.broken += broken;
    tally.latencies.insert(tally.latencies.end(), latencies.begin(), latencies.end());
    // Whichever thread finishes first with something to tell has its message shown.
    if (tally.firstOther.empty()) tally.firstOther = firstOther;
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
  // With every worker joined, the tally can be read below without its lock.
  for (auto& worker : workers) worker.join();
  std::printf("submit threads=%zu seconds=%g accepted=%lld per_second=%.1f busy=%lld duplicate=%lld other=%lld broken=%lld %s\n",
              threads, seconds, static_cast<long long>(tally.accepted),
              static_cast<double>(tally.accepted) / seconds, static_cast<long long>(tally.busy),
              static_cast<long long>(tally.duplicate), static_cast<long long>(tally.other),
              static_cast<long long>(tally.broken), Figures(tally.latencies).c_str());
  if (!tally.firstOther.empty()) std::printf("first other answer: %s\n", tally.firstOther.c_str());
  const auto wrong = tally.duplicate + tally.other + tally.broken;
  // More than one wrong answer in a hundred accepted fails the run: with 1000 accepted, 10 pass
  // and 11 do not. Busy answers are not among the wrong ones.
  if (tally.accepted == 0 || wrong * 100 > tally.accepted) {
    std::fprintf(stderr, "qx_board_load: %lld submissions taken, %lld answered otherwise\n",
                 static_cast<long long>(tally.accepted), static_cast<long long>(wrong));
    return 1;
  }
  return 0;
}

int Sample(Options& options) {
  const std::string file = options.Text("recording", "");
  // Without --index this is 0, the variant that keeps the recording's own counts. The upper limit
  // of 1e15 is still a whole number that a double holds exactly.
  const auto index = static_cast<std::int64_t>(options.Number("index", 0, -1, 1e15));
  if (!options.AllUsed() || file.empty()) return 2;
  std::string recording, why;
  Variants variants;
  if (!ReadWhole(file, recording) || !variants.Load(recording, why)) {
    std::fprintf(stderr, "qx_board_load: %s: %s\n", file.c_str(), why.empty() ? "cannot read it" : why.c_str());
    return 1;
  }
  if (index >= variants.Count()) {
    std::fprintf(stderr, "qx_board_load: %s has %lld distinct runs\n", file.c_str(),
                 static_cast<long long>(variants.Count()));
    return 1;
  }
  // -1: the last of them.
  const std::string text = variants.Make(index < 0 ? variants.Count() - 1 : index);
  // Written byte for byte with no line break added, so the output is the very body that submit
  // would post for this index.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

// The first word picks the mode and the options start after it. With no arguments Parse has
// nothing to do, and the empty mode falls through to the message at the end.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Options options;
  if (!options.Parse(argc, argv, 2)) return 2;
  if (mode == "get") return Get(options);
  if (mode == "hold") return Hold(options);
  if (mode == "submit") return Submit(options);
  if (mode == "sample") return Sample(options);
  std::fprintf(stderr, "qx_board_load: the first word is get, hold, submit or sample\n");
  return 2;
}
