// The program's entry. Until the game itself is built, it shows a short tour
// of the modelled PC: the graphics mode with every colour, text, the game's
// tune, then the text mode, each screen waiting for a key.
#include "app/program.h"

#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"

void ProgramMain() {
  SetScreenMode(13);
  PrintAt("\x10Quandelmorix!", 1, 1);
  PrintAt("platform tour - press any key", 2, 1);
  for (int i = 0; i < 256; ++i) {
    float x = static_cast<float>(32 + (i % 16) * 16);
    float y = static_cast<float>(24 + (i / 16) * 10);
    FillBox(x, y, x + 15, y + 9, static_cast<float>(i));
  }
  PlayTune("L18 MF O2 G# G G- D# D D-");
  WaitKey();

  SetScreenMode(0);
  SetColour(14, 1);
  PrintLine("\x10Quandelmorix! text mode");
  for (int c = 0; c < 16; ++c) {
    SetColour(static_cast<float>(c), c == 0 ? 7.0f : 0.0f);
    PrintLine("Colour " + NumberText(static_cast<float>(c)));
  }
  SetColour(7, 0);
  PrintLine("Press any key");
  WaitKey();
  EndProgram();
}
