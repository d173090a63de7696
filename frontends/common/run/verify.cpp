/*
 * Replays a recording through the program itself in virtual time and turns what happened into
 * text, JSON or a single line. VerifyRecording parses the recording, prepares a scratch directory
 * and runs ProgramMain under a RecordingLayer wrapped around a RunWatcher, which copies the game's
 * score, level and clock into the result as games start and end. The best-score file is read
 * before and after the run, and the difference decides whether the last game set it. The
 * formatters work from the finished result alone.
 */
#include "frontends/common/run/verify.h"


#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "app/program.h"
#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/recording/recording_layer.h"
#include "frontends/common/run/scratch_directory.h"
#include "frontends/common/clocks/virtual_clock.h"
#include "game/game_state.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/platform.h"
#include "platform/screen_image.h"
#include "scores/best_score_file.h"

namespace {


// The replay's host: the virtual clock, following the games of the run.
class RunWatcher : public VirtualClockHost {
 public:
  explicit RunWatcher(VerifyResult& result) : result_(result) {}
  void GameStarted() override {
    GameResult game;
    game.difficulty = difficultyKey;
    // Finish writes to the last entry of the list, so the entry has to be pushed here before any
    // loss or stop.
    result_.games.push_back(game);
    start_ = now;
    playing_ = true;
  }
  void GameLost() override {
    Finish();
    result_.games.back().lost = true;
  }
  // The run stopped: a game still in play stands as it was.
  void RunStopped() {
    // After a loss playing_ is already false, so the score and time taken at the loss are not
    // overwritten by the clock at the stop.
    if (playing_) Finish();
  }

 private:
  void Finish() {
    GameResult& game = result_.games.back();
    game.score = score;
    game.level = level;
    // A difference of two clock readings: started at 500 and ended at 1700, the game lasted 1200
    // ticks.
    game.playTicks = now - start_;
    playing_ = false;
  }

  VerifyResult& result_;
  Ticks start_ = 0;
  bool playing_ = false;
};

// A whole number as such, anything else to 9 figures (a single's).
std::string NumberString(double value) {
  char text[40];
  // Below 1e15 a double holds whole numbers exactly and "%.0f" fits the buffer; 1e300 would need
  // 301 digits. So 580 gives "580", and a single's 0.1 goes the other way and gives "0.100000001".
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.9g", value);
  }
  return text;
}

// JSON has no infinity or NaN, so these become null.
std::string JsonNumber(double value) { return std::isfinite(value) ? NumberString(value) : "null"; }

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that the bytes of a UTF-8 letter (0x80 and up) are not negative and taken for
  // control characters; they pass through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string PlayTimeText(Ticks ticks, bool hundredths) {
  // Whole division rounds down, and a negative time counts as zero.
  const std::int64_t all = ticks < 0 ? 0 : ticks / kTicksPerHundredth;
  char text[48];
  if (hundredths) {
    // 7234 hundredths: 7234 / 6000 is 1 minute, 72 % 60 is 12 seconds and 7234 % 100 is 34, so
    // "1:12.34". Minutes are not carried into hours.
    std::snprintf(text, sizeof text, "%lld:%02d.%02d", static_cast<long long>(all / 6000),
                  static_cast<int>(all / 100 % 60), static_cast<int>(all % 100));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02d", static_cast<long long>(all / 6000), static_cast<int>(all / 100 % 60));
  }
  return text;
}

VerifyStatus VerifyRecording(std::string_view text, const std::string& name, const ReplaySources& sources,
                             VerifyResult& result, std::string& error) {
  result = VerifyResult{};
  Replay replay;
  if (!replay.Parse(text, name, error)) return VerifyStatus::Refused;
  if (!replay.Notice().empty()) result.notices.push_back(replay.Notice());
  // As the file has them: a first version's starting files are taken from
  // the directory below.
  result.formatVersion = replay.Starting().recorded ? 2 : 1;
  result.runDigest = replay.RunDigest();

  // The files the run starts with, on a directory of its own, as its
  // replay would find them.
  ScratchDirectory scratch;
  std::string differs;
  if (!PrepareReplayFiles(replay, sources, scratch, differs, error)) return VerifyStatus::Failed;
  if (!differs.empty()) result.notices.push_back(differs);
  const std::string& directory = scratch.Path();
  // Taken before the run, as the program may rewrite the file while it plays.
  const std::optional<std::string> startingBest = BestScoreIn(directory);

  RunWatcher host(result);
  std::string failure;
  {
    RecordingLayer layer(host, nullptr, &replay, RecordingLayer::WhenReplayEnds::StopTheRun);
    SetHost(&layer);
    ResetPlatform();
    ResetGameState();
    SetFilesDirectory(directory);
    int exitStatus = 0;
    try {
      ProgramMain();
    } catch (const ProgramExit& exit) {
      // Leaving by an exit is not a failure in itself; the status is judged below, once the layer
      // has finished.
      exitStatus = exit.status;
    } catch (const RunFailure& stop) {
      failure = stop.message;
    } catch (const std::exception& e) {
      failure = name + ": the run stopped: " + e.what();
    }
    layer.FinishRun();
    // A run that ends in the program's error (the fatal report, a title
    // picture it cannot show) proves no game, as its replay shows none; nor
    // does one whose program never took all that was recorded.
    if (failure.empty() && (FatalErrorShown() || (!layer.Stopped() && exitStatus != 0))) {
      const auto line = EndScreenLine(!layer.Stopped());
      failure = name + ": the replay ends in the program's error report" + (line ? ": " + *line : std::string());
    }
    if (failure.empty() && !layer.Stopped()) failure = replay.Unused();
    try {
      // Done while the layer is still the host, and before the best-score file is read again
      // below. An earlier failure keeps its message.
      CloseFile(kAllFiles);
    } catch (const ProgramExit&) {
      if (failure.empty()) failure = name + ": the replay's files could not be closed";
    }
    // The layer is destroyed at the end of this block, so the platform must not keep its address.
    SetHost(nullptr);
  }
  // Has to come before the result is cleared below, since it writes to the last game in it.
  host.RunStopped();
  if (!failure.empty()) {
    error = failure;
    // The notices outlive a refusal; the games, digest and format version do not.
    std::vector<std::string> notices = std::move(result.notices);
    result = VerifyResult{};
    result.notices = std::move(notices);
    return VerifyStatus::Refused;
  }

  const std::optional<std::string> best = BestScoreIn(directory);
  result.hasBest = best && !best->empty();
  if (result.hasBest) {
    const BestRecord record = ReadBestRecord(*best);
    result.bestName = record.name;
    result.bestScore = record.score;
  }
  // Compares presence as well as bytes: a file that appeared during the run counts as changed, one
  // with the same bytes does not.
  const bool changed = best != startingBest;
  if (!result.games.empty() && result.games.back().lost && result.hasBest && changed) result.games.back().setBest = true;
  return VerifyStatus::Verified;
}

std::optional<std::string> BestScoreIn(const std::string& directory) {
  const std::string path = FindProgramFile(directory, kBestScoreFileName);
  std::string bytes;
  int failure = 0;
  if (path.empty() || ReadWholeFile(path, kMaxInputBytes, true, bytes, failure) != WholeRead::Read) return std::nullopt;
  return bytes;
}

BestRecord ReadBestRecord(const std::string& bytes) {
  BestRecord record;
  for (char c : bytes.substr(0, kNameWidth)) record.name += Cp437ToUtf8(static_cast<std::uint8_t>(c));
  // For a name of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // name is erased.
  record.name.erase(record.name.find_last_not_of(' ') + 1);
  // The size is checked first because substr throws when it starts past the end; a short file
  // gives an empty score field, then filled with blanks.
  std::string scoreText = bytes.size() > static_cast<std::size_t>(kNameWidth) ? bytes.substr(kNameWidth, kScoreTextWidth) : "";
  scoreText.resize(kScoreTextWidth, ' ');
  record.score = TextNumber(scoreText);
  return record;
}

std::string BestRecordText(const BestRecord& record) { return record.name + " " + NumberString(record.score); }

std::string VerifyText(const VerifyResult& result) {
  std::string out;
  int number = 0;
  for (const GameResult& game : result.games) {
    out += "game " + std::to_string(++number) + ": difficulty " + game.difficulty + ", " +
           (game.lost ? "final score " : "still in play, score ") + NumberString(game.score) + ", level " +
           NumberString(game.level) + ", " + PlayTimeText(game.playTicks) + " of play" +
           (game.setBest ? ", a new best score" : "") + "\n";
  }
  if (result.games.empty()) out += "no game played\n";
  out += result.hasBest ? "best score: " + BestRecordText({result.bestName, result.bestScore}) + "\n"
                        : "best score: none\n";
  return out;
}

std::string VerifyJson(const VerifyResult& result) {
  std::string out = "{\"games\":[";
  bool first = true;
  for (const GameResult& game : result.games) {
    if (!first) out += ',';
    first = false;
    char seconds[32];
    // Cut to hundredths before dividing, so that it agrees with playTime: 72.349 seconds gives
    // 72.34 in both, where rounding would give 72.35.
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  static_cast<double>(game.playTicks / kTicksPerHundredth) / 100.0);
    out += "{\"difficulty\":" + JsonString(game.difficulty) + ",\"score\":" + JsonNumber(game.score) +
           ",\"level\":" + JsonNumber(game.level) + ",\"playSeconds\":" + seconds +
           ",\"playTime\":" + JsonString(PlayTimeText(game.playTicks)) + ",\"lost\":" + (game.lost ? "true" : "false") +
           ",\"setBest\":" + (game.setBest ? "true" : "false") + "}";
  }
  out += "],\"best\":";
  out += result.hasBest ? "{\"name\":" + JsonString(result.bestName) + ",\"score\":" + JsonNumber(result.bestScore) + "}"
                        : "null";
  return out + "}\n";
}

std::string ResultLine(const VerifyResult& result) {
  if (result.games.empty()) return "no game played";
  const GameResult& game = result.games.back();
  const std::string time = PlayTimeText(game.playTicks, false) + " of play";
  if (!game.lost) return "still in play at " + NumberString(game.score) + ", difficulty " + game.difficulty + ", " + time;
  // The name goes in only when this game set the record and the name is not blank; otherwise the
  // line starts at the score.
  std::string line = game.setBest && !result.bestName.empty() ? result.bestName + ", " : "";
  return line + NumberString(game.score) + " at difficulty " + game.difficulty + ", " + time;
}
