// The rewind key: a live game of the player's turned into a paused replay
// of itself, and what it keeps of the player's at the end of the run.
#include <optional>
#include <string>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/output_file.h"
#include "frontends/common/run/run.h"
#include "frontends/common/messages/say.h"
#include "frontends/common/run/verify.h"
#include "platform/files.h"
#include "scores/best_score_file.h"

namespace {

// The live game becomes a replay of what it recorded so far (the rewind
// key), on a directory of its own holding the files it started with: the
// player's best score stays as the live game left it, and the recording
// stands as the game was played until the player takes over.
bool TurnToReplay(RunSettings& run, Replay& own, ScratchDirectory& scratch, Rewound& rewound) {
  std::string error;
  if (!own.Parse(run.recorder->Text(), "the game so far", error)) {
    Say("the game cannot be rewound: " + error);
    return false;
  }
  rewound.best = BestScoreIn(run.filesDirectory);
  run.recorder->Hold();
  if (!run.scratch) {
    rewound.playersDirectory = run.filesDirectory.empty() ? "." : run.filesDirectory;
    run.starting = own.Starting();
    const std::string picture = FindProgramFile(run.filesDirectory, kTitlePictureName);
    if (!scratch.Make(error) || !scratch.PutBestScore(run.starting.bestScore, error) ||
        (!picture.empty() && !scratch.PutPicture(picture, error))) {
      Say("the game cannot be rewound: " + error);
      return false;
    }
    run.filesDirectory = scratch.Path();
    run.scratch = true;
  }
  run.replay = &own;
  return true;
}

// A rewound game of the player's, taken over and played on their own keys,
// keeps the best score it set in their file where it beats the one there
// now: the game as it was finally played is theirs. `live`: the run ended
// in the game taken over (else while watching it again, where the game as
// played is the one last rewound).
void KeepRewoundBest(const RunSettings& run, const Rewound& rewound, bool live) {
  const std::optional<std::string> ended = live ? BestScoreIn(run.filesDirectory) : rewound.best;
  if (!ended || ended->empty()) return;
  const std::string& directory = rewound.playersDirectory;
  std::string target = FindProgramFile(directory, kBestScoreFileName);
  if (target.empty()) target = InDirectory(directory, kBestScoreFileName);
  const std::optional<std::string> kept = BestScoreIn(directory);
  if (kept == ended) return;
  const BestRecord record = ReadBestRecord(*ended);
  const std::string said = "the best score " + BestRecordText(record) + " set after the rewind";
  // Beaten as the game judges it (ReadBestScore).
  if (kept && !kept->empty()) {
    const BestRecord there = ReadBestRecord(*kept);
    if (!(BestScoreOfFile(*ended) > BestScoreOfFile(*kept))) {
      // Only a best score of the rewound game's own is worth a word.
      if (ended != run.starting.bestScore) {
        Say(said + " is not kept: " + target + " holds a better one (" + BestRecordText(there) + ")");
      }
      return;
    }
  }
  std::string reason;
  Say(WriteOutputFile(target, *ended, reason) ? said + " is kept in " + target
                                              : said + " cannot be kept in " + target + ": " + reason);
}

}  // namespace

const RewindSteps* RewindRunSteps() {
  static const RewindSteps steps{TurnToReplay, KeepRewoundBest};
  return &steps;
}
