// Recordings changed to claim more than they played: the board refuses
// each, or ranks it at what `quandelmorix --verify` says it scored, with
// --verify's own line when it refuses; never at the claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/end_to_end/board/board_fixture.h"

namespace board_test {
namespace {

using BoardForgeryEndToEnd = BoardTest;

constexpr double kClaimed = 99999;

// The demo's recording as the current version writes it: its starting
// files in its first lines (`best` the best-score file's bytes; empty:
// none) and the installed title picture.
std::string DemoVersion2(const std::string& best) {
  const std::string demo = KeptBytes("demo.rec");
  const std::string picture = ReadFile(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx");
  return "quandelmorix recording 2\nbest-score " + (best.empty() ? std::string("none") : HexOfBytes(best)) + "\npicture " +
         std::to_string(picture.size()) + " " + Sha256Hex(picture) + "\n" + demo.substr(demo.find('\n') + 1);
}

// Each line of `text` that matches `pattern` replaced by `make(line)`.
template <typename Make>
std::string EachLine(const std::string& text, const std::regex& pattern, Make make) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    out += std::regex_match(line, pattern) ? make(line) : line;
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The game's keys (between the difficulty's and the end of play) moved by
// `shift` keyboard reads.
std::string KeysShifted(const std::string& demo, std::int64_t shift) {
  static const std::regex play(R"(key 3626[0-9][0-9] [ad])");
  return EachLine(demo, play, [shift](const std::string& line) {
    const std::size_t space = line.find(' ', 4);
    return "key " + std::to_string(std::stoll(line.substr(4, space - 4)) + shift) + line.substr(space);
  });
}

// More keys in the game: a press of `key` every `every` reads after each
// recorded one.
std::string KeysAdded(const std::string& demo, const std::string& key, int every) {
  static const std::regex play(R"(key 3626[0-9][0-9] [ad])");
  return EachLine(demo, play, [&](const std::string& line) {
    const std::size_t space = line.find(' ', 4);
    const std::int64_t polls = std::stoll(line.substr(4, space - 4));
    return line + "\nkey " + std::to_string(polls + every) + " " + key;
  });
}

struct Forgery {
  const char* what;
  std::string bytes;
  std::string name;  // given with the submission; empty: the recording's own
};

std::vector<Forgery> Forgeries() {
  const std::string demo = KeptBytes("demo.rec");
  const std::string best = KeptBytes("14-best.rec");
  const std::string claimedBest = "Demo            99999    ";
  return {
      {"a comment that claims a score", Replaced(demo, "quit ", "# score 99999\n# {\"score\":99999}\nquit "), ""},
      {"a score line", Replaced(demo, "quit ", "score 99999\nquit "), ""},
      {"a header of a later version", Replaced(demo, "quandelmorix recording 1", "quandelmorix recording 3"), ""},
      {"the keys of the game later", KeysShifted(demo, 3), ""},
      {"the keys of the game earlier", KeysShifted(demo, -40), "Early"},
      {"a press more after each", KeysAdded(demo, "d", 1), "Presser"},
      {"a press of the other way after each", KeysAdded(demo, "a", 2), ""},
      {"more keys after the name", Replaced(demo, "quit ", "key 2300000 enter\nkey 2300001 3\nquit "), ""},
      {"keys after the quit", demo + "key 2400000 space\n", ""},
      {"a later quit", Replaced(demo, "quit 2347715 299", "quit 99999999 299"), ""},
      {"a name of digits", Replaced(Replaced(demo, "2297708 D\n", "2297708 9\n"), "2297708 e\n", "2297708 9\n"), ""},
      {"the play cut short", demo.substr(0, demo.find("key 362702")), "Short"},
      {"the last play line cut", demo.substr(0, demo.find("key 2153147") + 7), ""},
      {"a best-score file claiming more", DemoVersion2(claimedBest), ""},
      {"a best-score file claiming more, named", DemoVersion2(claimedBest), "Named"},
      {"a best-score file of another's", DemoVersion2("Cheat           99999    "), ""},
      {"a best-score file that is not one", DemoVersion2(std::string(25, '9')), ""},
      {"a best-score file claiming less", DemoVersion2("Demo            1        "), ""},
      {"the corpus's 1644 with a faster clock", Replaced(best, "clock 58148.43", "clock 58148.99"), ""},
      {"the corpus's 1644 with its keys doubled",
       EachLine(best, std::regex(R"(key 10[0-9]+ [a-z0-9]+)"), [](const std::string& line) { return line + "\n" + line; }),
       ""},
  };
}

TEST_P(BoardForgeryEndToEnd, AChangedRecordingRanksAtWhatItProves) {
  BoardProcess& board = StartBoard();
  ASSERT_TRUE(started_);
  auto client = board.Client();
  const std::vector<Forgery> forgeries = Forgeries();
  std::vector<std::string> bytes;
  for (const Forgery& forgery : forgeries) bytes.push_back(forgery.bytes);
  const std::vector<Verified> verified = VerifyAll(bytes);

  ExpectedBoard expected;
  int refused = 0, proven = 0;
  for (std::size_t i = 0; i < forgeries.size(); ++i) {
    const Forgery& forgery = forgeries[i];
    SCOPED_TRACE(forgery.what);
    const HttpAnswer answer = client->Submit(forgery.bytes, forgery.name);
    if (!verified[i].proven) {
      ++refused;
      EXPECT_EQ(answer.status, 422) << answer.Describe();
      // --verify's own line, the recording named as the board names it.
      EXPECT_EQ(answer.ErrorLine(), Replaced(verified[i].refusal, "FILE", "the submitted recording")) << answer.Describe();
      continue;
    }
    ++proven;
    const bool stored = expected.Add(forgery.bytes, verified[i], forgery.name);
    EXPECT_EQ(answer.status, stored ? 201 : 200) << answer.Describe();
    if (!stored) continue;  // the run stored before, with its names
    EXPECT_EQ(CompareGames(answer.Json(), verified[i], forgery.name), "");
    for (const auto& game : FieldOf(answer, "games")) EXPECT_LT(game.value("score", 0.0), kClaimed) << game.dump();
  }
  // Both kinds are among them, or the table shows nothing.
  EXPECT_GE(refused, 3);
  EXPECT_GE(proven, 8);

  for (int difficulty = 3; difficulty <= 5; ++difficulty) {
    const HttpAnswer shown = client->Get("/api/v1/boards/" + std::to_string(difficulty) + "?limit=100");
    ASSERT_EQ(shown.status, 200) << shown.Describe();
    EXPECT_EQ(CompareBoard(shown.Json(), expected.Rows(difficulty)), "") << difficulty;
    for (const auto& row : FieldOf(shown, "rows")) {
      EXPECT_LT(row.value("score", 0.0), kClaimed) << row.dump();
      EXPECT_NE(row.value("name", ""), "Cheat") << row.dump();
    }
  }
}

QX_ON_BOTH_DATABASES(BoardForgeryEndToEnd);

}  // namespace
}  // namespace board_test
