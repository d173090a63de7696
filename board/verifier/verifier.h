// Replays untrusted recordings, each in a child process of its own: the
// same verification as --verify, in virtual time, but with limits on CPU
// time, memory, file size and open files, with no network and no file
// outside a scratch folder of its own. A child that crashes or runs out of
// time refuses its recording; the server only reads the child's answer.
// A bounded queue stands in front of the children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The limits of one verification, each a setting of the server.
struct VerifierLimits {
  int workers = 0;        // children at once; 0: one per core
  int queue = 64;         // verifications waiting beyond those; a full queue is refused at once
  int cpuMs = 5000;       // CPU time of a child (RLIMIT_CPU, rounded up to seconds)
  int wallMs = 10000;     // its time from start to answer, then it is killed
  std::int64_t memoryBytes = 512ll << 20;  // address space (RLIMIT_AS; not set under AddressSanitizer)
  std::int64_t fileBytes = 1 << 20;        // largest file it writes (RLIMIT_FSIZE)
  int openFiles = 32;     // RLIMIT_NOFILE
};

// What a child proved, as it said it.
struct VerifiedGame {
  std::string difficulty;  // "1" to "5"
  double score = 0;
  double level = 0;
  std::int64_t playTicks = 0;
  bool lost = false;
  bool setBest = false;
};

struct Verification {
  enum class Outcome {
    Proven,   // `games`, `bestName`, `formatVersion` are what the recording proves
    Refused,  // `line` says why: the verification's own "FILE:LINE: ..." words,
              // or the child's crash or time-out
    Busy,     // the queue was full (never given to `done`; Submit returned false)
    Failed,   // this machine could not run a child (`line`): the server's fault, 500
  };
  Outcome outcome = Outcome::Failed;
  std::string line;
  int formatVersion = 0;
  std::string runDigest;  // Replay::RunDigest of the recording: the run it is, however spelled
  std::vector<VerifiedGame> games;
  bool hasBest = false;
  std::string bestName;  // the best-score file's name at the end (UTF-8)
  double bestScore = 0;
};

struct VerifierSetup {
  std::string program;       // the child's program: normally the server's own binary
  std::vector<std::string> arguments;  // its arguments before the child's own (normally {"--verify-child"})
  std::string picture;       // the installed title picture the replays are given
  std::string scratchRoot;   // where the children's scratch folders are made
  VerifierLimits limits;
};

class VerifierPool {
 public:
  // Starts the workers; false from Start with the one line in `error`
  // (no scratch root, no picture).
  explicit VerifierPool(VerifierSetup setup);
  ~VerifierPool();  // waits for the running children; the queued ones get Failed
  VerifierPool(const VerifierPool&) = delete;
  VerifierPool& operator=(const VerifierPool&) = delete;
  bool Start(std::string& error);

  // Queues a verification of `recording` (named `name` in its lines);
  // `done` is called once, on a worker thread, with the outcome. False at
  // once, `done` never called, when the queue is full.
  bool Submit(std::string recording, std::string name, std::function<void(Verification)> done);
  // The same, waiting for the outcome (Busy when the queue is full); for
  // --reverify and the tests.
  Verification VerifyNow(std::string recording, std::string name);

  std::size_t Queued() const;   // waiting, not yet running
  std::size_t Running() const;

  // What the children's sandbox has on this machine, for the log:
  // "namespaces (user, mount, network), seccomp, rlimits" or what is missing.
  static std::string SandboxDescription();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The child's side (quandelmorix-board --verify-child PICTURE SCRATCH):
// reads the recording from standard input, shuts itself in, replays it and
// writes its answer to standard output. Returns the exit status.
int RunVerifyChild(int argc, char** argv);
