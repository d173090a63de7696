// The program's entry: the start-up, then the menu, which leads to the one
// game of the run or to the end of the program.
#include "app/program.h"

#include "app/menu.h"
#include "app/startup.h"

void ProgramMain() {
  StartUp();
  MenuTop();
}
