// The verifier pool with its real child (the board's binary) and with
// shell scripts in its place that crash, hang, spin or answer nonsense;
// and the child's sandbox, put up in a forked test process and tried from
// inside.
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/verifier/sandbox.h"
#include "board/verifier/verifier.h"
#include "frontends/common/recording/starting_files.h"
#include "platform/host.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = QX_SOURCE_DIR;
const fs::path kPicture = kSource / "assets/Tazels.efx";
const fs::path kRecordings = kSource / "tests/data/recordings";

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}


bool Empty(const fs::path& folder) { return fs::is_empty(folder); }

class VerifierPoolTest : public ::testing::Test {
 protected:
  VerifierSetup Setup() const {
    VerifierSetup setup;
    setup.program = QX_BOARD_BINARY;
    setup.arguments = {"--verify-child"};
    setup.picture = kPicture.string();
    setup.scratchRoot = scratch_.path().string();
    setup.limits.workers = 2;
    return setup;
  }
  // A shell script in the child's place: $0 is the picture, $1 the
  // scratch folder, $2 the recording's name.
  VerifierSetup Script(const std::string& script) const {
    VerifierSetup setup = Setup();
    setup.program = "/bin/sh";
    setup.arguments = {"-c", script};
    return setup;
  }
  static Verification Verify(VerifierSetup setup, const std::string& recording,
                             const std::string& name = "the submitted recording") {
    VerifierPool pool(std::move(setup));
    std::string error;
    EXPECT_TRUE(pool.Start(error)) << error;
    return pool.VerifyNow(recording, name);
  }

  ScratchFolder scratch_{"qx-verifier-test"};
  ScratchFolder files_{"qx-verifier-test"};  // the tests' own files beside it
};

// The game's own --verify --json of `recording`, run in a directory
// holding only the title picture: its JSON, or its refusal's line.
struct GameVerdict {
  bool verified = false;
  nlohmann::json json;
  std::string line;
};

GameVerdict GameVerify(const fs::path& recording) {
  ScratchFolder dir("qx-verifier-test");
  fs::copy_file(kPicture, dir.path() / "Tazels.efx");
  const fs::path out = dir.path() / "out", err = dir.path() / "err";
  const std::string command = "cd '" + dir.path().string() + "' && '" + QX_BINARY + "' --verify '" + recording.string() +
                              "' --json >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  GameVerdict verdict;
  verdict.verified = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (verdict.verified) {
    verdict.json = nlohmann::json::parse(ReadWhole(out));
  } else {
    std::string text = ReadWhole(err);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    verdict.line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  }
  return verdict;
}

TEST_F(VerifierPoolTest, ProvesTheDemoRecording) {
  const std::thread::id tester = std::this_thread::get_id();
  VerifierPool pool(Setup());
  std::string error;
  ASSERT_TRUE(pool.Start(error)) << error;
  std::mutex mutex;
  std::condition_variable given;
  bool done = false;
  Verification verification;
  std::thread::id giver;
  ASSERT_TRUE(pool.Submit(ReadWhole(kRecordings / "demo.rec"), "the submitted recording", [&](Verification v) {
    std::lock_guard<std::mutex> lock(mutex);
    verification = std::move(v);
    giver = std::this_thread::get_id();
    done = true;
    given.notify_all();
  }));
  std::unique_lock<std::mutex> lock(mutex);
  given.wait(lock, [&] { return done; });
  EXPECT_NE(giver, tester);
  ASSERT_EQ(verification.outcome, Verification::Outcome::Proven) << verification.line;
  EXPECT_EQ(verification.formatVersion, 1);
  ASSERT_EQ(verification.games.size(), 1u);
  const VerifiedGame& game = verification.games[0];
  EXPECT_EQ(game.difficulty, "3");
  EXPECT_EQ(game.score, 436);
  EXPECT_EQ(game.level, 1);
  EXPECT_EQ(game.playTicks / kTicksPerHundredth, 612);
  EXPECT_TRUE(game.lost);
  EXPECT_TRUE(game.setBest);
  EXPECT_TRUE(verification.hasBest);
  EXPECT_EQ(verification.bestName, "Demo");
  EXPECT_EQ(verification.bestScore, 436);
  // Nothing of the job's is left in the scratch root.
  EXPECT_TRUE(Empty(scratch_.path()));
}

// A recording of the current version, its picture the installed one.
TEST_F(VerifierPoolTest, SaysTheFormatVersion) {
  std::int64_t size = 0;
  std::string sha256;
  ASSERT_TRUE(HashRegularFile(kPicture.string(), size, sha256));
  const std::string demo = ReadWhole(kRecordings / "demo.rec");
  const std::string current = std::string(kRecordingHeader) + "\nbest-score none\npicture " + std::to_string(size) +
                              " " + sha256 + "\n" + demo.substr(demo.find('\n') + 1);
  const Verification verification = Verify(Setup(), current);
  ASSERT_EQ(verification.outcome, Verification::Outcome::Proven) << verification.line;
  EXPECT_EQ(verification.formatVersion, 2);
  ASSERT_EQ(verification.games.size(), 1u);
  EXPECT_EQ(verification.games[0].score, 436);
  EXPECT_EQ(verification.bestName, "Demo");
}

// Every recording of the corpus proves through the pool exactly what the
// game's --verify proves of it, or is refused in the same line.
TEST_F(VerifierPoolTest, ProvesWhatTheGameProvesOfTheCorpus) {
  VerifierSetup setup = Setup();
  setup.limits.workers = 4;
  VerifierPool pool(setup);
  std::string error;
  ASSERT_TRUE(pool.Start(error)) << error;
  int compared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kRecordings / "corpus")) {
    if (entry.path().extension() != ".rec") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++compared;
    const GameVerdict game = GameVerify(entry.path());
    const Verification verification = pool.VerifyNow(ReadWhole(entry.path()), entry.path().string());
    if (!game.verified) {
      EXPECT_EQ(verification.outcome, Verification::Outcome::Refused);
      EXPECT_EQ(verification.line, game.line);
      continue;
    }
    ASSERT_EQ(verification.outcome, Verification::Outcome::Proven) << verification.line;
    const nlohmann::json& games = game.json["games"];
    ASSERT_EQ(verification.games.size(), games.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
      const VerifiedGame& ours = verification.games[i];
      EXPECT_EQ(ours.difficulty, games[i]["difficulty"].get<std::string>());
      EXPECT_EQ(ours.score, games[i]["score"].get<double>());
      EXPECT_EQ(ours.level, games[i]["level"].get<double>());
      EXPECT_EQ(ours.lost, games[i]["lost"].get<bool>());
      EXPECT_EQ(ours.setBest, games[i]["setBest"].get<bool>());
      EXPECT_NEAR(static_cast<double>(ours.playTicks / kTicksPerHundredth) / 100.0,
                  games[i]["playSeconds"].get<double>(), 1e-9);
    }
    const nlohmann::json& best = game.json["best"];
    EXPECT_EQ(verification.hasBest, !best.is_null());
    if (!best.is_null()) {
      EXPECT_EQ(verification.bestName, best["name"].get<std::string>());
      EXPECT_EQ(verification.bestScore, best["score"].get<double>());
    }
    EXPECT_EQ(verification.formatVersion, 1);
    EXPECT_EQ(verification.runDigest.size(), 64u);
  }
  EXPECT_GE(compared, 20);
  EXPECT_TRUE(Empty(scratch_.path()));
}

TEST_F(VerifierPoolTest, RefusesWhatIsNoRecordingInTheReplaysOwnLine) {
  const std::string demo = ReadWhole(kRecordings / "demo.rec");
  const std::string notARecording = "the submitted recording:1: not a recording";
  const struct {
    const char* name;
    std::string text;
    std::string line;  // how the refusal begins
  } cases[] = {
      {"garbage", "hello\nworld\n", notARecording},
      {"nothing", "", notARecording},
      {"bytes that are not UTF-8", "\xff\xfe\x80 recording\n", notARecording},
      {"a later version", "quandelmorix recording 3\n" + demo.substr(demo.find('\n') + 1), notARecording},
      {"a key that is none", "quandelmorix recording 1\nkey 100 nokey\n", "the submitted recording:2: "},
      {"more than the child reads", std::string(17 << 20, '#'), "the submitted recording: larger than 16 MiB"},
  };
  VerifierPool pool(Setup());
  std::string error;
  ASSERT_TRUE(pool.Start(error)) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification verification = pool.VerifyNow(c.text, "the submitted recording");
    EXPECT_EQ(verification.outcome, Verification::Outcome::Refused);
    EXPECT_EQ(verification.line.substr(0, c.line.size()), c.line) << verification.line;
    EXPECT_EQ(verification.line.find('\n'), std::string::npos);
  }
  // The recording is named in its lines as the caller names it.
  const std::string named = pool.VerifyNow("hello\n", "r.rec").line;
  EXPECT_EQ(named.rfind("r.rec:1: not a recording", 0), 0u) << named;
  EXPECT_TRUE(Empty(scratch_.path()));
}

// Whatever ends a child but a good answer refuses its recording, in one
// line that says what ended it.
TEST_F(VerifierPoolTest, RefusesWhatEndsTheChild) {
  const struct {
    const char* name;
    std::string script;
    std::function<void(VerifierLimits&)> limit;
    std::string line;
  } cases[] = {
      {"a crash", "kill -SEGV $$", nullptr, "the replay crashed (signal 11)"},
      {"an abort", "kill -ABRT $$", nullptr, "the replay crashed (signal 6)"},
      {"the wall clock", "sleep 60", [](VerifierLimits& l) { l.wallMs = 300; }, "the replay took longer than 0.3 s"},
      {"the CPU", "while :; do :; done", [](VerifierLimits& l) { l.cpuMs = 1000; l.wallMs = 30000; },
       "the replay ran out of time (1 s of CPU)"},
      {"a CPU limit that is not whole seconds", "while :; do :; done",
       [](VerifierLimits& l) { l.cpuMs = 1500; l.wallMs = 30000; }, "the replay ran out of time (2 s of CPU)"},
      {"a file too large", "exec head -c 300000 /dev/zero >\"$1/big\"", [](VerifierLimits& l) { l.fileBytes = 100000; },
       "the replay wrote a file larger than 100000 bytes"},
      {"an exit status", "exit 5", nullptr, "the replay failed (exit status 5)"},
      {"out of memory", "exit 3", nullptr, kUnderAddressSanitizer ? "the replay ran out of memory"
                                                                  : "the replay ran out of memory (512 MiB)"},
      {"no answer", "cat >/dev/null", nullptr, "the replay gave no answer that can be read"},
      {"an answer that is not JSON", "echo proven", nullptr, "the replay gave no answer that can be read"},
      {"an outcome that is none", "echo '{\"outcome\":\"won\",\"line\":\"x\"}'", nullptr,
       "the replay gave no answer that can be read"},
      {"a refusal without its line", "echo '{\"outcome\":\"refused\"}'", nullptr,
       "the replay gave no answer that can be read"},
      {"a format that is none",
       "echo '{\"outcome\":\"proven\",\"format\":3,\"games\":[],\"best\":null}'", nullptr,
       "the replay gave no answer that can be read"},
      {"a game without its score",
       "echo '{\"outcome\":\"proven\",\"format\":1,\"games\":[{\"difficulty\":\"3\",\"level\":1,\"playTicks\":1,"
       "\"lost\":true,\"setBest\":false}],\"best\":null}'",
       nullptr, "the replay gave no answer that can be read"},
      {"a run that is no digest",
       "echo '{\"outcome\":\"proven\",\"format\":1,\"run\":\"ab\",\"games\":[],\"best\":null}'", nullptr,
       "the replay gave no answer that can be read"},
      {"an endless answer", "yes", nullptr, "the replay's answer was longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifierSetup setup = Script(c.script);
    if (c.limit) c.limit(setup.limits);
    const Verification verification = Verify(setup, "quandelmorix recording 1\n");
    EXPECT_EQ(verification.outcome, Verification::Outcome::Refused);
    EXPECT_EQ(verification.line, c.line);
  }
}

// A child's answer is taken as it says it, its line made one line.
TEST_F(VerifierPoolTest, TakesTheChildsAnswer) {
  const Verification proven = Verify(
      Script("cat >/dev/null; echo '{\"outcome\":\"proven\",\"format\":2,\"run\":\"" + std::string(64, 'e') +
             "\",\"games\":[{\"difficulty\":\"5\",\"score\":1644,"
             "\"level\":13,\"playTicks\":271000,\"lost\":true,\"setBest\":false}],\"best\":{\"name\":\"W\\u00e9\","
             "\"score\":2000.5}}'"),
      "quandelmorix recording 2\n");
  ASSERT_EQ(proven.outcome, Verification::Outcome::Proven) << proven.line;
  EXPECT_EQ(proven.formatVersion, 2);
  EXPECT_EQ(proven.runDigest, std::string(64, 'e'));
  ASSERT_EQ(proven.games.size(), 1u);
  EXPECT_EQ(proven.games[0].difficulty, "5");
  EXPECT_EQ(proven.games[0].score, 1644);
  EXPECT_EQ(proven.games[0].level, 13);
  EXPECT_EQ(proven.games[0].playTicks, 271000);
  EXPECT_FALSE(proven.games[0].setBest);
  EXPECT_TRUE(proven.hasBest);
  EXPECT_EQ(proven.bestName, "W\xc3\xa9");
  EXPECT_EQ(proven.bestScore, 2000.5);

  const Verification failed = Verify(Script("printf '%s\\n' '{\"outcome\":\"failed\",\"line\":\"no room\\nat all\"}'"), "");
  EXPECT_EQ(failed.outcome, Verification::Outcome::Failed);
  EXPECT_EQ(failed.line, "no room at all");
}

// A child that never reads its input (or stops) must not end the server
// with SIGPIPE, nor hang it on a full pipe.
TEST_F(VerifierPoolTest, OutlivesAChildThatDoesNotRead) {
  const std::string large(4 << 20, 'x');
  for (const char* script : {"exit 0", "head -c 10 >/dev/null; echo '{\"outcome\":\"refused\",\"line\":\"short\"}'"}) {
    SCOPED_TRACE(script);
    const Verification verification = Verify(Script(script), large);
    EXPECT_EQ(verification.outcome, Verification::Outcome::Refused);
  }
}

// The whole recording reaches the child while it answers as it reads:
// both pipes would fill if the parent did one thing at a time.
TEST_F(VerifierPoolTest, GivesTheWholeRecordingWhileReadingTheAnswer) {
  std::string large;
  for (int i = 0; large.size() < (3u << 20); ++i) large += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(Verify(Script("cat"), large).line, "the replay's answer was longer than 1 MiB");
  const Verification counted =
      Verify(Script("n=$(wc -c); echo \"{\\\"outcome\\\":\\\"refused\\\",\\\"line\\\":\\\"$n\\\"}\""), large);
  EXPECT_EQ(counted.line, std::to_string(large.size()));
}

// The answer comes when the child ends, not at the wall-clock limit: a
// worker is not held for it.
TEST_F(VerifierPoolTest, AnswersWhenTheChildEnds) {
  VerifierSetup setup = Setup();
  setup.limits.wallMs = 600000;
  VerifierPool pool(setup);
  std::string error;
  ASSERT_TRUE(pool.Start(error)) << error;
  for (const std::string& recording : {ReadWhole(kRecordings / "demo.rec"), std::string()}) {
    auto promise = std::make_shared<std::promise<Verification>>();
    std::future<Verification> answer = promise->get_future();
    ASSERT_TRUE(pool.Submit(recording, "r", [promise](Verification v) { promise->set_value(std::move(v)); }));
    // Far within the limit: a replay takes milliseconds.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(answer.get().outcome, Verification::Outcome::Failed);
  }
}

// What a child starts goes with it at the wall-clock limit: its whole
// process group is killed.
TEST_F(VerifierPoolTest, KillsWhatTheChildStarted) {
  const fs::path pidFile = files_.path() / "pid";
  VerifierSetup setup = Script("sleep 60 & echo $! >'" + pidFile.string() + "'; wait");
  setup.limits.wallMs = 500;
  const Verification verification = Verify(setup, "x");
  EXPECT_EQ(verification.line, "the replay took longer than 0.5 s");
  const pid_t sleeper = std::atoi(ReadWhole(pidFile).c_str());
  ASSERT_GT(sleeper, 0);
  // Reaped by init by now or soon; a live one would answer signal 0.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(sleeper, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(VerifierPoolTest, FailsWhatThisMachineCannotRun) {
  // A directory passes the check of Start but cannot be run.
  VerifierSetup setup = Setup();
  setup.program = files_.path().string();
  const Verification verification = Verify(setup, "x");
  EXPECT_EQ(verification.outcome, Verification::Outcome::Failed);
  EXPECT_EQ(verification.line, "cannot run the verifier " + files_.path().string() + ": Permission denied");

  const struct {
    const char* name;
    std::function<void(VerifierSetup&)> change;
    std::string error;
  } cases[] = {
      {"no program", [](VerifierSetup& s) { s.program = "/nonexistent/board"; },
       "cannot run the verifier /nonexistent/board: No such file or directory"},
      {"no picture", [](VerifierSetup& s) { s.picture = "/nonexistent/Tazels.efx"; },
       "cannot read the title picture /nonexistent/Tazels.efx: No such file or directory"},
      {"no scratch root", [](VerifierSetup& s) { s.scratchRoot = "/nonexistent"; },
       "the verifiers' scratch folder /nonexistent is not a directory they can write in"},
      {"a picture over the file size limit", [](VerifierSetup& s) { s.limits.fileBytes = 1000; },
       "the title picture " + kPicture.string() +
           " (8893 bytes) is larger than the verifiers' file size limit (1000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifierSetup bad = Setup();
    c.change(bad);
    VerifierPool pool(bad);
    std::string error;
    EXPECT_FALSE(pool.Start(error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(pool.Submit("x", "x", [](Verification) { ADD_FAILURE() << "a pool not started took a job"; }));
  }
}

// A script that waits until the test opens its gate.
std::string Gated(const fs::path& gate) {
  return "cat >/dev/null; while [ ! -e '" + gate.string() +
         "' ]; do sleep 0.01; done; echo '{\"outcome\":\"refused\",\"line\":\"let through\"}'";
}

struct Collected {
  std::mutex mutex;
  std::condition_variable given;
  std::vector<Verification> verifications;
  std::function<void(Verification)> Done() {
    return [this](Verification v) {
      std::lock_guard<std::mutex> lock(mutex);
      verifications.push_back(std::move(v));
      given.notify_all();
    };
  }
  void WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    given.wait(lock, [&] { return verifications.size() >= count; });
  }
};

TEST_F(VerifierPoolTest, RefusesAtOnceWhenTheQueueIsFull) {
  const fs::path gate = files_.path() / "gate";
  VerifierSetup setup = Script(Gated(gate));
  setup.limits.workers = 1;
  setup.limits.queue = 2;
  Collected collected;
  {
    VerifierPool pool(setup);
    std::string error;
    ASSERT_TRUE(pool.Start(error)) << error;
    ASSERT_TRUE(pool.Submit("a", "a", collected.Done()));
    while (pool.Running() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(pool.Submit("b", "b", collected.Done()));
    EXPECT_TRUE(pool.Submit("c", "c", collected.Done()));
    EXPECT_EQ(pool.Queued(), 2u);
    EXPECT_FALSE(pool.Submit("d", "d", [](Verification) { ADD_FAILURE() << "a refused job was run"; }));
    EXPECT_EQ(pool.VerifyNow("e", "e").outcome, Verification::Outcome::Busy);
    EXPECT_EQ(pool.Queued(), 2u);
    EXPECT_EQ(pool.Running(), 1u);
    std::ofstream(gate).put('x');
    collected.WaitFor(3);
    EXPECT_EQ(pool.Running(), 0u);
    EXPECT_EQ(pool.Queued(), 0u);
  }
  ASSERT_EQ(collected.verifications.size(), 3u);
  for (const Verification& v : collected.verifications) EXPECT_EQ(v.line, "let through");
}

// A queue of none still takes as many as there are free workers.
TEST_F(VerifierPoolTest, TakesJobsForFreeWorkersWithNoQueue) {
  const fs::path gate = files_.path() / "gate";
  VerifierSetup setup = Script(Gated(gate));
  setup.limits.workers = 2;
  setup.limits.queue = 0;
  Collected collected;
  {
    VerifierPool pool(setup);
    std::string error;
    ASSERT_TRUE(pool.Start(error)) << error;
    EXPECT_TRUE(pool.Submit("a", "a", collected.Done()));
    EXPECT_TRUE(pool.Submit("b", "b", collected.Done()));
    EXPECT_FALSE(pool.Submit("c", "c", [](Verification) { ADD_FAILURE() << "a refused job was run"; }));
    std::ofstream(gate).put('x');
    collected.WaitFor(2);
  }
  EXPECT_EQ(collected.verifications.size(), 2u);
}

// At its end the pool takes no more, fails those still waiting and waits
// for the running one.
TEST_F(VerifierPoolTest, FailsTheWaitingWhenItStops) {
  VerifierSetup setup = Script("cat >/dev/null; sleep 60");
  setup.limits.workers = 1;
  setup.limits.wallMs = 3000;
  Collected collected;
  const std::thread::id tester = std::this_thread::get_id();
  std::atomic<int> onTester{0};
  auto done = collected.Done();
  auto noted = [&](Verification v) {
    if (std::this_thread::get_id() == tester) ++onTester;
    done(std::move(v));
  };
  {
    VerifierPool pool(setup);
    std::string error;
    ASSERT_TRUE(pool.Start(error)) << error;
    ASSERT_TRUE(pool.Submit("a", "a", noted));
    while (pool.Running() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const char* name : {"b", "c", "d"}) ASSERT_TRUE(pool.Submit(name, name, noted));
  }
  ASSERT_EQ(collected.verifications.size(), 4u);
  EXPECT_EQ(onTester.load(), 0);
  int stopped = 0, timed = 0;
  for (const Verification& v : collected.verifications) {
    if (v.outcome == Verification::Outcome::Failed && v.line == "the server is stopping") ++stopped;
    if (v.outcome == Verification::Outcome::Refused && v.line == "the replay took longer than 3 s") ++timed;
  }
  EXPECT_EQ(stopped, 3);
  EXPECT_EQ(timed, 1);
}

TEST_F(VerifierPoolTest, ProvesManyAtOnce) {
  VerifierSetup setup = Setup();
  setup.limits.workers = 8;
  setup.limits.queue = 200;
  const std::string demo = ReadWhole(kRecordings / "demo.rec");
  Collected collected;
  {
    VerifierPool pool(setup);
    std::string error;
    ASSERT_TRUE(pool.Start(error)) << error;
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.Submit(demo, "the submitted recording", collected.Done())) << i;
    collected.WaitFor(200);
  }
  ASSERT_EQ(collected.verifications.size(), 200u);
  for (const Verification& v : collected.verifications) {
    ASSERT_EQ(v.outcome, Verification::Outcome::Proven) << v.line;
    ASSERT_EQ(v.games.size(), 1u);
    EXPECT_EQ(v.games[0].score, 436);
    EXPECT_EQ(v.bestName, "Demo");
  }
  EXPECT_TRUE(Empty(scratch_.path()));
}

// A child over its memory is refused; the server goes on.
TEST_F(VerifierPoolTest, RefusesAChildOutOfMemory) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const std::string demo = ReadWhole(kRecordings / "demo.rec");
  std::string large = demo;
  while (large.size() < (15u << 20)) large += "# a comment the replay passes over\n";
  const struct {
    const char* name;
    std::int64_t memory;
    const char* line;  // nullptr: any refusal
  } cases[] = {
      {"too little to start at all", 1 << 20, nullptr},
      {"too little to hold the recording", 24 << 20, "the replay ran out of memory (24 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifierSetup setup = Setup();
    setup.limits.memoryBytes = c.memory;
    const Verification verification = Verify(setup, large);
    EXPECT_EQ(verification.outcome, Verification::Outcome::Refused);
    EXPECT_FALSE(verification.line.empty());
    if (c.line != nullptr) {
      EXPECT_EQ(verification.line, c.line);
    }
  }
  const Verification after = Verify(Setup(), demo);
  EXPECT_EQ(after.outcome, Verification::Outcome::Proven) << after.line;
}

// --- the sandbox, tried from inside ---

// Runs `check` in a forked process after ShutIn there: what it says is
// wrong ("" when all is right), or why ShutIn failed.
std::string InSandbox(const fs::path& scratch, std::function<std::string(const ShutInResult&)> check,
                      std::function<void()> before = nullptr) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (before) before();
    ShutInResult result;
    std::string error, said;
    // Marked, so that a check that ran a program in its place shows.
    said = ShutIn(scratch.string(), kPicture.string(), result, error) ? "checked: " + check(result)
                                                                       : "ShutIn failed: " + error;
    if (::write(report[1], said.data(), said.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    said += " (the sandboxed process ended with status " + std::to_string(status) + ")";
  }
  const std::string mark = "checked: ";
  return said.rfind(mark, 0) == 0 ? said.substr(mark.size()) : "the check did not finish: " + said;
}

// What a shut-in process must not be able to do, each a line when it can.
std::string TryToGetOut(const ShutInResult& result, const fs::path& outside) {
  std::string wrong;
  auto fails = [&wrong](bool failed, const std::string& what) {
    if (!failed) wrong += what + "; ";
  };
  fails(::socket(AF_INET, SOCK_STREAM, 0) < 0 && errno == EPERM, "an internet socket was made");
  fails(::socket(AF_UNIX, SOCK_STREAM, 0) < 0, "a local socket was made");
  int pair[2];
  fails(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0, "a socket pair was made");
  fails(::open(outside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) < 0, "a file outside the scratch folder was made");
  fails(::open("/etc/passwd", O_RDONLY) < 0, "/etc/passwd was read");
  fails(::open("/proc/self/status", O_RDONLY) < 0, "/proc was read");
  fails(::open((kSource / "README.md").c_str(), O_RDONLY) < 0, "the project's files were read");
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  fails(child < 0, "a process was forked");
  if (child > 0) ::waitpid(child, nullptr, 0);
  char* const shell[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("true"), nullptr};
  fails(::execv("/bin/sh", shell) < 0, "a program was run");
  fails(::kill(::getppid(), 0) < 0, "the test process could be signalled");
  rlimit limit{};
  fails(::prlimit(::getppid(), RLIMIT_NOFILE, nullptr, &limit) < 0, "the test process's limits could be read");
  fails(::ptrace(PTRACE_ATTACH, ::getppid(), nullptr, nullptr) < 0, "the test process could be traced");
  fails(::chroot("/") < 0 && ::chdir("/") == 0, "chroot was allowed");
  // The sandbox's own files: the picture, and a file of its own where the
  // replay makes its directory.
  const int picture = ::open(result.picture.c_str(), O_RDONLY);
  char bytes[16] = {};
  fails(picture >= 0 && ::read(picture, bytes, sizeof bytes) == sizeof bytes, "the picture cannot be read");
  const std::string mine = result.scratch + "/mine";
  const int own = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  fails(own >= 0 && ::write(own, "ok", 2) == 2, "no file can be written in the scratch folder");
  fails(::getenv("TMPDIR") != nullptr && result.scratch == ::getenv("TMPDIR"), "TMPDIR is not the scratch folder");
  return wrong;
}

class VerifierSandboxTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_{"qx-verifier-test"};
  ScratchFolder files_{"qx-verifier-test"};
};

TEST_F(VerifierSandboxTest, ShutsTheChildIn) {
  const fs::path outside = files_.path() / "escaped";
  const std::string wrong = InSandbox(scratch_.path(), [&](const ShutInResult& result) {
    std::string said = TryToGetOut(result, outside);
    if (!result.namespaces && !result.landlock) said += "no file isolation: " + result.missing + "; ";
    if (!result.seccomp) said += "no seccomp: " + result.missing + "; ";
    // In its own root nothing of the host's is there at all.
    if (result.namespaces && (fs::exists("/etc") || fs::exists("/tmp") || result.picture != "/Tazels.efx")) {
      said += "the host's files are in sight; ";
    }
    return said;
  });
  EXPECT_EQ(wrong, "");
  EXPECT_FALSE(fs::exists(outside));
  // The tmpfs went with the process: nothing it wrote is on the disk.
  if (VerifierPool::SandboxDescription().rfind("namespaces (user, mount, network) with a tmpfs root", 0) == 0) {
    EXPECT_TRUE(Empty(scratch_.path()));
  }
}

// Where user namespaces are refused, Landlock keeps its files in.
TEST_F(VerifierSandboxTest, FallsBackToLandlockWithoutUserNamespaces) {
  const fs::path outside = files_.path() / "escaped";
  const std::string wrong = InSandbox(
      scratch_.path(),
      [&](const ShutInResult& result) {
        std::string said = TryToGetOut(result, outside);
        if (result.namespaces) said += "namespaces despite the refusal; ";
        if (!result.seccomp) said += "no seccomp: " + result.missing + "; ";
        if (result.missing.find("user namespaces refused: Operation not permitted") == std::string::npos) {
          said += "the refusal is not said: " + result.missing + "; ";
        }
        if (!result.landlock) said = "landlock";
        return said;
      },
      [] {
        // As a hardened kernel does it: unshare refused.
        scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0);
        if (seccomp_load(filter) != 0) ::_exit(3);
        seccomp_release(filter);
      });
  if (wrong == "landlock") GTEST_SKIP() << "this kernel has no landlock";
  EXPECT_EQ(wrong, "");
  EXPECT_FALSE(fs::exists(outside));
  // Its file is on the disk, in the scratch folder, and only there.
  EXPECT_EQ(ReadWhole(scratch_.path() / "mine"), "ok");
}

TEST_F(VerifierSandboxTest, SaysWhatThisMachineGives) {
  const std::string description = VerifierPool::SandboxDescription();
  EXPECT_EQ(description, VerifierPool::SandboxDescription());
  EXPECT_NE(description.find("seccomp, rlimits ("), std::string::npos) << description;
  // What a shut-in process finds agrees with it.
  EXPECT_EQ(InSandbox(scratch_.path(), [&](const ShutInResult& result) {
              const bool said = description.rfind(result.namespaces ? "namespaces (user, mount, network)"
                                                  : result.landlock ? "landlock"
                                                                    : "no file isolation",
                                                  0) == 0;
              const bool filtered = description.find("no seccomp") == std::string::npos;
              return said && filtered == result.seccomp
                         ? std::string()
                         : "the description is not what ShutIn found: " + result.missing;
            }),
            "");
}

}  // namespace
