// The game over: a game played to its loss by the real binary, with the
// banners, the new best player's name and the record it leaves; then the
// sequence in-process for its timing and for scores too wide to keep.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/game_over.h"
#include "game/game_state.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/screen_image.h"
#include "scores/best_score_file.h"
#include "tests/support/binary_run.h"
#include "tests/support/test_host.h"

namespace {

using namespace binary_run;

const char* const kFile = "TazelDat.tzl";
const std::string kMark = Cp437ToUtf8(0x10);

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

bool StartsCell(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// `count` cells of a text-screen row from `column` (a cell is one character
// of UTF-8, of one or more bytes).
std::string Cells(const std::string& row, int column, int count) {
  std::string out;
  int cell = 0;
  for (char byte : row) {
    if (StartsCell(byte)) ++cell;
    if (cell >= column && cell < column + count) out += byte;
  }
  return out;
}

// A row of the 40-column screen holding `text` from column 1.
std::string Row(const std::string& text) {
  return text + Blanks(40 - static_cast<std::size_t>(std::count_if(text.begin(), text.end(), StartsCell)));
}

// The rows 5 to 11 the sequence leaves for a score shown as `scoreText`;
// the four lines of a new best only when one was set.
std::vector<std::string> Screen(const std::string& scoreText, const std::vector<std::string>& newBestLines) {
  std::vector<std::string> rows(25, Row(""));
  rows[4] = Row(Repeat(kMark, 9) + "Game Over!");
  rows[5] = Row(Repeat(kMark, 11) + "Final Score");
  rows[6] = Row(Repeat(kMark, 13) + scoreText);
  for (std::size_t i = 0; i < newBestLines.size(); ++i) rows[7 + i] = Row(newBestLines[i]);
  return rows;
}

// --- The real binary ---------------------------------------------------------

// With this clock no slab comes under the ball's column: on difficulty 3 it
// falls from y = 10 onto the floor line, 109 falling frames of 4 points,
// and the game is lost about 7.5 s into the run; the tune is over by 8.2 s.
std::string Script(bool cheat, bool newBest) {
  std::string s =
      "clock 12:00:36.00\n"
      "wait 0.5\nkey space\n"  // the title
      "wait 3\nkey 1\n"        // the menu
      "wait 1\nkey 3\n";       // difficulty 3
  // After the ball has passed row 6, so that it does not land on the message.
  s += cheat ? "wait 2\nkey K\nwait 3\n" : "wait 5\n";
  s += "text over.txt\nshot over.png\nkey space\nwait 1\n";
  if (newBest) s += "type Bobx\nkey backspace\nkey enter\nwait 1\n";
  // The last key ends the program, so the wait after it is left over.
  return s + "text end.txt\nshot end.png\nkey space\nwait 1\n";
}

TEST(GameOverBinary, AGameLostOnTheFloorLineEndsWithTheRecordStored) {
  const std::string bob = "Bob" + Blanks(12) + " 436" + Blanks(6);
  const std::string ann435 = "Ann" + Blanks(12) + " 435" + Blanks(6);
  const std::string ann436 = "Ann" + Blanks(12) + " 436" + Blanks(6);
  const std::string foreign = "#!/bin/sh\necho hello, world\nexit 0\n";
  struct Case {
    const char* what;
    bool cheat;
    std::optional<std::string> before;
    bool newBest;
    std::string after;
  } cases[] = {
      {"no file", false, std::nullopt, true, bob},
      {"an empty file", false, "", true, bob},
      {"an equal score", false, ann436, false, ann436},
      {"a lower score in a longer file", false, ann435 + "tail!", true, bob + "tail!"},
      {"a foreign file", false, foreign, true, bob + foreign.substr(25)},
      {"after the cheat message", true, std::nullopt, true, bob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    InstallTitle(dir);
    if (c.before) WriteWhole(dir.run() / kFile, *c.before);
    RunResult run = RunScript(dir, Script(c.cheat, c.newBest), "--end-text final.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errLines, std::vector<std::string>{"quandelmorix: 1 script command was left when the program ended"});

    // The loss marked over the field, in the colour of the texts.
    const int colour = c.cheat ? 6 : 15;
    std::vector<std::string> over = Lines(ReadWhole(dir.run() / "over.txt"));
    ASSERT_EQ(over.size(), 25u);
    EXPECT_EQ(Cells(over[9], 15, 6), "OH NO!");
    EXPECT_EQ(Cells(over[3], 35, 4), " 436");
    EXPECT_EQ(ReadPng(dir.run() / "over.png").Cell(10, 15), (std::set<int>{0, colour}));

    std::vector<std::string> newBestLines;
    if (c.newBest) {
      newBestLines = {"You have gotten a high score!", "Please enter your name!", "Bob", "Congratulations!"};
    }
    EXPECT_EQ(Lines(ReadWhole(dir.run() / "end.txt")), Screen(" 436", newBestLines));
    Png end = ReadPng(dir.run() / "end.png");
    for (int row = 5; row <= 7; ++row) EXPECT_EQ(end.Cell(row, 1), (std::set<int>{0, colour}));
    if (c.newBest) {
      EXPECT_EQ(end.Cell(8, 1), (std::set<int>{0, colour}));
      EXPECT_EQ(end.Cell(9, 1), (std::set<int>{0, colour}));
      // The line editor leaves its own colour behind.
      EXPECT_EQ(end.Cell(10, 1), (std::set<int>{0, 15}));
      EXPECT_EQ(end.Cell(11, 1), (std::set<int>{0, 15}));
    }

    EXPECT_EQ(ReadWhole(dir.run() / kFile), c.after);
    EXPECT_EQ(Lines(ReadWhole(dir.run() / "final.txt")), std::vector<std::string>(25, Row("")));
  }
}

// The record one run stores is the one the next run's best player shows:
// name, blanks to column 15, the score's text from column 16.
TEST(GameOverBinary, TheNextRunShowsTheStoredRecordAsTheBestPlayer) {
  TempDir dir;
  InstallTitle(dir);
  ASSERT_EQ(RunScript(dir, Script(false, true)).status, 0);
  RunResult run = RunScript(dir, "wait 0.5\nkey space\nwait 3\nkey 3\nwait 1\ntext best.txt\n");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> rows = Lines(ReadWhole(dir.run() / "best.txt"));
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[2], Row(""));
  // Bytes 26 and 27 of the 25-byte file read as NUL, shown blank.
  EXPECT_EQ(rows[3], Row("Bob" + Blanks(12) + " 436"));
  EXPECT_EQ(ReadWhole(dir.run() / kFile), "Bob" + Blanks(12) + " 436" + Blanks(6));
}

// --- The record write when the system does not take it all ----------------

// The game of Script(false, true), scoring 436 over anything lower, with no
// screen written but the one under the last key's answer: the
// congratulation or the fatal report.
std::string NewBestScript(const std::string& textPath) {
  std::string s =
      "clock 12:00:36.00\nwait 0.5\nkey space\nwait 3\nkey 1\nwait 1\nkey 3\nwait 5\n"
      "key space\nwait 1\ntype Bobx\nkey backspace\nkey enter\nwait 1\ntext ";
  s += textPath;
  return s + "\nkey space\nwait 1\n";
}

struct ChildOutcome {
  bool exited = false;  // by exiting, not killed by a signal
  int status = -1;      // the exit status, or the signal's number
  std::string out;      // standard output and error: pipes, which no
  std::string err;      // file size limit binds
};

struct ChildSetting {
  std::optional<rlim_t> fileSizeLimit;
  // Root passes every permission check; the program then runs as nobody.
  bool ordinaryUser = false;
};

std::string ReadToEnd(int handle) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(handle, chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// Runs the binary on the script s.txt in dir.run(), as `setting` says.
ChildOutcome RunChild(const TempDir& dir, const ChildSetting& setting) {
  const std::string runDirectory = dir.run().string();
  const char* const argv[] = {QX_BINARY, "--headless", "--script", "s.txt", nullptr};
  int out[2], err[2];
  ChildOutcome outcome;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipes";
    return outcome;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 || ::chdir(runDirectory.c_str()) != 0) ::_exit(126);
    // Whatever the test runner chose, the program must see to SIGXFSZ itself.
    ::signal(SIGXFSZ, SIG_DFL);
    if (setting.fileSizeLimit) {
      const rlimit limit{*setting.fileSizeLimit, *setting.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (setting.ordinaryUser && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outcome.out = ReadToEnd(out[0]);
  outcome.err = ReadToEnd(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int raw = 0;
  if (child < 0 || ::waitpid(child, &raw, 0) != child) {
    ADD_FAILURE() << "the binary could not be run";
    return outcome;
  }
  outcome.exited = WIFEXITED(raw);
  outcome.status = outcome.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  return outcome;
}

// How the program said the record went: "Congratulations!", the fatal
// report's message, or "" when it said neither.
std::string Outcome(const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    if (row == Row("Congratulations!")) return "Congratulations!";
    const std::size_t report = row.find(" in module QUANDEL at address");
    if (report != std::string::npos) return row.substr(0, report);
  }
  return "";
}

// A size limit lets the system take the first bytes of a write and refuse
// the rest (sending SIGXFSZ, which kills by default). Written in place, the
// record would then be the new name beside the old score (10 bytes taken),
// or a score nobody made (18 bytes: " 43" of " 436" before "25" of
// " 1.25"). The file must be the old one or the new one, and the failure
// the report every other full disk gives.
TEST(GameOverBinary, UnderAFileSizeLimitTheRecordIsTheOldOrTheNewOneNeverMixed) {
  const std::string ann = "Ann" + Blanks(12) + " 1.25" + Blanks(5);
  const std::string bob = "Bob" + Blanks(12) + " 436" + Blanks(6);
  struct Case {
    rlim_t limit;
    bool fits;  // the whole new file is within the limit
  } cases[] = {{10, false}, {18, false}, {30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("a file size limit of " + std::to_string(c.limit) + " bytes");
    TempDir dir;
    InstallTitle(dir);
    WriteWhole(dir.run() / kFile, ann);
    // The screen goes to standard output (the runner wants a writable
    // directory, which /dev is to root only).
    fs::create_symlink("/dev/stdout", dir.root() / "screen");
    WriteWhole(dir.run() / "s.txt", NewBestScript((dir.root() / "screen").string()));
    ChildOutcome run = RunChild(dir, {c.limit, false});
    EXPECT_TRUE(run.exited) << "killed by signal " << run.status;
    EXPECT_EQ(run.status, c.fits ? 0 : 1);
    EXPECT_EQ(ReadWhole(dir.run() / kFile), c.fits ? bob : ann);
    EXPECT_EQ(Outcome(Lines(run.out)), c.fits ? "Congratulations!" : "Disk full");
    EXPECT_EQ(FilesIn(dir.run()), (std::set<std::string>{"TazelDat.tzl", "Tazels.efx", "s.txt"}));
  }
}

// The record is written to the file the name leads to, with the bytes from
// 26 on: through a symbolic link (which stays a link), into a file with a
// second name (both names go on naming it), and into a directory the
// program may not write in, where it can only write in place. Nothing is
// left beside the file.
TEST(GameOverBinary, TheRecordReachesTheFileTheNameLeadsTo) {
  const std::string tail = "and the rest";
  const std::string ann = "Ann" + Blanks(12) + " 435" + Blanks(6) + tail;
  const std::string bob = "Bob" + Blanks(12) + " 436" + Blanks(6) + tail;
  const std::set<std::string> runFiles = {"TazelDat.tzl", "Tazels.efx", "s.txt"};
  enum class Kind { Link, SecondName, ShutDirectory };
  for (Kind kind : {Kind::Link, Kind::SecondName, Kind::ShutDirectory}) {
    SCOPED_TRACE(kind == Kind::Link         ? "a symbolic link"
                 : kind == Kind::SecondName ? "a second name"
                                            : "a shut directory");
    TempDir dir;
    InstallTitle(dir);
    const fs::path store = dir.root() / "store";
    fs::create_directory(store);
    ChildSetting setting;
    switch (kind) {
      case Kind::Link:
        WriteWhole(store / "best", ann);
        fs::create_symlink("../store/best", dir.run() / kFile);
        break;
      case Kind::SecondName:
        WriteWhole(dir.run() / kFile, ann);
        fs::create_hard_link(dir.run() / kFile, store / "best");
        break;
      case Kind::ShutDirectory:
        if (!NobodyCanRunTheBinary()) {
          std::printf("skipped the shut directory: nobody cannot reach the binary here\n");
          continue;
        }
        WriteWhole(dir.run() / kFile, ann);
        setting.ordinaryUser = true;
        fs::permissions(dir.run() / kFile, fs::perms(0666));
        fs::permissions(dir.root(), fs::perms(0777));  // for the screen text
        break;
    }
    // The screen goes beside the run directory, which may then shut.
    WriteWhole(dir.run() / "s.txt", NewBestScript((dir.root() / "end.txt").string()));
    if (kind == Kind::ShutDirectory) fs::permissions(dir.run(), fs::perms(0555));
    ChildOutcome run = RunChild(dir, setting);
    fs::permissions(dir.run(), fs::perms(0755));
    EXPECT_TRUE(run.exited) << "killed by signal " << run.status;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Outcome(Lines(ReadWhole(dir.root() / "end.txt"))), "Congratulations!");
    EXPECT_EQ(ReadWhole(dir.run() / kFile), bob);
    EXPECT_EQ(FilesIn(dir.run()), runFiles);
    switch (kind) {
      case Kind::Link:
        EXPECT_TRUE(fs::is_symlink(dir.run() / kFile));
        EXPECT_EQ(fs::read_symlink(dir.run() / kFile), "../store/best");
        EXPECT_EQ(FilesIn(store), std::set<std::string>{"best"});
        break;
      case Kind::SecondName:
        EXPECT_EQ(ReadWhole(store / "best"), bob);
        EXPECT_TRUE(fs::equivalent(store / "best", dir.run() / kFile));
        EXPECT_EQ(fs::hard_link_count(store / "best"), 2u);
        break;
      case Kind::ShutDirectory:
        EXPECT_EQ(fs::status(dir.run() / kFile).permissions(), fs::perms(0666));
        break;
    }
  }
}

// --- In-process, in virtual time ---------------------------------------------

constexpr Ticks kPeriod = kTicksPerPeriod;
constexpr Ticks kSecond = kTicksPerSecond;
// Six notes of a 57-period tone and a 7-period silence each; a rest queued
// once the tune has returned starts after its last silence.
constexpr Ticks kTuneEnd = 6 * 64 * kPeriod;

// The screen and the best-score file as they stood at chosen moments (taken
// at the program's first wait or keyboard poll at or after each).
class ShotHost : public TestHost {
 public:
  struct Shot {
    DisplayState screen;
    std::string file;
    std::vector<std::string> Rows() const { return Lines(ScreenText(screen)); }
  };
  std::vector<Ticks> moments;  // ascending
  std::vector<Shot> shots;
  std::filesystem::path file;

  void WaitUntil(Ticks moment, KeySink& typeAhead) override {
    TakeDue(std::max(moment, now));
    TestHost::WaitUntil(moment, typeAhead);
  }
  void KeyboardEmpty(KeySink& typeAhead) override {
    TakeDue(now);
    TestHost::KeyboardEmpty(typeAhead);
  }

 private:
  void TakeDue(Ticks until) {
    while (shots.size() < moments.size() && moments[shots.size()] <= until) shots.push_back({display, ReadWhole(file)});
  }
};

class GameOverTest : public FilesDirectoryTest {
 protected:
  std::unique_ptr<ShotHost> run;

  // A fresh program in the graphics mode, with the best-score file holding
  // `bytes` (or no file); the sequence itself starts with Play().
  ShotHost& Start(float finalScore, const std::optional<std::string>& bytes) {
    run = std::make_unique<ShotHost>();
    run->file = dir / kFile;
    SetHost(run.get());
    ResetPlatform();
    ResetGameState();
    std::filesystem::remove(dir / kFile);
    if (bytes) Make(kFile, *bytes);
    SetScreenMode(13);
    score = finalScore;
    return *run;
  }
  void Play() { EXPECT_PROGRAM_EXIT(GameOver(), 0); }
  void TearDown() override {
    FilesDirectoryTest::TearDown();
    ResetGameState();
  }
};

TEST_F(GameOverTest, TheTunePlaysFirstAndTheKeyThatEndsItIsUsedUp) {
  const int notes[] = {415, 392, 370, 311, 294, 277};
  struct Case {
    const char* what;
    std::optional<Ticks> keyAt;  // none: waiting before the sequence starts
    Ticks firstRest;
  } cases[] = {
      {"a key waiting", std::nullopt, kTuneEnd},
      {"a key during the tune", 100 * kPeriod, kTuneEnd},
      {"a key after the tune", 1000 * kPeriod, 1000 * kPeriod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A score of 0 never beats the empty file: no name is asked.
    ShotHost& h = Start(0, std::nullopt);
    if (c.keyAt) {
      h.KeyAt(*c.keyAt, " ");
    } else {
      PushKey(" ");
    }
    h.KeyAt(3 * kSecond, " ");
    h.moments = {200 * kPeriod};
    Play();

    ASSERT_GE(h.queued.size(), 13u);
    for (int i = 0; i < 6; ++i) {
      const auto& [toneStart, tone] = h.queued[static_cast<std::size_t>(2 * i)];
      const auto& [silenceStart, silence] = h.queued[static_cast<std::size_t>(2 * i + 1)];
      EXPECT_EQ(toneStart, 64 * i * kPeriod) << "note " << i;
      EXPECT_EQ(tone.frequency, notes[i]);
      EXPECT_EQ(tone.periods, 57);
      EXPECT_EQ(silenceStart, (64 * i + 57) * kPeriod);
      EXPECT_EQ(silence.frequency, 0);
      EXPECT_EQ(silence.periods, 7);
    }
    // The first banner's rest: the screen was cleared as soon as both the
    // tune and the key were there.
    const auto& [restStart, rest] = h.queued[12];
    EXPECT_EQ(rest.frequency, 0);
    EXPECT_GE(restStart, c.firstRest);
    EXPECT_LT(restStart, c.firstRest + kPeriod);

    ASSERT_EQ(h.shots.size(), 1u);
    EXPECT_EQ(Cells(h.shots[0].Rows()[9], 15, 6), "OH NO!");  // the tune plays over the loss
    // The last key is the one at 3 s, not the one the tune's wait took.
    EXPECT_GE(h.now, 3 * kSecond);
    EXPECT_EQ(Contents(kFile), "");
  }
}

TEST_F(GameOverTest, TheLongRestShowsAfterTheFirstFinalScore) {
  const std::string stored = "Ann" + Blanks(12) + " 99999" + Blanks(4);
  ShotHost& h = Start(1234, stored);
  PushKey(" ");
  h.KeyAt(2 * kSecond, " ");
  // The rests of the banners follow the tune back to back: nine of Pause(0.2),
  // Pause(4), then 11 + 13 of Pause(0.2). The long one runs from 438 periods.
  h.moments = {504 * kPeriod, 3 * kSecond / 2};
  Play();

  std::vector<int> lengths;
  Ticks expectedStart = kTuneEnd;
  for (std::size_t i = 12; i < h.queued.size(); ++i) {
    const auto& [start, item] = h.queued[i];
    EXPECT_EQ(item.frequency, 0);
    EXPECT_EQ(start, expectedStart) << "rest " << i - 12;
    expectedStart = start + item.periods * kPeriod;
    lengths.push_back(item.periods);
  }
  std::vector<int> expected(9, 6);
  expected.push_back(132);
  expected.insert(expected.end(), 24, 6);
  EXPECT_EQ(lengths, expected);

  ASSERT_EQ(h.shots.size(), 2u);
  std::vector<std::string> during = Screen("", {});
  during[5] = Row(kMark + "Final Score");
  during[6] = Row("");
  EXPECT_EQ(h.shots[0].Rows(), during);
  EXPECT_EQ(h.shots[1].Rows(), Screen(" 1234", {}));
  EXPECT_EQ(Contents(kFile), stored);
}

TEST_F(GameOverTest, TheRecordIsOnTheDiskBeforeTheLastKeyOrNotWrittenAtAll) {
  const std::string before = "Ann" + Blanks(12) + " 435" + Blanks(6) + "tail";
  struct Case {
    float score;
    const char* scoreText;
    std::string file;  // at the last key and after the end
    std::string said;
  } cases[] = {
      {1234, " 1234", "Zed" + Blanks(12) + " 1234" + Blanks(5) + "tail", "Congratulations!"},
      {12300000, " 1.23E+07", "Zed" + Blanks(12) + " 1.23E+07 tail", "Congratulations!"},
      {12340000, " 1.234E+07", before, kScoreTooLongMessage},
      {12345678, " 1.234568E+07", before, kScoreTooLongMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scoreText);
    ShotHost& h = Start(c.score, before);
    PushKey(" ");
    Ticks at = 3 * kSecond / 2;
    for (const char* key : {"Z", "e", "d", "\r"}) h.KeyAt(at += kSecond / 100, key);
    h.KeyAt(5 * kSecond / 2, " ");
    h.moments = {2 * kSecond};
    Play();

    ASSERT_EQ(h.shots.size(), 1u);
    EXPECT_EQ(h.shots[0].Rows(),
              Screen(c.scoreText, {"You have gotten a high score!", "Please enter your name!", "Zed", c.said}))
       ;
    EXPECT_EQ(h.shots[0].file, c.file);
    EXPECT_EQ(Contents(kFile), c.file);
  }
}

// --- Kept quirks ---------------------------------------------------------------

// A key held as the ball is lost goes on repeating into the type-ahead, as
// the PC's keyboard did: the first repeat ends the wait after the tune, so
// "OH NO!" goes by at once, and the rest are typed into the best player's
// name. Fifteen repeats in the buffer as the tune ends stand for the held
// key; the name takes the fourteen left.
TEST(PlayQuirksBinary, AKeyHeldAsTheBallIsLostFillsTheName) {
  binary_run::TempDir dir;
  binary_run::InstallTitle(dir);
  binary_run::RunResult run = binary_run::RunScript(dir,
                                                    "clock 12:00:36.00\n"
                                                    "wait 0.5\nkey space\nwait 3\nkey 1\nwait 1\nkey 3\n"
                                                    "wait 3.6\ntype ddddddddddddddd\n"
                                                    "wait 2\ntext name.txt\nkey enter\nwait 0.5\nkey space\n");
  EXPECT_EQ(run.status, 0);
  const std::string name(14, 'd');
  std::vector<std::string> rows = binary_run::Lines(binary_run::ReadWhole(dir.run() / "name.txt"));
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[8].substr(0, 23), "Please enter your name!");
  EXPECT_EQ(rows[9].substr(0, 15), name + "_");
  EXPECT_EQ(binary_run::ReadWhole(dir.run() / "TazelDat.tzl").substr(0, 15), name + " ");
}

}  // namespace
