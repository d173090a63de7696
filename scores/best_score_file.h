// The best-score file "TazelDat.tzl": one record of two blank-filled text
// fields, the name (bytes 1-15) and the score's NumberText (bytes 16-25),
// with no header or terminator. Always file number 1.
#pragma once

#include <string>

inline constexpr int kBestScoreFileNumber = 1;
inline constexpr int kNameWidth = 15;
inline constexpr int kScoreTextWidth = 10;
inline constexpr int kRecordTextLength = 27;

// Said instead of "Congratulations!" when the score cannot be kept.
inline constexpr const char* kScoreTooLongMessage = "Sorry, that score is too big to keep!";

// Opens the file for reading and writing, creating it empty when missing.
void OpenBestScoreFile();
// The stored score (0 for an empty or foreign file).
float ReadBestScore();
// The score ReadBestScore reads from a file of these bytes, for a front
// end that must know it without the program's own reads (the page, to
// tell a new best score from its game's end).
float BestScoreOfFile(const std::string& bytes);
// Writes the record; false, writing nothing, when the score's text does not
// fit its field.
bool WriteBestRecord(const std::string& name, float score);
// Bytes 1 to 27 as they stand, NUL bytes where the file ends.
std::string ReadBestRecordText();
