#include "platform/host.h"

#include <cstdio>
#include <cstdlib>

namespace {
Host* currentHost = nullptr;
}

void SetHost(Host* host) { currentHost = host; }

Host& CurrentHost() {
  if (currentHost == nullptr) {
    // A front end that forgot its host is a programming error, not a game state.
    std::fputs("quandelmorix: no host set for the platform services\n", stderr);
    std::abort();
  }
  return *currentHost;
}
