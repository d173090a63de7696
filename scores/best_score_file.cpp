#include "scores/best_score_file.h"

#include <cmath>
#include <limits>

#include "platform/files.h"
#include "platform/numbers.h"

namespace {
const char* const kFileName = "TazelDat.tzl";

// The score field's text (NUL bytes where the file ends) as a score.
float ScoreOfField(const std::string& field) {
  const double value = TextNumber(field);
  // A foreign file may hold a number no single can; it counts as infinitely
  // large rather than wrapping to something a score could beat.
  if (std::fabs(value) > std::numeric_limits<float>::max()) {
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

}  // namespace

void OpenBestScoreFile() { OpenBinary(kFileName, kBestScoreFileNumber); }

float ReadBestScore() {
  std::string buffer(kScoreTextWidth, ' ');
  ReadAt(kBestScoreFileNumber, 16, buffer);
  return ScoreOfField(buffer);
}

float BestScoreOfFile(const std::string& bytes) {
  std::string field = bytes.size() > static_cast<std::size_t>(kNameWidth) ? bytes.substr(kNameWidth, kScoreTextWidth)
                                                                           : std::string();
  field.resize(kScoreTextWidth, '\0');
  return ScoreOfField(field);
}

bool WriteBestRecord(const std::string& name, float score) {
  // The score's field holds fewer than 10 characters of text (the 10th
  // would have no blank after it to end the number by). A score that cannot
  // be kept keeps the old record whole rather than pairing the new name with
  // the old score.
  std::string scoreText = NumberText(score);
  if (scoreText.size() >= static_cast<std::size_t>(kScoreTextWidth)) return false;
  std::string record = name;
  record.resize(kNameWidth, ' ');
  scoreText.resize(kScoreTextWidth, ' ');
  record += scoreText;
  // Name and score replace the old record all at once and are on the disk
  // before the player is congratulated: neither a crash nor a disk that
  // takes only part of the write can leave a new name beside an old score.
  // Bytes from 26 on are left as they are.
  RewriteAt(kBestScoreFileNumber, 1, record);
  return true;
}

std::string ReadBestRecordText() {
  std::string buffer(kRecordTextLength, ' ');
  ReadAt(kBestScoreFileNumber, 1, buffer);
  return buffer;
}
