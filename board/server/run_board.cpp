// quandelmorix-board: opens the store, starts the verifiers and the HTTP
// server, and ends cleanly on SIGTERM or SIGINT; or --reverify.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "board/server/api.h"
#include "board/server/board_server.h"
#include "board/server/http_server.h"
#include "board/server/listen_address.h"
#include "board/server/rate_limit.h"
#include "board/server/reverify.h"
#include "board/store/board_cache.h"
#include "frontends/common/files/game_directory.h"

namespace {

// Serve polls the read end and the signal handler writes to the other. Both stay -1 until pipe2
// has filled them, so the handlers are installed only after that.
int gStopPipe[2] = {-1, -1};

// The handler only calls write, which is allowed in a signal handler, and leaves the real work of
// stopping to Serve. errno is put back because the signal may land between a failed call and the
// code that reads its errno.
void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &byte, 1);
  errno = saved;
}

// Goes to stderr, so that stdout carries only what was asked for: the help, the version, the
// listening line or the reverify report.
void Say(const std::string& line) { std::fprintf(stderr, "quandelmorix-board: %s\n", line.c_str()); }

// The scratch root this run made (mkdtemp), removed at the end: only it,
// and only once the verifiers, who clean their own folders in it, are gone.
class ScratchRoot {
 public:
  ~ScratchRoot() {
    // rmdir removes only an empty folder, so anything still inside is reported and never deleted.
    // An empty path_ means that Make did not succeed and there is nothing to remove.
    if (!path_.empty() && rmdir(path_.c_str()) != 0) Say("left " + path_ + ": " + std::strerror(errno));
  }
  bool Make(const std::string& under, std::string& error) {
    std::string parent = under;
    if (parent.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      // TMPDIR counts only as an absolute path: "/var/tmp" is taken, while "tmp" or an unset
      // variable gives /tmp.
      parent = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    }
    std::string templ = parent + "/quandelmorix-board.XXXXXX";
    // mkdtemp writes the name it chose over the X's, in the string's own buffer. path_ is set only
    // after it succeeds, so the destructor never touches a folder this run did not make.
    if (mkdtemp(templ.data()) == nullptr) {
      error = "cannot make a scratch folder in " + parent + ": " + std::strerror(errno);
      return false;
    }
    path_ = templ;
    return true;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The kernel's link to the running binary comes first, since argv[0] may be a bare name or
// relative to another folder. argv[0] is the fallback where /proc cannot be read.
std::string ProgramPath(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  if (!error) return self.string();
  return ExecutablePath(argv0);
}

// The verifiers run this same program again with --verify-child. The picture is settled before the
// pool is made, so a missing or unreadable one ends the start with a plain reason.
bool SetUpVerifiers(const BoardOptions& options, const char* argv0, const ScratchRoot& scratch,
                    std::unique_ptr<VerifierPool>& pool, std::string& error) {
  const std::string program = ProgramPath(argv0);
  std::string picture = options.picture;
  if (picture.empty()) {
    std::string lookedIn;
    picture = FindInstalledPicture(program, lookedIn);
    if (picture.empty()) {
      error = std::string("no title picture ") + kTitlePictureName + " in " + lookedIn + " (see --picture)";
      return false;
    }
  } else if (access(picture.c_str(), R_OK) != 0) {
    error = "--picture " + picture + ": " + std::strerror(errno);
    return false;
  }
  VerifierSetup setup;
  setup.program = program;
  setup.arguments = {"--verify-child"};
  setup.picture = picture;
  setup.scratchRoot = scratch.Path();
  setup.limits = options.verifier;
  pool = std::make_unique<VerifierPool>(std::move(setup));
  if (!pool->Start(error)) {
    error = "cannot start the verifiers: " + error;
    return false;
  }
  return true;
}

// Returns 2 when any part of the setup fails and 0 after a stop. The context holds raw pointers to
// the store and the pool, which this function owns, so the order of teardown at the end matters.
int Serve(const BoardOptions& options, const char* argv0) {
  ListenAddress address;
  std::string error;
  if (!ParseListenAddress(options.listen, address, error)) {
    Say(error);
    return 2;
  }
  // WithBoardCache hands a null store straight back, so the one check below covers a failed open
  // as well.
  std::unique_ptr<BoardStore> store = WithBoardCache(OpenBoardStore(options.db, error), options.boardCacheMs);
  if (store == nullptr) {
    Say(error);
    return 2;
  }
  BoardContext context;
  context.options = options;
  context.store = store.get();
  context.nowMs = UnixNowMs;
  context.limiter = std::make_unique<AddressLimiter>(options.submissionsPerAddressHour);
  context.hasTrustedProxy = !options.trustedProxy.empty() && ParseIpAddress(options.trustedProxy, context.trustedProxy);
  // An empty secret is refused like a failed read, since a token's signature proves nothing
  // without a key.
  if (store->Secret(context.secret) != StoreStatus::Ok || context.secret.empty()) {
    Say("the board's database " + store->Describe() + " gives no secret for its start tokens");
    return 2;
  }
  int siteFd = -1;
  if (!options.site.empty()) {
    // O_DIRECTORY makes a plain file fail here at the start and not at the first request.
    // O_CLOEXEC keeps the descriptor out of the verifier programs.
    siteFd = open(options.site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (siteFd < 0) {
      Say("--site " + options.site + ": " + std::strerror(errno));
      return 2;
    }
  }
  context.siteFd = siteFd;

  // Declared before the pool, so that on an early return the pool is destroyed first and the
  // folder is empty by the time rmdir runs.
  ScratchRoot scratch;
  std::unique_ptr<VerifierPool> pool;
  if (!scratch.Make(options.scratch, error) || !SetUpVerifiers(options, argv0, scratch, pool, error)) {
    Say(error);
    if (siteFd >= 0) close(siteFd);
    return 2;
  }
  context.pool = pool.get();
  Say(BoardBuild() + " on " + store->Describe() + "; verifiers: " + VerifierPool::SandboxDescription());

  // Made before the handlers are installed: a signal arriving earlier would find no pipe to write
  // to.
  if (pipe2(gStopPipe, O_CLOEXEC) != 0) {
    Say(std::string("cannot make a pipe: ") + std::strerror(errno));
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // A client gone mid-answer, or a verifier child gone mid-recording, is
  // an error of that call, never the end of the server.
  signal(SIGPIPE, SIG_IGN);

  auto server = std::make_unique<HttpServer>(context);
  int port = 0;
  if (!server->Start(address, port, error)) {
    Say(error);
    return 2;
  }
  // The port printed is the one Start reports. The flush matters when stdout is a file or a pipe,
  // where the line would otherwise sit in the buffer while the server runs.
  std::printf("quandelmorix-board: listening on http://%s:%d/\n", address.host.c_str(), port);
  std::fflush(stdout);

  for (;;) {
    pollfd wait{gStopPipe[0], POLLIN, 0};
    // Waits without a timeout. A signal that interrupts poll gives EINTR, and the next round finds
    // the handler's byte in the pipe; any other error also leads to the orderly stop.
    if (poll(&wait, 1, -1) > 0) break;
    if (errno != EINTR) break;
  }
  Say("stopping: answering the submissions being verified");
  server->StopTaking();
  // One verification's full wall time and five seconds more: with a wallMs of 20000 the wait lasts
  // at most 25000 ms.
  const int grace = options.verifier.wallMs + 5000;
  if (!server->WaitForSubmissions(grace)) Say("some verifications did not end in time; they are answered 503");
  // Has to come before the reset, after which the context's pointer to the pool dangles.
  server->LockOutVerifiers();
  pool.reset();  // the running verifications end and are answered
  server->Stop();
  server.reset();
  // Only after the server is gone, whose context points to the store.
  store.reset();
  if (siteFd >= 0) close(siteFd);
  Say("stopped");
  return 0;
}

}  // namespace

int RunBoard(int argc, char** argv) {
  BoardOptions options;
  BoardCommand command = BoardCommand::Serve;
  std::string error;
  if (!ParseBoardOptions(argc, argv, options, command, error)) {
    Say(error);
    return 2;
  }
  switch (command) {
    case BoardCommand::Help: std::fputs(BoardUsage().c_str(), stdout); return 0;
    case BoardCommand::Version: std::printf("%s\n", BoardBuild().c_str()); return 0;
    case BoardCommand::Reverify: {
      // Opened without the board cache, since this walks the recordings and asks for no board.
      std::unique_ptr<BoardStore> store = OpenBoardStore(options.db, error);
      if (store == nullptr) {
        Say(error);
        return 2;
      }
      // Before the pool here too, so that the verifiers are gone when the folder is removed.
      ScratchRoot scratch;
      std::unique_ptr<VerifierPool> pool;
      if (!scratch.Make(options.scratch, error) || !SetUpVerifiers(options, argv[0], scratch, pool, error)) {
        Say(error);
        return 2;
      }
      signal(SIGPIPE, SIG_IGN);
      const int status = Reverify(*store, *pool, std::cout, error);
      std::cout.flush();
      // A status of 1 needs no line of its own: the report on stdout already lists the changed
      // runs.
      if (status == 2) Say(error);
      return status;
    }
    case BoardCommand::Serve: break;
  }
  return Serve(options, argv[0]);
}
