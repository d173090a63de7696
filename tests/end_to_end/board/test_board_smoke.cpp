// The real board as a process on a SQLite file: it says where it listens,
// proves and ranks demo.rec, shows it on its page, and ends cleanly on
// SIGTERM, leaving no scratch folder behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/board/http_client.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, not an error, so a failed check can still
// print a log that was never made. Binary mode keeps the bytes unchanged for the comparison with
// the recording the board sends back.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BoardSmokeTest, ProvesRanksAndShowsDemoThenStopsCleanly) {
  const ScratchFolder folder("qx-board-smoke");
  ASSERT_FALSE(folder.path().empty());
  const fs::path& top = folder.path();
  // The folder given to --scratch has to exist before the board starts; the last test here expects
  // status 2 when it doesn't.
  fs::create_directories(top / "scratch");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string db = (top / "board.db").string();
  const std::string scratch = (top / "scratch").string();
  const std::string log = (top / "log").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child's stdout goes to the pipe, where the parent waits for the address, and its stderr to
  // the log file. If execl fails, _exit ends the child at once, without running the rest of the
  // test a second time.
  if (pid == 0) {
    dup2(out[1], 1);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    execl(QX_BOARD_BINARY, QX_BOARD_BINARY, "--listen", "127.0.0.1:0", "--db", db.c_str(), "--scratch",
          scratch.c_str(), "--workers", "2", static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent holds a write end, the pipe never reports its end. With it closed, a board
  // that dies early makes read return 0 and the loop stops, not waiting out the 30 seconds.
  close(out[1]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The line may arrive in pieces, so they are gathered until a line feed. Each poll waits at most
  // 100 ms, so that the deadline is checked even when nothing comes.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  std::smatch match;
  // Port 0 lets the system choose a free port, so this line is the only source of the real one.
  // The whole output so far must match, not just a part.
  const bool listening = std::regex_match(line, match, std::regex("quandelmorix-board: listening on (http://127\\.0\\.0\\.1:[0-9]+/)\n"));
  if (!listening) {
    // FAIL returns from the test, so the child is killed and reaped first.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "stdout: " << line << "\nlog: " << ReadWhole(log);
  }
  const std::string url = match[1];

  const std::string demo = ReadWhole(fs::path(QX_SOURCE_DIR) / "tests/data/recordings/demo.rec");
  const http_client::Reply submitted =
      http_client::Ask("POST", url + "api/v1/submissions?source=test", demo, {"Content-Type: text/plain"});
  EXPECT_EQ(submitted.status, 201) << submitted.body << ReadWhole(log);
  // With exceptions off, a malformed body gives a discarded value, which the is_object check
  // reports with its text.
  const nlohmann::json answer = nlohmann::json::parse(submitted.body, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << submitted.body;
  EXPECT_EQ(answer["games"][0]["score"], 436);
  EXPECT_EQ(answer["games"][0]["name"], "Demo");
  EXPECT_EQ(answer["games"][0]["rank"], 1);

  const http_client::Reply board = http_client::Ask("GET", url + "api/v1/boards/3");
  EXPECT_EQ(board.status, 200);
  const nlohmann::json rows = nlohmann::json::parse(board.body, nullptr, false);
  ASSERT_TRUE(rows.is_object()) << board.body;
  EXPECT_EQ(rows["rows"][0]["name"], "Demo");
  EXPECT_EQ(rows["rows"][0]["score"], 436);
  EXPECT_EQ(rows["rows"][0]["proof"], "proven, untimed");
  // The stored path begins with a slash and url ends with one, so the first character is dropped.
  const http_client::Reply recording = http_client::Ask("GET", url + rows["rows"][0]["recording"].get<std::string>().substr(1));
  EXPECT_EQ(recording.body, demo);
  const http_client::Reply page = http_client::Ask("GET", url + "board");
  EXPECT_NE(page.body.find("<td>Demo</td>"), std::string::npos) << page.body;

  // The read end stays open until the board has ended, so a late write to stdout can't fail on a
  // closed pipe. The scratch folder is checked only after waitpid, when the board's own clean-up
  // is over.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadWhole(log);
  close(out[0]);
  EXPECT_TRUE(fs::is_empty(top / "scratch")) << "the board left its scratch folder";
}

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the board with `arguments` to its end, its output in files of `top`.
Ended RunBoard(const fs::path& top, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {QX_BOARD_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of words, which must not change or go away before execv.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = (top / "out").string(), err = (top / "err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // O_TRUNC empties the files of the previous run, as several runs share one folder.
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Ended ended;
  int status = 0;
  // There is no deadline here, so the arguments must be ones that make the board end by itself.
  waitpid(pid, &status, 0);
  // An end by signal becomes 128 plus its number, so SIGKILL, 9, gives 137 and can't pass for the
  // expected 0 or 2.
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.out = ReadWhole(out);
  ended.err = ReadWhole(err);
  return ended;
}

TEST(BoardSmokeTest, HelpVersionAndWhatCannotStartInOneLine) {
  const ScratchFolder folder("qx-board-starts");
  ASSERT_FALSE(folder.path().empty());
  const fs::path& top = folder.path();
  Ended version = RunBoard(top, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quandelmorix-board 0.1.0\n");
  Ended help = RunBoard(top, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quandelmorix-board --listen ADDRESS:PORT", 0), 0u) << help.out;
  const std::string db = (top / "board.db").string();
  struct Case {
    std::vector<std::string> arguments;
    const char* errHolds;
  };
  // Each case pairs arguments that can't start a board with a piece of text its error must hold,
  // either the complaint or the path at fault.
  const Case cases[] = {
      {{"--db", db, "--workers", "many"}, "--workers takes a whole number"},
      {{"--listen", "127.0.0.1:0"}, "--db is needed"},
      {{"--db", (top / "no/such/folder/board.db").string(), "--listen", "127.0.0.1:0"}, "board.db"},
      {{"--db", db, "--listen", "127.0.0.1:0", "--picture", (top / "none.efx").string()}, "none.efx"},
      {{"--db", db, "--listen", "127.0.0.1:0", "--site", (top / "no-site").string()}, "no-site"},
      {{"--db", db, "--listen", "127.0.0.1:0", "--scratch", (top / "no-scratch").string()}, "no-scratch"},
  };
  for (const Case& c : cases) {
    const Ended ended = RunBoard(top, c.arguments);
    EXPECT_EQ(ended.status, 2) << c.errHolds << ": " << ended.err;
    EXPECT_TRUE(ended.out.empty()) << ended.out;
    EXPECT_NE(ended.err.find(c.errHolds), std::string::npos) << ended.err;
    // Exactly one line feed means one line of error, with no usage text after it.
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
  }
}

}  // namespace
