/*
 * Marks the loss with the host, then plays the tune and slides the banners before weighing the
 * score against the stored best. A new record takes its name from typedText, so DInput comes
 * before WriteBestRecord. Both outcomes end in EndProgram.
 */
#include "game/game_over.h"

#include <string>

#include "game/game_state.h"
#include "game/game_watch.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/numbers.h"
#include "platform/platform.h"
#include "platform/speaker.h"
#include "scores/best_score_file.h"
#include "textinput/dinput.h"

namespace {

const std::string kMark(1, '\x10');

// Slides a banner in from the left: each print starts one column further
// right and leaves its first character behind.
void SlideBanner(const std::string& text, float row, int lastColumn) {
  // With lastColumn 9 the text is printed nine times, leaving marks in columns 1 to 8 behind it.
  for (int c = 1; c <= lastColumn; ++c) {
    PrintAt(text, row, static_cast<float>(c));
    Pause(0.2f);
  }
}

}  // namespace

void GameOver() {
  TellGameLost();
  PrintAt("OH NO!", 10, 15);
  PlayTune("L18 MF O2 G# G G- D# D D-");
  while (ReadKey().empty()) {
  }
  ClearScreen();
  SlideBanner(kMark + "Game Over!", 5, 9);
  Pause(4);
  SlideBanner(kMark + "Final Score", 6, 11);
  SlideBanner(kMark + NumberText(score), 7, 13);

  OpenBestScoreFile();
  const float storedBest = ReadBestScore();
  // Strictly greater: equalling the stored best asks for no name and writes nothing.
  if (score > storedBest) {
    PrintLine("You have gotten a high score!");
    PrintLine("Please enter your name!");
    DInput(15, 15, 15);
    if (WriteBestRecord(typedText, score)) {
      PrintLine("Congratulations!");
    } else {
      PrintLine(kScoreTooLongMessage);
    }
  }
  ResetPalette();
  WaitKey();
  ClearScreen();
  CloseFile(kAllFiles);
  EndProgram();
}
