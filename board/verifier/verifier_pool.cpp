/*
 * Runs a fixed set of worker threads that take recordings off one bounded queue, first in first
 * out, and have each replayed by a child process. A job passes from Submit to a worker, which
 * makes a scratch folder, runs the child in it, clears the folder away and turns the child's end
 * into a Verification for the job's callback. One mutex guards the queue and the running count; it
 * is not held while a child or a callback runs. Start must have succeeded before Submit accepts
 * anything, and destruction empties the queue before it joins the threads.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "board/verifier/child_process.h"
#include "board/verifier/sandbox.h"
#include "board/verifier/verifier.h"
#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/run/scratch_directory.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

struct Job {
  std::string recording;
  std::string name;
  std::function<void(Verification)> done;
};

Verification Failed(const std::string& line) {
  Verification verification;
  verification.outcome = Verification::Outcome::Failed;
  verification.line = line;
  return verification;
}

// Removes a job's scratch folder and no more than its child may have put
// there: the replay's own directory (as ScratchDirectory removes one a
// killed replay left) and the picture's copy. Where the child had a tmpfs
// of its own, all of that went with it. Anything else is left, and with
// it the folder.
void RemoveJobFolder(const std::string& folder) {
  // The order matters: rmdir at the end succeeds only on an empty folder, so both known leftovers
  // have to go first.
  RemoveLeftoverScratch(folder);
  const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at >= 0) {
    struct stat about {};
    // Checked without following links, so only a regular file by the picture's name is unlinked.
    if (::fstatat(at, kTitlePictureName, &about, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(about.st_mode)) {
      ::unlinkat(at, kTitlePictureName, 0);
    }
    ::close(at);
  }
  ::rmdir(folder.c_str());
}

}  // namespace

struct VerifierPool::State {
  VerifierSetup setup;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> waiting;
  std::size_t running = 0;
  std::size_t workers = 0;
  bool started = false;
  bool stopping = false;
  std::vector<std::thread> threads;

  Verification Verify(const Job& job) const {
    // mkdtemp overwrites the X's in place, so from here on `folder` holds the real name, unique to
    // this job.
    std::string folder = setup.scratchRoot + "/verify-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      return Failed("cannot make a scratch folder in " + setup.scratchRoot + ": " + Reason(errno));
    }
    std::vector<std::string> arguments = setup.arguments;
    arguments.insert(arguments.end(), {setup.picture, folder, job.name});
    const ChildEnd end = RunChild(setup.program, arguments, job.recording, setup.limits);
    RemoveJobFolder(folder);
    return JudgeChild(end, setup.limits);
  }

  void Work() {
    // A child that stops reading its input must not end the server.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // The predicate lets a stopping pool wake for jobs still queued, so a worker leaves only
      // when it is stopping and the queue is empty.
      wake.wait(lock, [this] { return stopping || !waiting.empty(); });
      if (waiting.empty()) return;
      Job job = std::move(waiting.front());
      waiting.pop_front();
      // Kept in a local because `stopping` may change while the child runs; the count must go down
      // exactly when it went up.
      const bool stop = stopping;
      if (!stop) ++running;
      lock.unlock();
      Verification verification = stop ? Failed("the server is stopping") : Verify(job);
      lock.lock();
      if (!stop) --running;
      lock.unlock();
      // Called with the mutex released and the job no longer counted as running, so a callback may
      // itself call Submit or Queued without deadlock.
      job.done(std::move(verification));
      lock.lock();
    }
  }
};

VerifierPool::VerifierPool(VerifierSetup setup) : state_(std::make_unique<State>()) { state_->setup = std::move(setup); }

VerifierPool::~VerifierPool() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Set under the mutex, so that a worker between testing its predicate and going to sleep
    // cannot miss the notification.
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

bool VerifierPool::Start(std::string& error) {
  const VerifierSetup& setup = state_->setup;
  const VerifierLimits& limits = setup.limits;
  if (state_->started) {
    error = "the verifiers are already started";
    return false;
  }
  struct stat about {};
  if (setup.program.empty() || ::access(setup.program.c_str(), X_OK) != 0) {
    // An empty path never reaches access, so errno would be stale; ENOENT stands in.
    error = "cannot run the verifier " + setup.program + ": " + Reason(setup.program.empty() ? ENOENT : errno);
    return false;
  }
  if (setup.scratchRoot.empty() || ::stat(setup.scratchRoot.c_str(), &about) != 0 || !S_ISDIR(about.st_mode) ||
      ::access(setup.scratchRoot.c_str(), W_OK | X_OK) != 0) {
    error = "the verifiers' scratch folder " + setup.scratchRoot + " is not a directory they can write in";
    return false;
  }
  std::string bytes;
  int failure = 0;
  if (setup.picture.empty() || ReadWholeFile(setup.picture, kMaxInputBytes, true, bytes, failure) != WholeRead::Read) {
    error = "cannot read the title picture " + setup.picture + (failure != 0 ? ": " + Reason(failure) : std::string());
    return false;
  }
  // The replay copies the picture: a larger one would end every child.
  if (static_cast<std::int64_t>(bytes.size()) > limits.fileBytes) {
    error = "the title picture " + setup.picture + " (" + std::to_string(bytes.size()) +
            " bytes) is larger than the verifiers' file size limit (" + std::to_string(limits.fileBytes) + " bytes)";
    return false;
  }
  // Zero is allowed for two of them: `workers` 0 means one per core, `queue` 0 accepts only what
  // idle workers can take.
  if (limits.cpuMs <= 0 || limits.wallMs <= 0 || limits.memoryBytes <= 0 || limits.openFiles < 8 || limits.queue < 0 ||
      limits.workers < 0) {
    error = "the verifiers' limits must be positive (and at least 8 open files)";
    return false;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; one worker is started then.
  state_->workers = limits.workers > 0 ? static_cast<std::size_t>(limits.workers) : cores > 0 ? cores : 1;
  // Held while the threads start: each new worker blocks on it until `started` is set.
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (std::size_t i = 0; i < state_->workers; ++i) state_->threads.emplace_back([this] { state_->Work(); });
  state_->started = true;
  return true;
}

bool VerifierPool::Submit(std::string recording, std::string name, std::function<void(Verification)> done) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->started || state_->stopping) return false;
    // Those a free worker takes at once do not count against the queue.
    const std::size_t free = state_->workers - state_->running;
    // With 4 workers, 3 of them running, and a queue of 2, one is free: up to 3 jobs may wait and
    // a fourth is refused. `running` never exceeds `workers`, so the subtraction cannot wrap.
    if (state_->waiting.size() + 1 > static_cast<std::size_t>(state_->setup.limits.queue) + free) return false;
    state_->waiting.push_back({std::move(recording), std::move(name), std::move(done)});
  }
  state_->wake.notify_one();
  return true;
}

// Blocks the caller until a worker answers, so it must not be called from a `done` callback: with
// a single worker that would wait for itself. The promise is shared because std::function needs a
// copyable target. Busy also comes back before Start and while stopping.
Verification VerifierPool::VerifyNow(std::string recording, std::string name) {
  auto promise = std::make_shared<std::promise<Verification>>();
  std::future<Verification> answer = promise->get_future();
  if (!Submit(std::move(recording), std::move(name),
              [promise](Verification verification) { promise->set_value(std::move(verification)); })) {
    Verification busy;
    busy.outcome = Verification::Outcome::Busy;
    busy.line = "the verifiers are busy";
    return busy;
  }
  return answer.get();
}

std::size_t VerifierPool::Queued() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->waiting.size();
}

std::size_t VerifierPool::Running() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

std::string VerifierPool::SandboxDescription() {
  // Probed on the first call only; later calls return the same text.
  static const std::string description = ProbeSandbox();
  return description;
}
