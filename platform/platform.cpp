#include "platform/platform.h"

#include "platform/display.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"

void ResetPlatform() {
  CloseFile(kAllFiles);
  ResetDisplay();
  ResetSpeaker();
  ClearTypeAhead();
  ResetRandom();
  ResetFatalError();
}
