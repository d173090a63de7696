/*
 * Resets the services together, ends the program, and condenses the screen to one line. EndProgram
 * goes through EndProgramWithStatus, which closes files and silences the speaker before the host
 * presents the last screen and exits.
 */
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>

#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/random.h"
#include "platform/screen_image.h"
#include "platform/speaker.h"

void ResetPlatform() {
  CloseFile(kAllFiles);
  ResetDisplay();
  ResetSpeaker();
  ClearTypeAhead();
  ResetRandom();
  ResetFatalError();
}

bool ScreenAwaitsPlayer() {
  return DisplayChanges() > std::max(display.changesAtClear, display.changesAtKey);
}

std::string ScreenMessage() {
  const std::string text = ScreenText(display);
  std::string message;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t first = text.find_first_not_of(' ', start);
    // In a row of blanks the search stops at the line feed itself, so first equals end and the row
    // adds nothing, not even a separating blank.
    if (first < end) {
      std::size_t last = text.find_last_not_of(' ', end - 1);
      if (!message.empty()) message += ' ';
      message.append(text, first, last - first + 1);
    }
    start = end + 1;
  }
  return message;
}

void EndProgram() { EndProgramWithStatus(0); }

void EndProgramWithStatus(int status) {
  Host& host = CurrentHost();
  CloseFile(kAllFiles);
  SilenceSpeaker();
  host.Present();
  host.Exit(status);
  std::abort();  // Exit never returns
}
