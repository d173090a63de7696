// What a recording proves: the program is deterministic, so replaying a
// recording in virtual time gives the game it is of, and the best-score
// record that game left. Nothing of the player's is read or written but
// what is named to be copied: the replay runs in a scratch directory of its
// own, removed afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/common/run/run.h"
#include "platform/host.h"

// --verify: what a recording proves.
struct VerifyOptions {
  std::string recording;
  bool json = false;
  std::string directory;  // whose best-score file and title picture the replay starts from (copied); empty: none
};

struct GameResult {
  std::string difficulty;  // the key chosen, "1" to "5"
  double score = 0;        // at the loss, or where the recording stopped
  double level = 0;
  Ticks playTicks = 0;  // program time from the game's start to its loss (or the stop)
  bool lost = false;    // the ball was lost; false: the recording stops in play
  bool setBest = false;  // the best-score record at the end is this game's
};

struct VerifyResult {
  std::vector<GameResult> games;  // a run has at most one; kept a list all the same
  bool hasBest = false;           // a best-score file with anything in it was left
  std::string bestName;           // as the file holds it (code page 437 as UTF-8), blanks after it left out
  double bestScore = 0;           // the score field read as the game reads it
  std::vector<std::string> notices;  // lines the replay said on its way
  int formatVersion = 0;             // the recording's: 2, or 1 for the first version
  std::string runDigest;             // Replay::RunDigest: the run it is, however its file spells it
};

// How a verification ended.
enum class VerifyStatus {
  Verified,  // the result is what the recording proves
  Refused,   // the recording does not fit the program, or its replay ends in
             // the program's error: "FILE:LINE: ..." (or "FILE: ...")
  Failed,    // this machine could not replay it (no scratch directory): the
             // one line why
};

// Replays the recording `text` (named `name` in messages) in virtual time
// on exactly the files its replay would run on (PrepareReplayFiles, from
// `sources`; nothing of theirs is written), in a scratch directory removed
// afterwards. The line for a Refused or Failed run is in `error`; what the
// replay would say on its way (a picture that is not the recorded one) is
// in `result.notices`.
VerifyStatus VerifyRecording(std::string_view text, const std::string& name, const ReplaySources& sources,
                             VerifyResult& result, std::string& error);

// A best-score file's record, the name as the file holds it (code page 437
// as UTF-8, blanks after it left out) and the score field read as the game
// reads it (0 for an empty file).
struct BestRecord {
  std::string name;
  double score = 0;
};
BestRecord ReadBestRecord(const std::string& bytes);
// The best-score file's bytes in `directory` as the program finds it (the
// exact name, or the one that differs only in letter case); none when
// there is none, or it is not a regular file that can be read.
std::optional<std::string> BestScoreIn(const std::string& directory);
// "Win 580": the record's name and score, as --verify says them.
std::string BestRecordText(const BestRecord& record);

// For a person: one line a game, then the best-score record.
//   game 1: difficulty 5, final score 580, level 3, 1:12.34 of play
//   best score: Win 580
std::string VerifyText(const VerifyResult& result);
// The same as one JSON object, for programs:
//   {"games":[{"difficulty":"5","score":580,"level":3,"playSeconds":72.34,
//    "playTime":"1:12.34","lost":true,"setBest":true}],
//    "best":{"name":"Win","score":580}}        ("best":null without one)
std::string VerifyJson(const VerifyResult& result);
// One line for a shared game: "Win, 580 at difficulty 5, 1:12 of play",
// the name being the best record's when the game set it; without it the
// line starts at the score. A game the recording stops in play:
// "still in play at 120, difficulty 5, 0:40 of play"; none at all:
// "no game played".
std::string ResultLine(const VerifyResult& result);

// Play time as m:ss.hh (hundredths, rounded down), and as m:ss.
std::string PlayTimeText(Ticks ticks, bool hundredths = true);
