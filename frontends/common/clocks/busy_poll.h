// The original reads the keyboard in a tight loop wherever it waits for a
// key. A front end in real time spots such a busy poll and waits for input
// in the operating system instead, so that the program never burns a core;
// the program sees only one more empty read.
#pragma once

#include <cstdint>

#include "platform/host.h"

class BusyPollDetector {
 public:
  // This many empty keyboard reads in a row, with nothing drawn and no wait
  // between them, are a busy poll: the program only waits for a key.
  static constexpr int kReads = 64;
  // A busy poll's wait for input lasts at most this long, any input ending
  // it at once. Every front end waits the same, so that a replay, whose
  // keys come at counted reads and wake nothing, goes at one pace in all.
  static constexpr Ticks kTimeout = kTicksPerSecond / 10;

  // An empty keyboard read, the display's change count then: whether the
  // program is now busy polling.
  bool EmptyRead(std::uint64_t displayChanges) {
    if (displayChanges != changes_) {
      changes_ = displayChanges;
      reads_ = 0;
    }
    return ++reads_ >= kReads;
  }
  // The program waited: whatever it polls next is a new poll.
  void Waited() { reads_ = 0; }

 private:
  int reads_ = 0;
  std::uint64_t changes_ = 0;
};
