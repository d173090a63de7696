// Placeholder entry until the platform tour lands.
#include "app/program.h"
#include "platform/keyboard.h"
void ProgramMain() { EndProgram(); }
