// One verifier child from its start to its end: started with its limits,
// given its input, its answer read (bounded), killed at the wall-clock
// limit with everything it started, and reaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/verifier/verifier.h"

struct ChildEnd {
  std::string failure;  // the child could not be started (a pipe, fork or exec failed): why
  int exitStatus = -1;  // when it exited
  int signal = 0;       // when a signal ended it
  bool timedOut = false;     // killed at the wall-clock limit
  bool answerTooLong = false;  // killed for an answer over kMostChildAnswerBytes
  std::string output;
  std::int64_t cpuMs = 0;   // its CPU time, user and system
  std::int64_t wallMs = 0;  // from its start to its end
};

// Runs `program` with `arguments` (argv[1] on), `input` on its standard
// input, under `limits` (CPU, address space unless under AddressSanitizer,
// file size, open files, no core), in a session of its own, with no file
// descriptor of the caller's but standard error. Safe from many threads at
// once.
ChildEnd RunChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
                  const VerifierLimits& limits);

// What a child's end means for its recording (the answer it gave when it
// ended well).
Verification JudgeChild(const ChildEnd& end, const VerifierLimits& limits);
