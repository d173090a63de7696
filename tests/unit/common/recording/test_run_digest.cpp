// A run's digest names what the replay runs on, not how the file spells it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/common/recording/replay.h"

namespace {

// The first line is 25 characters long with its newline, and the substr(25) in the first test cuts
// it off by that count, so a change to its length must be made there too.
const char* const kRun =
    "quandelmorix recording 2\n"
    "best-score none\n"
    "picture none\n"
    "key 100000 space\n"
    "clock 43201.00\n"
    "key 200001 3\n"
    "quit 300000 40 50\n";

// EXPECT_TRUE and not ASSERT_TRUE, since gtest's ASSERT macros need a function that returns void.
// A text that fails to parse is reported with its error, and the digest is still returned and
// compared.
std::string Digest(const std::string& text) {
  Replay replay;
  std::string error;
  EXPECT_TRUE(replay.Parse(text, "r.rec", error)) << error << "\n" << text;
  return replay.RunDigest();
}

TEST(RunDigestTest, TheSameRunSpelledOtherwiseHasTheSameDigest) {
  const std::string digest = Digest(kRun);
  // 32 bytes at two hex digits each, the length of a SHA-256.
  EXPECT_EQ(digest.size(), 64u);
  // In turn: a comment after the first line, blank lines and a comment at the end, CRLF line ends,
  // extra spaces and a tab, and a clock line moved ahead of the first key. The values stay those
  // of kRun.
  const std::vector<std::string> spellings = {
      "quandelmorix recording 2\n# made by hand\n" + std::string(kRun).substr(25),
      std::string(kRun) + "\n\n# the end\n",
      "quandelmorix recording 2\r\nbest-score none\r\npicture none\r\nkey 100000 space\r\n"
      "clock 43201.00\r\nkey 200001 3\r\nquit 300000 40 50\r\n",
      "quandelmorix recording 2\nbest-score none\npicture none\n  key   100000\tspace  \n"
      "clock 43201.00\nkey 200001 3\nquit 300000 40 50\n",
      // The clocks and the keys are streams of their own: a clock line moved
      // among the keys is read at the same clock reading.
      "quandelmorix recording 2\nbest-score none\npicture none\nclock 43201.00\nkey 100000 space\n"
      "key 200001 3\nquit 300000 40 50\n",
  };
  for (const std::string& text : spellings) EXPECT_EQ(Digest(text), digest) << text;
}

TEST(RunDigestTest, AnyChangeToWhatIsReplayedChangesTheDigest) {
  const std::string digest = Digest(kRun);
  // The texts of version 2 depart from kRun in one thing each, so a failure points at the part the
  // digest leaves out. Numbers move by the smallest step: key 100000 to 100001, clock 43201.00 to
  // 43201.01, quit 50 to 51. One text drops the quit line altogether.
  const std::vector<std::string> others = {
      "quandelmorix recording 2\nbest-score 41\npicture none\nkey 100000 space\nclock 43201.00\n"
      "key 200001 3\nquit 300000 40 50\n",
      "quandelmorix recording 2\nbest-score none\npicture 5 "
      "0000000000000000000000000000000000000000000000000000000000000000\nkey 100000 space\n"
      "clock 43201.00\nkey 200001 3\nquit 300000 40 50\n",
      "quandelmorix recording 2\nbest-score none\npicture none\nkey 100001 space\nclock 43201.00\n"
      "key 200001 3\nquit 300000 40 50\n",
      "quandelmorix recording 2\nbest-score none\npicture none\nkey 100000 space\nclock 43201.01\n"
      "key 200001 3\nquit 300000 40 50\n",
      "quandelmorix recording 2\nbest-score none\npicture none\nkey 100000 space\nclock 43201.00\n"
      "key 200001 4\nquit 300000 40 50\n",
      "quandelmorix recording 2\nbest-score none\npicture none\nkey 100000 space\nclock 43201.00\n"
      "key 200001 3\nquit 300000 40 51\n",
      "quandelmorix recording 2\nbest-score none\npicture none\nkey 100000 space\nclock 43201.00\n"
      "key 200001 3\n",
      // The first version takes its files from the directory: another run.
      "quandelmorix recording 1\nkey 100000 space\nclock 43201.00\nkey 200001 3\nquit 300000 40 50\n",
  };
  for (const std::string& text : others) EXPECT_NE(Digest(text), digest) << text;
}

}  // namespace
