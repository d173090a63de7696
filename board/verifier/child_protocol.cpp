/*
 * Checks a verifier child's answer field by field before any of it counts, and holds small helpers
 * for numbers and one-line texts. ReadChildAnswer parses the text and goes by its outcome: a
 * proven answer passes through ReadProven, which hands each game to ReadGame, while the other two
 * outcomes need just a line. A needed field that is absent or of the wrong type fails the whole
 * answer, and the caller is then left with a blank Verification, not a half-filled one.
 */
#include "board/verifier/child_protocol.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// A run has one game; a few more are room enough.
constexpr std::size_t kMostGames = 64;

using Json = nlohmann::json;

// The way back from JsonNumber, which writes a value that is not finite as null: null becomes NaN,
// so an infinity also returns as NaN.
bool ReadNumber(const Json& value, double& number) {
  if (value.is_null()) {
    number = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!value.is_number()) return false;
  number = value.get<double>();
  return true;
}

bool ReadGame(const Json& game, VerifiedGame& out) {
  if (!game.is_object()) return false;
  const auto difficulty = game.find("difficulty");
  const auto ticks = game.find("playTicks");
  const auto lost = game.find("lost");
  const auto setBest = game.find("setBest");
  const auto score = game.find("score");
  const auto level = game.find("level");
  if (difficulty == game.end() || !difficulty->is_string() || ticks == game.end() || !ticks->is_number_integer() ||
      lost == game.end() || !lost->is_boolean() || setBest == game.end() || !setBest->is_boolean() ||
      score == game.end() || level == game.end()) {
    return false;
  }
  out.difficulty = difficulty->get<std::string>();
  out.playTicks = ticks->get<std::int64_t>();
  out.lost = lost->get<bool>();
  out.setBest = setBest->get<bool>();
  // Score and level were only looked up above; ReadNumber settles their types here. The difficulty
  // must have 1 to 8 bytes.
  return !out.difficulty.empty() && out.difficulty.size() <= 8 && ReadNumber(*score, out.score) &&
         ReadNumber(*level, out.level);
}

bool ReadProven(const Json& answer, Verification& verification) {
  const auto format = answer.find("format");
  const auto games = answer.find("games");
  const auto best = answer.find("best");
  if (format == answer.end() || !format->is_number_integer() || games == answer.end() || !games->is_array() ||
      games->size() > kMostGames || best == answer.end()) {
    return false;
  }
  verification.formatVersion = format->get<int>();
  if (verification.formatVersion != 1 && verification.formatVersion != 2) return false;
  const auto run = answer.find("run");
  if (run == answer.end() || !run->is_string()) return false;
  verification.runDigest = run->get<std::string>();
  if (verification.runDigest.size() != 64 ||
      verification.runDigest.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return false;
  }
  // One bad game fails the answer; the games already pushed are wiped by ReadChildAnswer.
  for (const Json& game : *games) {
    VerifiedGame read;
    if (!ReadGame(game, read)) return false;
    verification.games.push_back(read);
  }
  if (best->is_null()) return true;
  if (!best->is_object()) return false;
  const auto name = best->find("name");
  const auto score = best->find("score");
  if (name == best->end() || !name->is_string() || score == best->end()) return false;
  verification.hasBest = true;
  verification.bestName = name->get<std::string>();
  return ReadNumber(*score, verification.bestScore);
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the letters
    // of UTF-8 names would turn to blanks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

Json JsonNumber(double value) {
  if (!std::isfinite(value)) return nullptr;
  // 436.0 is written as 436, and 436.5 stays a fraction. Below 9e15 a double holds each whole
  // number exactly and the cast cannot overflow.
  if (value == std::floor(value) && std::fabs(value) < 9e15) return static_cast<std::int64_t>(value);
  return value;
}

bool ReadChildAnswer(std::string_view text, Verification& verification) {
  verification = Verification{};
  // With exceptions turned off, broken JSON comes back as a discarded value, tested next.
  const Json answer = Json::parse(text, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return false;
  const auto outcome = answer.find("outcome");
  if (outcome == answer.end() || !outcome->is_string()) return false;
  const std::string said = outcome->get<std::string>();
  if (said == "proven") {
    verification.outcome = Verification::Outcome::Proven;
    if (ReadProven(answer, verification)) return true;
    verification = Verification{};
    return false;
  }
  const auto line = answer.find("line");
  if ((said != "refused" && said != "failed") || line == answer.end() || !line->is_string()) return false;
  verification.outcome = said == "refused" ? Verification::Outcome::Refused : Verification::Outcome::Failed;
  verification.line = OneLine(line->get<std::string>());
  if (!verification.line.empty()) return true;
  verification = Verification{};
  return false;
}
