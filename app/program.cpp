// The program's entry: the start-up shows the title picture and waits for a
// key. The calibration, the menu and the game follow it once they are built;
// until then the program ends after the title.
#include "app/program.h"

#include <string>

#include "image/efx_image.h"
#include "platform/display.h"
#include "platform/keyboard.h"

void ProgramMain() {
  // The reader reuses its argument as its read buffer: hand it a copy.
  std::string titleName = "Tazels.efx";
  ShowEfxImage(titleName);
  WaitKey();
  ClearScreen();
  ResetPalette();
  EndProgram();
}
