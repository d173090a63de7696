#include "frontends/common/clocks/stop_signals.h"

#include <cstdio>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnStopSignal(int signal) { stop_signals::caught = signal; }

}  // namespace

void CatchStopSignals() {
  for (int signal : kStopSignals) {
    struct sigaction stop {}, before {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int other : kStopSignals) sigaddset(&stop.sa_mask, other);
    // Calls on files and pipes go on; the window's waits (poll, sleeps)
    // return early all the same, to look at the flag.
    stop.sa_flags = SA_RESTART;
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &stop, nullptr);
  }
}

int EndAsSignalled(int status) {
  const int signal = stop_signals::caught;
  if (signal == 0) return status;
  std::fflush(nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  // Not ended (a system that defers it): the shell's number for it.
  return 128 + signal;
}
